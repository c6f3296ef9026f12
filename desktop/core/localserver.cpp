/*
 * Lets a second start of the program find the running one and ask for its port. Both sides derive
 * the same socket path from the environment and the user, so localServerName() is the meeting
 * point of startSingleInstanceServer() and askRunningInstanceForPort(). The server side works from
 * the event loop: serveSingleInstanceConnection() checks the peer, then the socket's signals and a
 * timer collect the request and singleInstanceAnswer() makes the reply. The client side blocks
 * with short waits and reads the reply with portFromAnswer(). Port 0 stands for no port on both
 * sides.
 */
#include "core/localserver.h"

#include "core/messagelogger.h"
#include "platform/localfiles.h"
#include "platform/localuser.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSysInfo>
#include <QTimer>

#include <memory>

namespace {

constexpr int kConnectWaitMs = 1000;
constexpr int kWriteWaitMs = 1000;
constexpr int kFirstDataWaitMs = 1000;
// Messages carry no length and no terminator, so a silence this long counts as their end.
constexpr int kMoreDataWaitMs = 100;
constexpr int kPieceSize = 100;
// A request or answer of the protocol is a few bytes; more is not read.
constexpr qsizetype kMaximumMessage = 1024;

const QByteArray kGetPort = QByteArrayLiteral("GetPort");

// An unset variable and an empty one both give an empty text, so the callers fall back in either
// case.
QString environmentText(const char* name) {
    return QString::fromLatin1(qgetenv(name));
}

// Reads what arrives: a first wait, then pieces while more comes within the short wait.
QByteArray readMessage(QLocalSocket& socket) {
    QByteArray data;
    socket.waitForReadyRead(kFirstDataWaitMs);
    // The size is checked before a piece is read, so at most 1024 + 100 = 1124 bytes are
    // collected. A wait that times out leaves nothing available and ends the loop.
    while (socket.bytesAvailable() > 0 && data.size() <= kMaximumMessage) {
        data += socket.read(kPieceSize);
        if (socket.bytesAvailable() == 0) {
            socket.waitForReadyRead(kMoreDataWaitMs);
        }
    }
    return data;
}

// Reads the request from the socket's signals, so that the event loop goes on meanwhile: a first
// wait, then a short wait after each piece. The one request of the protocol is answered as soon
// as it is there; anything else once no more bytes come.
void readRequestThenAnswer(QLocalSocket* socket, const std::function<std::uint16_t()>& firstOpenPort) {
    // The lambdas outlive this function, so they share the buffer; the timer belongs to the socket
    // and goes with it.
    auto request = std::make_shared<QByteArray>();
    auto* quiet = new QTimer(socket);
    quiet->setSingleShot(true);
    const auto answer = [socket, quiet, request, firstOpenPort] {
        // Stopping the timer and cutting readyRead first keeps a second answer from being sent.
        // The port is asked for only now, so it is the one valid at the time of the answer.
        quiet->stop();
        QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
        socket->write(singleInstanceAnswer(*request, firstOpenPort()));
        socket->flush();
        socket->disconnectFromServer();
    };
    QObject::connect(quiet, &QTimer::timeout, socket, answer);
    const auto take = [socket, quiet, request, answer] {
        while (socket->bytesAvailable() > 0 && request->size() <= kMaximumMessage) {
            *request += socket->read(kPieceSize);
        }
        // "GetPort" arriving as "Get" and "Port" restarts the timer after the first part and is
        // answered right after the second. An oversized request is answered at once, as an unknown
        // command.
        if (*request == kGetPort || request->size() > kMaximumMessage) {
            answer();
        } else {
            quiet->start(kMoreDataWaitMs);
        }
    };
    QObject::connect(socket, &QLocalSocket::readyRead, socket, take);
    quiet->start(kFirstDataWaitMs);
    // Bytes that came before readyRead was connected would not be announced again.
    if (socket->bytesAvailable() > 0) {
        take();
    }
}

} // namespace

// Server and client must arrive at the same text. Domain "PC 1" and user "a\b" give
// "LumoSmartCard_PC_1_a_b".
QString localServerBaseName() {
    QString domain = environmentText("USERDOMAIN");
    if (domain.isEmpty()) {
        domain = QSysInfo::machineHostName();
    }
    QString user = environmentText("USERNAME");
    if (user.isEmpty()) {
        user = localuser::loginName();
    }
    QString name = QStringLiteral("LumoSmartCard_") + domain + QLatin1Char('_') + user;
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    // The name is a file name here: nothing that could leave the folder or confuse a path.
    for (QChar& c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                           c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!plain) {
            c = QLatin1Char('_');
        }
    }
    return name;
}

