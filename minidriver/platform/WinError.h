// The Windows status codes the minidriver returns or compares, as the module's own 32-bit
// constants. pcsc-lite defines some SCARD_ codes with other values (and as `long`), so its
// definitions are never used for what the minidriver reports.
#pragma once

#include "WinTypes.h"

// These constants are unsigned, so a function that returns LONG, such as RegGetValueW, casts them.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD NO_ERROR = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
// This family and the SCARD_ one have different values for like-named errors: 122 here, 0x80100008
// there. They cannot stand in for each other.
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_REVISION_MISMATCH = 1306;

inline constexpr DWORD SCARD_S_SUCCESS = 0;
// From here on the failure codes have the top bit set, so they turn negative when held in a signed
// 32-bit LONG. Test against zero or compare as DWORD, not with "greater than zero".
inline constexpr DWORD SCARD_F_INTERNAL_ERROR = 0x80100001;
inline constexpr DWORD SCARD_E_CANCELLED = 0x80100002;
inline constexpr DWORD SCARD_E_INVALID_HANDLE = 0x80100003;
inline constexpr DWORD SCARD_E_INVALID_PARAMETER = 0x80100004;
inline constexpr DWORD SCARD_E_INVALID_TARGET = 0x80100005;
inline constexpr DWORD SCARD_E_NO_MEMORY = 0x80100006;
inline constexpr DWORD SCARD_E_INSUFFICIENT_BUFFER = 0x80100008;
inline constexpr DWORD SCARD_E_NO_SMARTCARD = 0x8010000C;
inline constexpr DWORD SCARD_E_UNKNOWN_CARD = 0x8010000D;
inline constexpr DWORD SCARD_E_NOT_TRANSACTED = 0x80100016;
inline constexpr DWORD SCARD_E_UNEXPECTED = 0x8010001F;
inline constexpr DWORD SCARD_E_UNSUPPORTED_FEATURE = 0x80100022;
inline constexpr DWORD SCARD_E_DIR_NOT_FOUND = 0x80100023;
inline constexpr DWORD SCARD_E_FILE_NOT_FOUND = 0x80100024;
inline constexpr DWORD SCARD_E_INVALID_CHV = 0x8010002A;
inline constexpr DWORD SCARD_E_NO_KEY_CONTAINER = 0x80100030;
inline constexpr DWORD SCARD_W_UNSUPPORTED_CARD = 0x80100065;
inline constexpr DWORD SCARD_W_REMOVED_CARD = 0x80100069;
inline constexpr DWORD SCARD_W_SECURITY_VIOLATION = 0x8010006A;
inline constexpr DWORD SCARD_W_WRONG_CHV = 0x8010006B;
inline constexpr DWORD SCARD_W_CHV_BLOCKED = 0x8010006C;
inline constexpr DWORD SCARD_W_CARD_NOT_AUTHENTICATED = 0x8010006F;

// Bits 16 to 26 hold the facility: 0x80090016 has 9, for security, where the SCARD_ failures have
// 0x10, for smart cards.
inline constexpr DWORD E_FAIL = 0x80004005;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
