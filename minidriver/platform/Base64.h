// CRYPT32's binary-to-text conversion, Base64 only, over OpenSSL.
#pragma once

#include "WinTypes.h"

inline constexpr DWORD CRYPT_STRING_BASE64 = 0x00000001;
inline constexpr DWORD CRYPT_STRING_NOCRLF = 0x40000000;

// With pszString null, *pcchString receives the character count needed, terminating zero
// included; otherwise the text is written with its terminating zero and *pcchString receives its
// length without the zero. Without CRYPT_STRING_NOCRLF every 64 characters end with CR LF.
BOOL CryptBinaryToStringA(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, char* pszString,
                          DWORD* pcchString);
