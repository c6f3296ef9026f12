/*
 * Converts bytes to Base64 text in two steps: the helper encodes into a string, with or without
 * line breaks, and the exported function validates the arguments, answers size queries and copies
 * the result. Failures are reported through SetLastError together with FALSE.
 */
#include "Base64.h"

#include "CryptoApi.h"
#include "WinError.h"

#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

// The text of the bytes, or false when it would not fit a DWORD count.
bool Encode(const BYTE* bytes, DWORD count, bool lineBreaks, std::string& text) {
    // Each started group of 3 bytes gives 4 characters, so 51 bytes give 68. The widening keeps
    // count + 2 from wrapping.
    const std::size_t encodedLength = 4 * ((static_cast<std::size_t>(count) + 2) / 3);
    // Half the DWORD range leaves room for the line breaks and the terminating zero, and keeps
    // count within the int that OpenSSL takes.
    if (encodedLength > std::numeric_limits<DWORD>::max() / 2) {
        return false;
    }
    std::string plain(encodedLength, '\0');
    if (count > 0) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(plain.data()), bytes, static_cast<int>(count));
    }
    if (!lineBreaks) {
        text = std::move(plain);
        return true;
    }
    text.clear();
    // The last line gets a CR LF too: 68 characters become 64 + 2 + 4 + 2 = 72.
    for (std::size_t i = 0; i < plain.size(); i += 64) {
        text += plain.substr(i, 64);
        text += "\r\n";
    }
    return true;
}

} // namespace

BOOL CryptBinaryToStringA(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, char* pszString,
                          DWORD* pcchString) {
    if (pcchString == nullptr || (pbBinary == nullptr && cbBinary != 0) ||
        (dwFlags & ~CRYPT_STRING_NOCRLF) != CRYPT_STRING_BASE64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text;
    try {
        if (!Encode(pbBinary, cbBinary, (dwFlags & CRYPT_STRING_NOCRLF) == 0, text)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (pszString == nullptr) {
        *pcchString = needed;
        return TRUE;
    }
    // The capacity counts the terminating zero; when it is too small, the needed size is returned
    // and nothing is written.
    if (*pcchString < needed) {
        *pcchString = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(pszString, text.c_str(), needed);
    *pcchString = needed - 1;
    return TRUE;
}
