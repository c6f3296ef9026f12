/*
 * Listens on the loopback address and wraps an accepted socket in an HttpServerConnection, which
 * then reports back to the server as its owner. The settings and the TLS context are fetched anew
 * for every connection, so a changed time-out or identity applies from the next one on. The
 * context is cached under a text describing the identity.
 */
#include "server/httpserverbase.h"

#include "core/messagelogger.h"
#include "core/settings.h"
#include "server/httpservertls.h"

#include <QHostAddress>
#include <QTimer>

HttpServerBase::HttpServerBase(QObject* parent) : QTcpServer(parent) {
    keepAcceptingAfterErrors(this);
}

HttpServerBase::~HttpServerBase() = default;

bool HttpServerBase::listenOnPort(std::uint16_t port) {
    // Set before listen(), which is when Qt hands the backlog to the system.
    setListenBacklogSize(kListenBacklog);
    if (listen(QHostAddress(QHostAddress::LocalHost), port)) {
        logs::log(QStringLiteral("Server started on port ") + QString::number(serverPort()),
                  MessageLogger::Information);
        logs::log(QStringLiteral("New server on port ") + QString::number(serverPort()),
                  MessageLogger::Debug);
        return true;
    }
    logs::log(QStringLiteral("Error opening https server on port ") + QString::number(port),
              MessageLogger::Error);
    logs::log(QStringLiteral("Error opening server on port ") + QString::number(port), MessageLogger::Debug);
    return false;
}

void HttpServerBase::incomingConnection(qintptr socketDescriptor) {
    const ConnectionSettings settings = connectionSettings();
    auto* connection = new HttpServerConnection(socketDescriptor, this, settings.timing, settings.https,
                                                settings.https ? tlsContext() : nullptr, this);
    // The constructor may already have failed the connection, for example without a certificate or
    // when the client has gone. The object still exists then, as it is deleted only later from the
    // event loop.
    if (connection->isOpen()) {
        connectionOpened(*connection);
    }
}

HttpServerBase::ConnectionSettings HttpServerBase::connectionSettings() const {
    const int timeout = Settings::instance()->httpsTimeout();
    return {true, {timeout, timeout}};
}

void HttpServerBase::connectionOpened(HttpServerConnection&) {}

void HttpServerBase::bodyNotAdmitted(HttpServerConnection&, HttpMessage&) {}

void HttpServerBase::answerNotTaken(HttpServerConnection&, qint64) {}

std::shared_ptr<TlsServerContext> HttpServerBase::tlsContext() {
    QByteArray source = tlsIdentitySource();
    // Without an identity the old context is dropped, and an HTTPS connection given null fails in
    // its constructor.
    if (source.isEmpty()) {
        tls_.reset();
        tlsSource_.clear();
        return nullptr;
    }
    // The protocol floor is part of the cache key, so a change of tls12OrLater() alone also makes
    // a new context.
    source += tls12OrLater() ? "|1.2" : "|any";
    if (tls_ == nullptr || source != tlsSource_) {
        const ServerCredentials credentials = tlsCredentials();
        tls_ = TlsServerContext::create(credentials.key, credentials.certificate, tls12OrLater());
        // A context that could not be made is tried again with the next connection.
        tlsSource_ = tls_ == nullptr ? QByteArray() : source;
    }
    return tls_;
}

void keepAcceptingAfterErrors(QTcpServer* server) {
    constexpr int kAcceptAgainMs = 200;
    // The server is the context object of both the connection and the timer, so neither lambda
    // runs once it is destroyed. If accepting fails again, the signal starts another 200 ms wait.
    QObject::connect(server, &QTcpServer::acceptError, server, [server](QAbstractSocket::SocketError) {
        logs::log(QStringLiteral("Accepting a connection on port %1 failed: %2; accepting again shortly")
                      .arg(server->serverPort())
                      .arg(server->errorString()),
                  MessageLogger::Warning);
        QTimer::singleShot(kAcceptAgainMs, server, [server] { server->resumeAccepting(); });
    });
}
