#pragma once
// Stand-in for the network workstation information of NETAPI32.
//
// The operating-system version comes from uname(2): the first two numbers of the kernel
// release ("6.1.0-18-amd64" gives 6 and 1). State under the platform root can change that:
//   netapi/release      a release text used instead of uname's
//   netapi/fail-<level> when present, the call at that level fails with ERROR_ACCESS_DENIED

#include "platform/wintypes.h"

namespace winapi {

using NET_API_STATUS = DWORD;
inline constexpr NET_API_STATUS NERR_Success = 0;
inline constexpr DWORD PLATFORM_ID_NT = 500;

struct WKSTA_INFO_100 {
    DWORD wki100_platform_id;
    WCHAR* wki100_computername;
    WCHAR* wki100_langroup;
    DWORD wki100_ver_major;
    DWORD wki100_ver_minor;
};

struct WKSTA_INFO_101 {
    DWORD wki101_platform_id;
    WCHAR* wki101_computername;
    WCHAR* wki101_langroup;
    DWORD wki101_ver_major;
    DWORD wki101_ver_minor;
    WCHAR* wki101_lanroot;
};

// Levels 100 and 101 on the local computer (serverName null). *buffer receives a record that
// the caller frees with NetApiBufferFree.
NET_API_STATUS NetWkstaGetInfo(const WCHAR* serverName, DWORD level, BYTE** buffer);
NET_API_STATUS NetApiBufferFree(void* buffer);

} // namespace winapi
