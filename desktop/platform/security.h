#pragma once
// Stand-ins for the token-membership check of the Windows security functions: is the calling
// process a member of a well-known group (here only the interactive group S-1-5-4 is known).
//
// A Linux process started by a user counts as an interactive logon. State under the platform
// root can change that:
//   security/interactive   "0": the process is not a member of the interactive group
//   security/fail-allocate when present, AllocateAndInitializeSid fails
//   security/fail-check    when present, CheckTokenMembership fails

#include "platform/wintypes.h"

namespace winapi {

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
inline constexpr DWORD SECURITY_INTERACTIVE_RID = 4;

using PSID = void*;

// A SID of one authority and up to eight sub-authorities; free it with FreeSid.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                              DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                              DWORD subAuthority6, DWORD subAuthority7, PSID* sid);
// token null: the calling process. *isMember tells whether the SID is among its groups.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);
void* FreeSid(PSID sid);

} // namespace winapi
