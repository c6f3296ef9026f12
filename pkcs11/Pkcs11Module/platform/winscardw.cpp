/*
 * Hands each call unchanged to the pcsc-lite function of the same name without the W and returns
 * its result code as it came.
 */
#include "platform/winscardw.h"

namespace platform {

LONG SCardListReadersW(SCARDCONTEXT context, const char* groups, char* readers, DWORD* length) {
    // Going in, length is the size of readers; coming back, that of the list.
    return ::SCardListReaders(context, groups, readers, length);
}

LONG SCardConnectW(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD preferredProtocols,
                   SCARDHANDLE* card, DWORD* activeProtocol) {
    return ::SCardConnect(context, reader, shareMode, preferredProtocols, card, activeProtocol);
}

LONG SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) {
    return ::SCardGetStatusChange(context, timeout, states, count);
}

} // namespace platform
