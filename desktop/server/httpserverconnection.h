#pragma once
// One client connection of the local servers (command servers, SCS server, CA download server),
// read as its data arrives so that no client can hold the main thread: the TLS handshake (for
// the HTTPS servers), the request's header block and its body are read from the socket's signals
// without any blocking wait, all within one deadline per request; a connection that is not done
// by then is closed. The server decides from the header block whether the body is read at all,
// serves the whole request (its handler may run a nested event loop: the connection then waits,
// while other connections go on) and hands back the answer, which is written without waiting.
// After the answer the connection stops sending, lets the client read the answer and close, and
// is closed and freed in any case a little later.
//
// The socket's read buffer is bounded, so a client that sends more than is being read is held
// back by TCP instead of filling memory.

#include "server/httpmessage.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;
class TlsServerContext;
class TlsServerSession;

class HttpServerConnection : public QObject {
    Q_OBJECT

public:
    // The server side of the connection.
    class Owner {
    public:
        virtual ~Owner() = default;
        // The header block has been read: `request` holds the start line and the headers, and
        // `error` is None or, for a declared body above what is ever read, ContentLengthTooLarge.
        // Answering now (HttpServerConnection::answer) ends the request without its body.
        virtual void headRead(HttpServerConnection& connection, HttpMessage& request) = 0;
        // The whole request has been read; answer it.
        virtual void requestRead(HttpServerConnection& connection, HttpMessage& request) = 0;
        // The connection ends without a request to serve: the TLS handshake did not complete
        // (handshakeDone false), or the request could not be read or was not whole in time.
        virtual void requestFailed(HttpServerConnection& connection, const HttpMessage& request,
                                   bool handshakeDone) = 0;
    };

    // Bytes of a received request held at once; also the socket's read buffer.
    static constexpr qint64 kReadBufferSize = 64 * 1024;
    // How long a client may take to close after its answer.
    static constexpr int kLingerMs = 2000;

    // Takes over the accepted socket. https: speak TLS with the server's context (a null context,
    // a server without an identity, fails the handshake). deadlineMs bounds the handshake and the
    // whole request, and then the writing of the answer.
    HttpServerConnection(qintptr socketDescriptor, Owner* owner, bool https,
                         const std::shared_ptr<TlsServerContext>& tls, int deadlineMs, QObject* parent);
    ~HttpServerConnection() override;

    // The connection's socket: its addresses and ports (for the peer check).
    const QTcpSocket* socket() const { return socket_; }
    bool isOpen() const;
    // Whether the server refused the peer when it accepted the connection.
    bool peerRefused() const { return peerRefused_; }
    void setPeerRefused(bool refused) { peerRefused_ = refused; }

    // The whole answer; the connection closes once it has been sent. Once per connection.
    void answer(const QByteArray& bytes);
    // The socket's or the TLS layer's error text, or why the connection ended, for the log.
    QString errorText() const;

private:
    enum class Stage { Handshake, Head, Body, Serving, Writing, Lingering, Closed };

    void onReadyRead();
    void onBytesWritten();
    void onDisconnected();
    void onDeadline();
    bool continueHandshake();
    bool receivePlain(qint64 wanted);
    void takeHeadLines();
    void takeBody();
    void afterHead();
    void serve();
    void send(const QByteArray& bytes);
    void beginLingering();
    void discardInput();
    void fail();
    void finish();

    Owner* owner_;
    QTcpSocket* socket_;
    // TLS: the server's context, and the session made from it when the client's first bytes
    // arrive (a connection closed unused costs no TLS state).
    std::shared_ptr<TlsServerContext> tlsContext_;
    std::unique_ptr<TlsServerSession> tls_;
    QTimer* deadline_;
    int deadlineMs_;
    Stage stage_;
    HttpMessage request_;
    QByteArray pending_;
    QString endReason_;
    bool peerRefused_ = false;
    bool peerClosed_ = false;
    bool handlingRequest_ = false;
};

// A listening server stops accepting after an accept error that is not temporary (for example
// when the process has run out of file descriptors because many clients hold connections open).
// This makes the server log it and accept again shortly, so that it serves again once those
// connections have ended.
void keepAcceptingAfterErrors(QTcpServer* server);
