/*
 * Listens on the loopback address and hands each accepted socket to an HttpServerConnection set up
 * as the subclass's connectionSettings() says. HTTPS connections also get a TLS context, which is
 * built from the identity on first use and shared through tls_.
 */
#include "SCSInterface/httpserverbase.h"

#include "SCSInterface/scsserveridentity.h"
#include "core/messagelogger.h"
#include "server/httpservertls.h"

#include <QHostAddress>

HttpServerBase::HttpServerBase(SCSServerIdentity* identity, QObject* parent)
    : QTcpServer(parent), serverIdentity(identity) {
    keepAcceptingAfterErrors(this);
}

HttpServerBase::~HttpServerBase() = default;

bool HttpServerBase::listenOnPort(quint16 port) {
    const bool listening = listen(QHostAddress::LocalHost, port);
    MessageLogger* logger = MessageLogger::instance();
    if (listening) {
        // Logs serverPort() because the requested port may be 0; the failure branch has only the
        // requested number to show.
        logger->log(QStringLiteral("Server started on port %1").arg(serverPort()),
                    MessageLogger::Information);
        logger->log(QStringLiteral("New server on port %1").arg(serverPort()), MessageLogger::Debug);
    } else {
        logger->log(QStringLiteral("Error opening https server on port %1").arg(port), MessageLogger::Error);
        logger->log(QStringLiteral("Error opening server on port %1").arg(port), MessageLogger::Debug);
    }
    return listening;
}

void HttpServerBase::incomingConnection(qintptr socketDescriptor) {
    // Asked anew for each connection, so changed settings apply from the next one on.
    const ConnectionSettings settings = connectionSettings();
    new HttpServerConnection(socketDescriptor, this, settings.https,
                             settings.https ? identityTlsContext() : nullptr, settings.deadlineMs, this);
}

std::shared_ptr<TlsServerContext> HttpServerBase::identityTlsContext() {
    if (serverIdentity == nullptr) {
        return nullptr;
    }
    const QSslCertificate certificate = serverIdentity->certificate();
    // A changed certificate brings a new context; assigning it releases only this object's
    // reference to the old one.
    if (tls_ == nullptr || !tls_->serves(certificate, false)) {
        tls_ = TlsServerContext::create(serverIdentity->key(), certificate, false);
    }
    return tls_;
}
