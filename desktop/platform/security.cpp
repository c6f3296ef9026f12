/*
 * Answers whether the calling process belongs to the interactive group, using small files under
 * the platform root in place of a system call. AllocateAndInitializeSid makes a Sid,
 * CheckTokenMembership compares it with the one known group, and FreeSid deletes it. The state
 * files are looked up again on each call, so a change takes effect without a restart.
 */
#include "platform/security.h"

#include "platform/platformroot.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>

namespace winapi {

namespace {

struct Sid {
    SID_IDENTIFIER_AUTHORITY authority;
    BYTE count;
    std::array<DWORD, 8> subAuthorities;
};

bool stateFileExists(const char* name) {
    return QFile::exists(platformRoot() + "/security/" + QLatin1String(name));
}

// The count has to match as well, so an identifier that merely starts with the same sub-authority
// is not taken for the group.
bool isInteractiveGroup(const Sid& sid) {
    return std::memcmp(sid.authority.Value, SECURITY_NT_AUTHORITY.Value, sizeof sid.authority.Value) == 0 &&
           sid.count == 1 && sid.subAuthorities[0] == SECURITY_INTERACTIVE_RID;
}

} // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE subAuthorityCount,
                              DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                              DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                              DWORD subAuthority6, DWORD subAuthority7, PSID* sid) {
    if (authority == nullptr || sid == nullptr || subAuthorityCount == 0 || subAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (stateFileExists("fail-allocate")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto* made = new Sid{*authority,
                         subAuthorityCount,
                         {subAuthority0, subAuthority1, subAuthority2, subAuthority3, subAuthority4,
                          subAuthority5, subAuthority6, subAuthority7}};
    // Entries past the count are zeroed whatever the caller passed for them: with a count of 1
    // only subAuthority0 is kept and the other seven become 0.
    std::fill(made->subAuthorities.begin() + subAuthorityCount, made->subAuthorities.end(), 0);
    *sid = made;
    return 1;
}

// The return value says whether the check could be made, and the answer itself is in *isMember,
// which stays untouched on failure.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
    if (token != nullptr || sid == nullptr || isMember == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (stateFileExists("fail-check")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const Sid& group = *static_cast<const Sid*>(sid);
    bool member = false;
    if (isInteractiveGroup(group)) {
        QFile state(platformRoot() + "/security/interactive");
        // Only a readable file containing 0 denies membership. A missing or unreadable file counts
        // as a member, and trimming lets "0" with a line end count as 0.
        member = !state.open(QIODevice::ReadOnly) || state.readAll().trimmed() != "0";
    }
    *isMember = member ? 1 : 0;
    return 1;
}

// Takes only pointers made by AllocateAndInitializeSid, because the void pointer is cast back to
// Sid for the delete. Null is allowed.
void* FreeSid(PSID sid) {
    delete static_cast<Sid*>(sid);
    return nullptr;
}

} // namespace winapi
