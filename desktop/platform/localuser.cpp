/*
 * Answers who the process is by its effective user id, which is also what the peer of a socket is
 * compared with.
 */
#include "platform/localuser.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace localuser {

unsigned id() {
    return unsigned(::geteuid());
}

QString loginName() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
        return QString::fromLatin1(entry->pw_name);
    }
    return QString::number(id());
}

bool peerIsSameUser(qintptr socketDescriptor) {
    if (socketDescriptor < 0) {
        return false;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel writes back the length it filled in; a different length means the structure
    // cannot be relied on, so the answer is false.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

} // namespace localuser
