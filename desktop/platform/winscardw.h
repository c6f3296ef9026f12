#pragma once
// The wide-character WinSCard functions, mapped onto pcsc-lite's UTF-8 ones.
//
// pcsc-lite offers only the narrow (UTF-8) forms. Names are std::wstring / wchar_t text on this
// side; lengths of name buffers count wide characters, as on Windows. Every other WinSCard
// function is pcsc-lite's own (<winscard.h>); its DWORD and LONG are 64-bit here, so status
// codes are compared and printed as 32-bit values (see pcscCode).

#include <winscard.h>

#include <cstdint>
#include <string>

namespace winapi {

// A wide-character reader state, the counterpart of pcsc-lite's SCARD_READERSTATE.
struct SCARD_READERSTATEW {
    const wchar_t* szReader = nullptr;
    void* pvUserData = nullptr;
    ::DWORD dwCurrentState = 0;
    ::DWORD dwEventState = 0;
    ::DWORD cbAtr = 0;
    unsigned char rgbAtr[MAX_ATR_SIZE] = {};
};

// Reader names as a wide multi-string (names, each ending in a zero, and a final zero).
// A null mszReaders only reports the length in *pcchReaders; a buffer that is too small gives
// SCARD_E_INSUFFICIENT_BUFFER with the length needed. SCARD_AUTOALLOCATE is not supported.
::LONG SCardListReadersW(SCARDCONTEXT hContext, const wchar_t* mszGroups, wchar_t* mszReaders,
                         ::DWORD* pcchReaders);

::LONG SCardConnectW(SCARDCONTEXT hContext, const wchar_t* szReader, ::DWORD dwShareMode,
                     ::DWORD dwPreferredProtocols, SCARDHANDLE* phCard, ::DWORD* pdwActiveProtocol);

::LONG SCardGetStatusChangeW(SCARDCONTEXT hContext, ::DWORD dwTimeout, SCARD_READERSTATEW* rgReaderStates,
                             ::DWORD cReaders);

// The reader name comes back as a wide multi-string, with the same length rules as
// SCardListReadersW.
::LONG SCardStatusW(SCARDHANDLE hCard, wchar_t* szReaderName, ::DWORD* pcchReaderLen, ::DWORD* pdwState,
                    ::DWORD* pdwProtocol, unsigned char* pbAtr, ::DWORD* pcbAtrLen);

// A PC/SC result as the 32-bit status code it stands for (0x8010002E, not a sign-extended
// or 64-bit value).
inline std::uint32_t pcscCode(::LONG result) {
    return static_cast<std::uint32_t>(result);
}

// UTF-8 <-> wide text, for names that cross the mapping.
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

} // namespace winapi
