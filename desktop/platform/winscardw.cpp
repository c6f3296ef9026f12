/*
 * Wraps the narrow pcsc-lite calls so that callers can use wide text. Names going in are converted
 * to UTF-8, and names coming out pass through wideMultiString and then deliver, which applies the
 * buffer length rules. Status codes of pcsc-lite are returned as they are.
 */
#include "platform/winscardw.h"

#include <QString>

#include <algorithm>
#include <iterator>
#include <vector>

namespace winapi {

std::string toUtf8(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

std::wstring fromUtf8(const std::string& text) {
    return QString::fromStdString(text).toStdWString();
}

namespace {

// A UTF-8 multi-string as a wide one; both end with the extra zero.
std::wstring wideMultiString(const char* data, DWORD length) {
    // Stops at the first empty name or at the end of the data, whichever comes first, so input
    // without the extra zero is handled too. The bytes "A", 0, "B", 0, 0 give five wide
    // characters, while empty data gives a single zero.
    std::wstring result;
    const char* end = data + length;
    const char* name = data;
    while (name < end && *name != '\0') {
        std::size_t size = 0;
        while (name + size < end && name[size] != '\0') {
            ++size;
        }
        result += fromUtf8(std::string(name, size));
        result.push_back(L'\0');
        name += size + 1;
    }
    result.push_back(L'\0');
    return result;
}

// Copies a wide multi-string to the caller's buffer under the length rules of the W functions.
LONG deliver(const std::wstring& text, wchar_t* buffer, DWORD* length) {
    // The size counts the zeros inside and at the end of the text. The caller's length must not be
    // null; it is set to the needed size in all three outcomes, so after a short buffer the caller
    // can allocate that many characters and call again.
    const DWORD needed = static_cast<DWORD>(text.size());
    if (buffer == nullptr) {
        *length = needed;
        return SCARD_S_SUCCESS;
    }
    if (*length < needed) {
        *length = needed;
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    text.copy(buffer, text.size());
    *length = needed;
    return SCARD_S_SUCCESS;
}

} // namespace

LONG SCardListReadersW(SCARDCONTEXT hContext, const wchar_t* mszGroups, wchar_t* mszReaders,
                       DWORD* pcchReaders) {
    if (pcchReaders == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    std::string groups;
    if (mszGroups != nullptr) {
        groups = toUtf8(mszGroups);
    }
    // Null groups stay null for pcsc-lite instead of turning into an empty string.
    const char* groupsArgument = mszGroups != nullptr ? groups.c_str() : nullptr;

    // The reader list can change between the two calls; a few rounds settle it.
    for (int round = 0; round < 4; ++round) {
        // The names are fetched even when the caller asks only for the length, because the byte
        // count is not the wide length. A single reader named "Ä" takes 4 bytes with its two
        // zeros, but 3 wide characters.
        DWORD size = 0;
        LONG result = ::SCardListReaders(hContext, groupsArgument, nullptr, &size);
        if (result != SCARD_S_SUCCESS) {
            return result;
        }
        std::vector<char> names(size);
        result = ::SCardListReaders(hContext, groupsArgument, names.data(), &size);
        if (result == SCARD_E_INSUFFICIENT_BUFFER) {
            // The list grew after its size was asked for, so the next round asks again. After four
            // such rounds the caller gets the same error.
            continue;
        }
        if (result != SCARD_S_SUCCESS) {
            return result;
        }
        return deliver(wideMultiString(names.data(), size), mszReaders, pcchReaders);
    }
    return SCARD_E_INSUFFICIENT_BUFFER;
}

LONG SCardConnectW(SCARDCONTEXT hContext, const wchar_t* szReader, DWORD dwShareMode,
                   DWORD dwPreferredProtocols, SCARDHANDLE* phCard, DWORD* pdwActiveProtocol) {
    if (szReader == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    const std::string reader = toUtf8(szReader);
    return ::SCardConnect(hContext, reader.c_str(), dwShareMode, dwPreferredProtocols, phCard,
                          pdwActiveProtocol);
}

LONG SCardGetStatusChangeW(SCARDCONTEXT hContext, DWORD dwTimeout, SCARD_READERSTATEW* rgReaderStates,
                           DWORD cReaders) {
    if (cReaders > 0 && rgReaderStates == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // Both vectors get their full size up front: the states point into the strings of names, which
    // therefore must not move or change until the call has returned.
    std::vector<std::string> names(cReaders);
    std::vector<SCARD_READERSTATE> states(cReaders);
    for (DWORD i = 0; i < cReaders; ++i) {
        const SCARD_READERSTATEW& wide = rgReaderStates[i];
        names[i] = wide.szReader != nullptr ? toUtf8(wide.szReader) : std::string();
        states[i].szReader = names[i].c_str();
        states[i].pvUserData = wide.pvUserData;
        states[i].dwCurrentState = wide.dwCurrentState;
        states[i].dwEventState = wide.dwEventState;
        // The length is capped to the array size in both directions, so neither side sees a count
        // beyond rgbAtr.
        states[i].cbAtr = wide.cbAtr <= MAX_ATR_SIZE ? wide.cbAtr : MAX_ATR_SIZE;
        std::copy(std::begin(wide.rgbAtr), std::end(wide.rgbAtr), std::begin(states[i].rgbAtr));
    }
    const LONG result = ::SCardGetStatusChange(hContext, dwTimeout, states.data(), cReaders);
    // The states are copied back whatever the result was. The reader name and pvUserData of the
    // caller's entries are left alone.
    for (DWORD i = 0; i < cReaders; ++i) {
        SCARD_READERSTATEW& wide = rgReaderStates[i];
        wide.dwCurrentState = states[i].dwCurrentState;
        wide.dwEventState = states[i].dwEventState;
        wide.cbAtr = states[i].cbAtr <= MAX_ATR_SIZE ? states[i].cbAtr : MAX_ATR_SIZE;
        std::copy(std::begin(states[i].rgbAtr), std::end(states[i].rgbAtr), std::begin(wide.rgbAtr));
    }
    return result;
}

LONG SCardStatusW(SCARDHANDLE hCard, wchar_t* szReaderName, DWORD* pcchReaderLen, DWORD* pdwState,
                  DWORD* pdwProtocol, unsigned char* pbAtr, DWORD* pcbAtrLen) {
    char name[MAX_READERNAME + 1] = {};
    DWORD nameLength = sizeof(name);
    const LONG result = ::SCardStatus(hCard, name, &nameLength, pdwState, pdwProtocol, pbAtr, pcbAtrLen);
    // Without a length pointer the name is not wanted, and the other outputs are already filled.
    if (result != SCARD_S_SUCCESS || pcchReaderLen == nullptr) {
        return result;
    }
    // When the name does not fit, deliver's error becomes the result although state, protocol and
    // ATR have been written. A reader "R" needs 3 characters: the name, its zero and the final
    // zero.
    return deliver(wideMultiString(name, nameLength), szReaderName, pcchReaderLen);
}

} // namespace winapi
