#pragma once
// The TCP server base of the SCS server and the CA download server: the local identity, a
// listener on the IPv4 loopback address, and the acceptance of connections, each read as its
// data arrives (HttpServerConnection) and served by the subclass.

#include "server/httpserverconnection.h"

#include <QTcpServer>

#include <memory>

class SCSServerIdentity;
class TlsServerContext;

class HttpServerBase : public QTcpServer, protected HttpServerConnection::Owner {
    Q_OBJECT

public:
    HttpServerBase(SCSServerIdentity* identity, QObject* parent = nullptr);
    ~HttpServerBase() override;

    // Listens on 127.0.0.1; port 0 takes a free port (serverPort() tells which).
    bool listenOnPort(quint16 port);

protected:
    // How the subclass's connections are read.
    struct ConnectionSettings {
        bool https = false;
        int deadlineMs = 0; // the handshake and the whole request, then the answer's writing
    };
    virtual ConnectionSettings connectionSettings() const = 0;
    void incomingConnection(qintptr socketDescriptor) override;
    // The TLS context of the identity's key and certificate, kept while they stay the same (so
    // that sessions resume); null without an identity.
    std::shared_ptr<TlsServerContext> identityTlsContext();

    SCSServerIdentity* serverIdentity;

private:
    std::shared_ptr<TlsServerContext> tls_;
};
