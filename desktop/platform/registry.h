#pragma once
// Stand-in for the Windows registry: one file-backed hive per predefined key.
//
// The hives are JSON files under <platform root>/registry/ ("HKEY_LOCAL_MACHINE.json",
// "HKEY_CURRENT_USER.json"). Key paths are case-insensitive and keep the case in which they
// were created; values are typed (REG_SZ data is UTF-16 with its terminating null, as written).
// A hive whose file (or, before it exists, whose folder) has no write permission bit is
// read-only for everybody, the superuser included: changes then fail with ERROR_ACCESS_DENIED,
// as for a process without administrator rights. Failed reads and writes of the file give the
// same status.

#include "platform/wintypes.h"

#include <QString>

#include <cstdint>

namespace winapi {

struct RegistryKey;
using HKEY = RegistryKey*;
using REGSAM = DWORD;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t(0x80000002u));

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD ERROR_KEY_DELETED = 1018;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = 259;

LSTATUS RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass, DWORD options,
                        REGSAM desired, void* securityAttributes, HKEY* result, DWORD* disposition);
LSTATUS RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM desired, HKEY* result);
LSTATUS RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
// data may be null to ask for the type and size only; ERROR_MORE_DATA when size is too small.
LSTATUS RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* size);
// Deletes a key without subkeys.
LSTATUS RegDeleteKeyW(HKEY key, const WCHAR* subKey);
LSTATUS RegDeleteValueW(HKEY key, const WCHAR* valueName);
LSTATUS RegCloseKey(HKEY key);
// The name of the index-th child key (in case-insensitive name order) into name, nameSize
// characters long with its terminating null; ERROR_NO_MORE_ITEMS past the last child,
// ERROR_MORE_DATA when name is too small (nameSize then holds the characters needed).
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameSize);

// The file that holds the hive of a predefined key; empty for other handles.
QString registryHiveFileName(HKEY predefinedKey);

} // namespace winapi