// Tries the runtime folder first, but only as an absolute path that is private; otherwise a folder
// under the temporary one, with the user's id in its name so that users do not share it.
QString localServerFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') &&
        localfiles::isPrivateFolder(QFile::decodeName(runtime))) {
        return QFile::decodeName(runtime);
    }
    const QString folder =
        QDir::tempPath() + QStringLiteral("/velmora-id-") + QString::number(localuser::id());
    switch (localfiles::preparePrivateFolder(folder, false)) {
    case localfiles::FolderState::Private:
        return folder;
    case localfiles::FolderState::CannotCreate:
        logs::log(QStringLiteral("Cannot create the folder of the single-instance socket"),
                  MessageLogger::Warning);
        return {};
    case localfiles::FolderState::NotPrivate:
        break;
    }
    logs::log(QStringLiteral("The folder of the single-instance socket is not private to this user: ") +
                  folder,
              MessageLogger::Warning);
    return {};
}

// The path is absolute, so QLocalServer and QLocalSocket use it as it stands instead of placing
// the name in the temporary folder.
QString localServerName() {
    const QString folder = localServerFolder();
    if (folder.isEmpty()) {
        return {};
    }
    return folder + QLatin1Char('/') + localServerBaseName();
}

bool peerIsSameUser(const QLocalSocket& socket) {
    return localuser::peerIsSameUser(socket.socketDescriptor());
}

// "OK:8443" gives 8443 and "ERROR:x" gives 0 with "x" in error. "OK:abc" and texts with neither
// prefix give 0 with an empty error.
std::uint16_t portFromAnswer(const QString& answer, QString& error) {
    error.clear();
    if (answer.startsWith(QLatin1String("OK:"))) {
        bool ok = false;
        const uint port = answer.mid(3).toUInt(&ok);
        return ok ? std::uint16_t(port % 65536U) : 0;
    }
    if (answer.startsWith(QLatin1String("ERROR:"))) {
        error = answer.mid(6);
    }
    return 0;
}

std::uint16_t askRunningInstanceForPort(QString& error) {
    error.clear();
    const QString name = localServerName();
    if (name.isEmpty()) {
        return 0;
    }
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectWaitMs)) {
        return 0;
    }
    // Checked before anything is sent or read, so that another user's server cannot supply a port.
    if (!peerIsSameUser(socket)) {
        logs::log(QStringLiteral("The single-instance socket is served by another user; not used"),
                  MessageLogger::Warning);
        socket.abort();
        return 0;
    }
    socket.write(kGetPort);
    socket.waitForBytesWritten(kWriteWaitMs);
    const QString answer = QString::fromUtf8(readMessage(socket));
    const std::uint16_t port = portFromAnswer(answer, error);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kConnectWaitMs);
    }
    return port;
}

// The whole request has to match: "GetPort" followed by a line break is an unknown command.
QByteArray singleInstanceAnswer(const QByteArray& request, std::uint16_t port) {
    if (QString::fromUtf8(request) == QLatin1String(kGetPort)) {
        if (port != 0) {
            return QByteArrayLiteral("OK:") + QByteArray::number(port);
        }
        return QStringLiteral("ERROR:Korttiajurin alustus epäonnistui").toUtf8();
    }
    return QStringLiteral("ERROR:Tuntematon komento").toUtf8();
}

QLocalServer* startSingleInstanceServer(QObject* parent) {
    auto* server = new QLocalServer(parent);
    // Has to be set before listen(), which creates the socket with these access rights.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = localServerName();
    if (name.isEmpty()) {
        logs::log(QStringLiteral("Error in NamedPipe server"), MessageLogger::Debug);
        return server;
    }
    bool listening = server->listen(name);
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        // The name is taken: by a running instance, or by the socket file of one that ended
        // without removing it. Only the latter is replaced.
        QLocalSocket probe;
        probe.connectToServer(name);
        const bool answered = probe.waitForConnected(kConnectWaitMs);
        probe.abort();
        if (!answered) {
            QLocalServer::removeServer(name);
            listening = server->listen(name);
        }
    }
    if (listening) {
        qDebug() << "NamedPipe: " << name;
    } else {
        logs::log(QStringLiteral("Error in NamedPipe server"), MessageLogger::Debug);
    }
    return server;
}

QLocalSocket* serveSingleInstanceConnection(QLocalServer* server,
                                            const std::function<std::uint16_t()>& firstOpenPort) {
    QLocalSocket* socket = server->nextPendingConnection();
    if (socket == nullptr) {
        return nullptr;
    }
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsSameUser(*socket)) {
        logs::log(QStringLiteral("Single-instance request from another user refused"),
                  MessageLogger::Warning);
        socket->abort();
        socket->deleteLater();
        return nullptr;
    }
    readRequestThenAnswer(socket, firstOpenPort);
    return socket;
}
