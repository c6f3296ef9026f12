#include "SCSInterface/httpserverbase.h"

#include "core/messagelogger.h"

#include <QHostAddress>
#include <QTcpSocket>

HttpServerBase::HttpServerBase(SCSServerIdentity* identity, QObject* parent)
    : QTcpServer(parent), serverIdentity(identity) {}

HttpServerBase::~HttpServerBase() = default;

bool HttpServerBase::listenOnPort(quint16 port) {
    const bool listening = listen(QHostAddress::LocalHost, port);
    MessageLogger* logger = MessageLogger::instance();
    if (listening) {
        logger->log(QStringLiteral("Server started on port %1").arg(serverPort()),
                    MessageLogger::Information);
        logger->log(QStringLiteral("New server on port %1").arg(serverPort()), MessageLogger::Debug);
    } else {
        logger->log(QStringLiteral("Error opening https server on port %1").arg(port), MessageLogger::Error);
        logger->log(QStringLiteral("Error opening server on port %1").arg(port), MessageLogger::Debug);
    }
    return listening;
}

void HttpServerBase::closeSocket(QTcpSocket* socket) {
    if (socket == nullptr) {
        return;
    }
    socket->close();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        // Later rather than at once: the caller may be inside one of the socket's own signals.
        socket->deleteLater();
    } else {
        // Still sending what was written: it goes when the connection has closed.
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
}
