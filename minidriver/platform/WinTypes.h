// Windows base types as the minidriver interface uses them. The module is built for Linux, so
// these are our own declarations with the Windows widths (DWORD and LONG are 32-bit here, unlike
// pcsc-lite's), kept apart from pcsc-lite's headers: only WinScard.cpp sees both.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using PBYTE = BYTE*;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using PDWORD = DWORD*;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PVOID = void*;
using LPVOID = void*;
using HINSTANCE = void*;
using HWND = void*;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;

// PC/SC handles are pointer-sized on Windows; pcsc-lite's are `long`, which has the same width on
// both ILP32 and LP64.
using SCARDCONTEXT = std::intptr_t;
using SCARDHANDLE = std::intptr_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// DllMain reasons.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

#if defined(__i386__) || defined(__x86_64__)
#define WINAPI
#endif

static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(HRESULT) == 4);
static_assert(sizeof(WCHAR) == 2 && sizeof(WORD) == 2);
static_assert(sizeof(SCARDHANDLE) == sizeof(void*) && sizeof(ULONG_PTR) == sizeof(void*));
