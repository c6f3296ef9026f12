#pragma once

// The wide-character WinSCard functions that the module calls, on pcsc-lite. pcsc-lite's reader
// names are UTF-8 already, so these take and give UTF-8 text where Windows uses UTF-16.

#include <winscard.h>

namespace platform {

LONG SCardListReadersW(SCARDCONTEXT context, const char* groups, char* readers, DWORD* length);
LONG SCardConnectW(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD preferredProtocols,
                   SCARDHANDLE* card, DWORD* activeProtocol);
LONG SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count);

} // namespace platform
