#pragma once
// The base of the local servers (the command servers, the SCS server and the CA download
// server): it listens on the IPv4 loopback address, accepts connections (and accepts again after
// an accept error), keeps the TLS context of the server's identity, and hands every connection
// to an HttpServerConnection. A server supplies only its own decisions: its time-outs, its TLS
// identity, what it makes of a new connection, and how it answers (HttpServerConnection::Owner).

#include "server/httpserverconnection.h"
#include "server/servercredentials.h"

#include <QByteArray>
#include <QTcpServer>

#include <cstdint>
#include <memory>

class TlsServerContext;

class HttpServerBase : public QTcpServer, protected HttpServerConnection::Owner {
    Q_OBJECT

public:
    explicit HttpServerBase(QObject* parent = nullptr);
    ~HttpServerBase() override;

    // Listens on 127.0.0.1; port 0 takes a free port (serverPort() tells which).
    bool listenOnPort(std::uint16_t port);

    // Connections the system holds for the server until it accepts them: a burst of clients waits
    // there rather than being turned away (a turned-away client tries again only a second later).
    static constexpr int kListenBacklog = 1024;

protected:
    // How the server's connections are read: by default HTTPS, with the setting HttpsTimeout for
    // the head and for each wait after it.
    struct ConnectionSettings {
        bool https = false;
        HttpServerConnection::Timing timing;
    };
    virtual ConnectionSettings connectionSettings() const;

    // The TLS identity: a short text that changes whenever the identity does (empty: none), the
    // key and certificate themselves (asked only when that text has changed), and whether
    // protocols older than TLS 1.2 are refused.
    virtual QByteArray tlsIdentitySource() { return {}; }
    virtual ServerCredentials tlsCredentials() { return ServerCredentials(); }
    virtual bool tls12OrLater() const { return false; }

    // A connection has been accepted (and is still open).
    virtual void connectionOpened(HttpServerConnection& connection);

    // The answers the servers need not give: no answer without the body (the connection is
    // closed), nothing logged when an answer is not taken.
    void bodyNotAdmitted(HttpServerConnection& connection, HttpMessage& request) override;
    void answerNotTaken(HttpServerConnection& connection, qint64 bytesLeft) override;

    void incomingConnection(qintptr socketDescriptor) override;

private:
    // The context of the identity, kept while the identity stays the same (so that sessions
    // resume); null without an identity.
    std::shared_ptr<TlsServerContext> tlsContext();

    std::shared_ptr<TlsServerContext> tls_;
    QByteArray tlsSource_;
};

// A listening server stops accepting after an accept error that is not temporary (for example
// when the process has run out of file descriptors because many clients hold connections open).
// This makes the server log it and accept again shortly, so that it serves again once those
// connections have ended.
void keepAcceptingAfterErrors(QTcpServer* server);
