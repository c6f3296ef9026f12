/*
 * Offers the Windows smart-card calls on top of pcsc-lite. Each function widens or converts its
 * arguments, calls the pcsc-lite function of the same purpose, then narrows the results into the
 * caller's Windows-sized variables and maps the status. Text crosses as UTF-16 on the caller's
 * side and UTF-8 on pcsc-lite's, so lengths are counted again after conversion. No state is kept
 * between calls: a context from SCardEstablishContext is used to list readers, wait for changes
 * and connect, and the card handle from SCardConnectW serves status, transactions and transmission
 * until SCardDisconnect.
 */
#include "WinScard.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <boost/locale/encoding_utf.hpp>

// pcsc-lite's declarations live in a namespace of their own here: its DWORD, LONG and
// SCARD_IO_REQUEST have other widths than the Windows ones above.
// Its protocol control blocks are C symbols with the names WinScard.h gives the Windows ones;
// they are renamed while its header is read (clang refuses two C-linkage declarations of one
// name), and the blocks pcsc-lite expects are made below.
#define g_rgSCardT0Pci pcsclite_g_rgSCardT0Pci
#define g_rgSCardT1Pci pcsclite_g_rgSCardT1Pci
#define g_rgSCardRawPci pcsclite_g_rgSCardRawPci
namespace pcsc {
#include <PCSC/winscard.h>
}
#undef g_rgSCardT0Pci
#undef g_rgSCardT1Pci
#undef g_rgSCardRawPci

namespace {

// pcsc-lite's status codes are `long`; the Windows ones are their low 32 bits.
LONG ToWindowsStatus(pcsc::LONG rv) {
    // Going through uint32_t drops the upper half of a 64-bit long before the sign is
    // reinterpreted: 0x80100008, positive as a 64-bit value (2148532232), becomes the negative
    // LONG -2146435064 that callers compare against.
    return static_cast<LONG>(static_cast<std::uint32_t>(rv));
}

// Picks a pcsc-lite control block by protocol alone. The caller's block cannot be cast and passed
// on, because its fields have other widths, and its cbPciLength is not read. The blocks returned
// are static, so the pointer stays valid after the return and must not be freed. Null stays null,
// and a protocol other than T0 or T1 gets the raw block.
const pcsc::SCARD_IO_REQUEST* PcscPci(const SCARD_IO_REQUEST* pci) {
    if (pci == nullptr) {
        return nullptr;
    }
    static constexpr pcsc::SCARD_IO_REQUEST t0{SCARD_PROTOCOL_T0, sizeof(pcsc::SCARD_IO_REQUEST)};
    static constexpr pcsc::SCARD_IO_REQUEST t1{SCARD_PROTOCOL_T1, sizeof(pcsc::SCARD_IO_REQUEST)};
    static constexpr pcsc::SCARD_IO_REQUEST raw{SCARD_PROTOCOL_RAW, sizeof(pcsc::SCARD_IO_REQUEST)};
    switch (pci->dwProtocol) {
    case SCARD_PROTOCOL_T0:
        return &t0;
    case SCARD_PROTOCOL_T1:
        return &t1;
    default:
        return &raw;
    }
}

} // namespace

// Reads everything into local buffers first, then hands out what the caller asked for. If
// pcsc-lite fails, no output is touched. A null length pointer skips the name or the ATR; a null
// buffer with a length pointer asks only for the size.
LONG SCardStatusW(SCARDHANDLE hCard, LPWSTR szReaderName, DWORD* pcchReaderLen, DWORD* pdwState,
                  DWORD* pdwProtocol, BYTE* pbAtr, DWORD* pcbAtrLen) {
    char reader[512] = {};
    pcsc::DWORD readerLen = sizeof(reader);
    pcsc::DWORD state = 0;
    pcsc::DWORD protocol = 0;
    // An ATR has at most 33 bytes, so 64 hold any of them.
    unsigned char atr[64] = {};
    pcsc::DWORD atrLen = sizeof(atr);
    const pcsc::LONG rv = pcsc::SCardStatus(hCard, reader, &readerLen, &state, &protocol, atr, &atrLen);
    if (rv != 0) {
        return ToWindowsStatus(rv);
    }
    if (pdwState != nullptr) {
        *pdwState = static_cast<DWORD>(state);
    }
    if (pdwProtocol != nullptr) {
        *pdwProtocol = static_cast<DWORD>(protocol);
    }
    LONG result = 0;
    if (pcchReaderLen != nullptr) {
        // pcsc-lite gives a multi-string ending in two NULs; the reader's own name is its first text.
        const std::u16string wide = boost::locale::conv::utf_to_utf<char16_t>(std::string(reader));
        // Counted in UTF-16 units, with both closing NULs: a name of 10 units needs 12.
        const DWORD needed = static_cast<DWORD>(wide.size() + 2);
        if (szReaderName != nullptr) {
            if (*pcchReaderLen < needed) {
                // There is no return here, so the ATR is still delivered and both lengths are
                // still updated; one call with short buffers tells the caller both sizes.
                result = static_cast<LONG>(0x80100008); // SCARD_E_INSUFFICIENT_BUFFER
            } else {
                std::memcpy(szReaderName, wide.data(), wide.size() * sizeof(WCHAR));
                szReaderName[wide.size()] = 0;
                szReaderName[wide.size() + 1] = 0;
            }
        }
        *pcchReaderLen = needed;
    }
    if (pcbAtrLen != nullptr) {
        if (pbAtr != nullptr) {
            if (*pcbAtrLen < atrLen) {
                result = static_cast<LONG>(0x80100008);
            } else {
                std::memcpy(pbAtr, atr, atrLen);
            }
        }
        *pcbAtrLen = static_cast<DWORD>(atrLen);
    }
    return result;
}

LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, const BYTE* pbSendBuffer,
                   DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, BYTE* pbRecvBuffer,
                   DWORD* pcbRecvLength) {
    // Goes in as the capacity of pbRecvBuffer and comes back as the length of the response. The
    // wider local is needed because pcsc-lite writes a full pcsc::DWORD, which would overrun the
    // caller's variable.
    pcsc::DWORD recvLength = pcbRecvLength != nullptr ? *pcbRecvLength : 0;
    pcsc::SCARD_IO_REQUEST recvPci{};
    const pcsc::LONG rv =
        pcsc::SCardTransmit(hCard, PcscPci(pioSendPci), pbSendBuffer, cbSendLength,
                            pioRecvPci != nullptr ? &recvPci : nullptr, pbRecvBuffer, &recvLength);
    if (pcbRecvLength != nullptr) {
        *pcbRecvLength = static_cast<DWORD>(recvLength);
    }
    if (pioRecvPci != nullptr) {
        pioRecvPci->dwProtocol = static_cast<DWORD>(recvPci.dwProtocol);
        // The size of the caller's structure, not the one pcsc-lite filled in, since the two
        // layouts differ.
        pioRecvPci->cbPciLength = sizeof(SCARD_IO_REQUEST);
    }
    return ToWindowsStatus(rv);
}

LONG SCardBeginTransaction(SCARDHANDLE hCard) {
    return ToWindowsStatus(pcsc::SCardBeginTransaction(hCard));
}

LONG SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
    return ToWindowsStatus(pcsc::SCardEndTransaction(hCard, dwDisposition));
}

namespace {

constexpr LONG kInsufficientBuffer = static_cast<LONG>(0x80100008);
constexpr LONG kInvalidParameter = static_cast<LONG>(0x80100004);

// UTF-16 to UTF-8. The text must be non-null and end in a NUL, so callers test the pointer first.
std::string Narrow(LPCWSTR text) {
    return boost::locale::conv::utf_to_utf<char>(std::u16string(text));
}

} // namespace

LONG SCardEstablishContext(DWORD dwScope, const void* pvReserved1, const void* pvReserved2,
                           SCARDCONTEXT* phContext) {
    if (phContext == nullptr) {
        return kInvalidParameter;
    }
    pcsc::SCARDCONTEXT context = 0;
    const pcsc::LONG rv = pcsc::SCardEstablishContext(dwScope, pvReserved1, pvReserved2, &context);
    *phContext = rv == 0 ? context : 0;
    return ToWindowsStatus(rv);
}

LONG SCardReleaseContext(SCARDCONTEXT hContext) {
    return ToWindowsStatus(pcsc::SCardReleaseContext(hContext));
}

