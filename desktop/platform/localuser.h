#pragma once
// The local user the program runs as, and whether the peer of a local socket is that user.

#include <QString>
#include <QtGlobal>

namespace localuser {

// The effective user id of the process.
unsigned id();

// The login name of that user, or the id as text when the user has no name.
QString loginName();

// True when the process at the other end of the connected local socket runs as this user (the
// kernel's peer credentials); false when they cannot be read.
bool peerIsSameUser(qintptr socketDescriptor);

} // namespace localuser
