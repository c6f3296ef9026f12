// The registry reads the minidriver makes, over a file-backed hive.
//
// HKEY_LOCAL_MACHINE is the file "<root>/registry/HKEY_LOCAL_MACHINE.reg" (root: see Paths.h), in
// the text form of a registry export, UTF-8:
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Velmora\VelmoraID]
//   "ADRSURL"="https://ad.example:443;https://ad2.example:443"
//   "Level"=dword:00000001
//   "Blob"=hex:01,02,03
//
// Key paths and value names compare without regard to letter case. In strings, \\ and \" stand
// for themselves and \n, \r, \t for the control characters. A missing file is an empty hive; a
// file that cannot be read gives ERROR_ACCESS_DENIED, a malformed or oversized one ERROR_BADDB.
#pragma once

#include "WinTypes.h"

#include <string>

struct RegistryRoot;
using HKEY = RegistryRoot*;
using LSTATUS = LONG;

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x00000008;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x00000010;
inline constexpr DWORD RRF_RT_ANY = 0x0000FFFF;

inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;

// The hive file's size limit.
inline constexpr std::size_t kRegistryHiveMaxBytes = 1 << 20;

// As in Windows: pvData may be null to learn the size; *pcbData is the buffer size in bytes on
// input and the size written or needed on output (strings with their terminating zero);
// ERROR_MORE_DATA when the buffer is too small, ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_UNSUPPORTED_TYPE when the value's type is not one dwFlags allows.
LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, DWORD* pdwType,
                     PVOID pvData, DWORD* pcbData);

// The file that holds the local machine's hive.
std::string RegistryHiveFile();
