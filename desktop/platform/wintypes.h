#pragma once
// The few Windows scalar types and status codes that the desktop's platform layer uses.
// They live in namespace winapi so that they never meet pcsc-lite's own DWORD/LONG, which
// are 64-bit on this platform.

#include <cstdint>

namespace winapi {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using LONG = std::int32_t;
using LSTATUS = LONG;
using WCHAR = char16_t;
using HANDLE = void*;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_READ_FAULT = 30;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MORE_DATA = 234;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_BADKEY = 1010;

// The calling thread's last error, as set by the stand-ins that report through it.
DWORD GetLastError();
void SetLastError(DWORD error);

} // namespace winapi