// Asks pcsc-lite twice, first for the byte length and then for the names, and converts the list
// before looking at the caller's buffer. With a null mszReaders only the needed count is returned.
// SCARD_AUTOALLOCATE is refused because nothing here allocates memory for the caller.
LONG SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR mszGroups, LPWSTR mszReaders, DWORD* pcchReaders) {
    if (pcchReaders == nullptr || (mszReaders != nullptr && *pcchReaders == SCARD_AUTOALLOCATE)) {
        return kInvalidParameter;
    }
    const std::string groups = mszGroups != nullptr ? Narrow(mszGroups) : std::string();
    pcsc::DWORD length = 0;
    pcsc::LONG rv =
        pcsc::SCardListReaders(hContext, mszGroups != nullptr ? groups.c_str() : nullptr, nullptr, &length);
    if (rv != 0) {
        return ToWindowsStatus(rv);
    }
    std::vector<char> narrow(length);
    rv = pcsc::SCardListReaders(hContext, mszGroups != nullptr ? groups.c_str() : nullptr, narrow.data(),
                                &length);
    if (rv != 0) {
        return ToWindowsStatus(rv);
    }
    // Every name converted on its own; the list ends with one more NUL.
    std::u16string wide;
    // Steps from name to name past each NUL and stops at the empty name that closes the list, or
    // at the end of the buffer. "AB\0C\0\0" gives AB, then C, then stops.
    for (const char* name = narrow.data(); name < narrow.data() + length && *name != '\0';
         name += std::strlen(name) + 1) {
        wide += boost::locale::conv::utf_to_utf<char16_t>(std::string(name));
        wide += u'\0';
    }
    wide += u'\0';
    // Counted from the converted text, as the byte length can differ: a reader called "é1" takes 5
    // bytes with its two NULs in UTF-8, but 4 units in UTF-16.
    const auto needed = static_cast<DWORD>(wide.size());
    if (mszReaders != nullptr) {
        if (*pcchReaders < needed) {
            *pcchReaders = needed;
            // The needed count has been stored by now, so the caller can enlarge the buffer and
            // call again.
            return kInsufficientBuffer;
        }
        std::memcpy(mszReaders, wide.data(), wide.size() * sizeof(WCHAR));
    }
    *pcchReaders = needed;
    return 0;
}

LONG SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                   SCARDHANDLE* phCard, DWORD* pdwActiveProtocol) {
    if (szReader == nullptr || phCard == nullptr || pdwActiveProtocol == nullptr) {
        return kInvalidParameter;
    }
    pcsc::SCARDHANDLE card = 0;
    pcsc::DWORD protocol = 0;
    // The temporary string from Narrow lives until the end of this statement, so its pointer is
    // valid for the whole call. Keeping the pointer for later would leave it dangling.
    const pcsc::LONG rv = pcsc::SCardConnect(hContext, Narrow(szReader).c_str(), dwShareMode,
                                             dwPreferredProtocols, &card, &protocol);
    *phCard = rv == 0 ? card : 0;
    *pdwActiveProtocol = static_cast<DWORD>(protocol);
    return ToWindowsStatus(rv);
}

LONG SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
    return ToWindowsStatus(pcsc::SCardDisconnect(hCard, dwDisposition));
}

// Builds a parallel array in pcsc-lite's layout, waits on it, and copies the event state and ATR
// back by index. An array pointer of null is accepted only when cReaders is 0.
LONG SCardGetStatusChangeW(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATEW* rgReaderStates,
                           DWORD cReaders) {
    if (cReaders != 0 && rgReaderStates == nullptr) {
        return kInvalidParameter;
    }
    // Sized once and never grown, because states holds pointers into these strings; a reallocation
    // could move them and leave szReader dangling.
    std::vector<std::string> names(cReaders);
    std::vector<pcsc::SCARD_READERSTATE> states(cReaders);
    for (DWORD i = 0; i < cReaders; ++i) {
        if (rgReaderStates[i].szReader == nullptr) {
            // Returns before the wait, with none of the caller's entries changed.
            return kInvalidParameter;
        }
        names[i] = Narrow(rgReaderStates[i].szReader);
        states[i].szReader = names[i].c_str();
        states[i].pvUserData = rgReaderStates[i].pvUserData;
        states[i].dwCurrentState = rgReaderStates[i].dwCurrentState;
    }
    const pcsc::LONG rv = pcsc::SCardGetStatusChange(hContext, dwTimeout, states.data(), cReaders);
    // Runs whatever rv is, so the entries are also rewritten after a time-out or an error. The
    // states were zeroed at the start, so a field pcsc-lite did not set comes back as 0.
    for (DWORD i = 0; i < cReaders; ++i) {
        rgReaderStates[i].dwEventState = static_cast<DWORD>(states[i].dwEventState);
        // Limits the copy to the caller's rgbAtr, whatever length pcsc-lite reports, so the memcpy
        // below cannot write past that array.
        const auto atrLength = std::min<std::size_t>(states[i].cbAtr, sizeof(rgReaderStates[i].rgbAtr));
        rgReaderStates[i].cbAtr = static_cast<DWORD>(atrLength);
        std::memcpy(rgReaderStates[i].rgbAtr, states[i].rgbAtr, atrLength);
    }
    return ToWindowsStatus(rv);
}
