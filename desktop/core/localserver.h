#pragma once
// The single-instance protocol: a per-user local socket on which the running instance answers
// the request "GetPort" with "OK:" and the port of its first listening command server, or
// "ERROR:" and a text. A second start asks it before building its own tray object.
//
// The socket lives in the user's runtime folder ($XDG_RUNTIME_DIR, or a private folder of
// mode 0700 under the temporary folder when that is unset or unsafe), so only the same user
// reaches it; both sides also check the peer's user id on the connected socket.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class QLocalServer;
class QLocalSocket;
class QObject;

// "LumoSmartCard_" + USERDOMAIN + "_" + USERNAME (host name and login name when unset), every
// character outside [A-Za-z0-9._-] turned into "_".
QString localServerBaseName();
// The folder of the socket; empty when no safe folder is available.
QString localServerFolder();
// The full socket path; empty when no safe folder is available.
QString localServerName();

// The client side: the running instance's port (0 for none) and, when it answered "ERROR:",
// the rest of its answer in error.
std::uint16_t askRunningInstanceForPort(QString& error);
// What the client makes of an answer.
std::uint16_t portFromAnswer(const QString& answer, QString& error);

// Creates the server with the parent, for the same user only, and listens under
// localServerName(); a socket left behind by an instance that ended is replaced. The server is
// returned also when it does not listen (the program runs on without it).
QLocalServer* startSingleInstanceServer(QObject* parent);
// Serves the next pending connection of the server from the event loop: reads the request,
// answers it with the port that firstOpenPort gives and disconnects. Returns the connection
// (it deletes itself once disconnected), or null when there was none or its peer, of another
// user, was dropped unanswered.
QLocalSocket* serveSingleInstanceConnection(QLocalServer* server,
                                            const std::function<std::uint16_t()>& firstOpenPort);
// The answer to one request.
QByteArray singleInstanceAnswer(const QByteArray& request, std::uint16_t port);

// Whether the process at the other end of the connected local socket runs as this user.
bool peerIsSameUser(const QLocalSocket& socket);
