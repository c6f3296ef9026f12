#pragma once
// One client connection of the local servers (command servers, SCS server, CA download server),
// read as its data arrives so that no client can hold the main thread: the TLS handshake (for
// the HTTPS servers), the request's header block and its body are read from the socket's
// notifications without any blocking wait. The handshake and the header block have one deadline;
// the body, and the writing of the answer, bound each wait for the client by the time-out, so
// that data that keeps flowing keeps the connection going. The server decides from the header
// block whether the body is read at all; a body is read only within the program's memory for
// request bodies (RequestBodyBudget), and otherwise waits, unread, until other bodies have gone or
// its time-out has passed. The server serves the whole request (its handler may run a nested
// event loop: the connection then waits, while other connections go on) and hands back the
// answer, which is written without waiting. After the answer the connection stops sending, lets
// the client read the answer and close, and is closed and freed in any case a little later.
//
// The connection works on the socket itself rather than through a Qt socket: a client that
// shuts down its sending side once its request is out is still answered, nothing more is read
// from the socket than the request needs (a client that sends more than is being read is held
// back by TCP instead of filling memory), and a connection that ends before its first byte never
// costs a TLS state.

#include "server/httpmessage.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
class QTimer;
class TlsServerContext;
class TlsServerSession;

// The two ends of a connected socket, as the peer check reads them.
struct SocketEnds {
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    QHostAddress localAddress;
    quint16 localPort = 0;
};

class HttpServerConnection : public QObject {
    Q_OBJECT

public:
    // The server side of the connection: its decisions.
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
        // The body has waited for memory for the whole time-out: answer the request without it
        // (not answering closes the connection).
        virtual void bodyNotAdmitted(HttpServerConnection& connection, HttpMessage& request) = 0;
        // The client took nothing of the answer for the time-out; the connection is closed.
        virtual void answerNotTaken(HttpServerConnection& connection, qint64 bytesLeft) = 0;
    };

    // How long the connection waits for its client.
    struct Timing {
        int headMs = 0; // the handshake and the header block together
        int waitMs = 0; // each wait for more of the body, for memory, or for the answer to leave
    };

    // Bytes read from the socket at a time, and the most of a request held before it is taken.
    static constexpr qint64 kReadChunk = 64 * 1024;
    // Chunks read in one turn before the other connections' events are served.
    static constexpr int kChunksPerTurn = 16;
    // How long a client may take to close after its answer.
    static constexpr int kLingerMs = 2000;
    // Error texts of the connection's own ends.
    static const QString kTimedOut;
    static const QString kRemoteClosed;

    // Takes over the accepted socket. https: speak TLS with the server's context (a null context,
    // a server without an identity, ends the connection at once as a failed handshake).
    HttpServerConnection(qintptr socketDescriptor, Owner* owner, const Timing& timing, bool https,
                         const std::shared_ptr<TlsServerContext>& tls, QObject* parent);
    ~HttpServerConnection() override;

    SocketEnds ends() const;
    bool isOpen() const;
    // Whether the client has closed its side or reset the connection (nothing more will come).
    bool peerHasClosed() const;
    // Whether the server refused the peer when it accepted the connection.
    bool peerRefused() const { return peerRefused_; }
    void setPeerRefused(bool refused) { peerRefused_ = refused; }
    // Ends the connection at once as one whose client has gone before its handshake.
    void dropGonePeer();

    // The whole answer; the connection closes once it has been sent. Once per connection.
    void answer(const QByteArray& bytes);
    // Why the connection failed, for the log: the reason it ended (a time-out, the client's
    // close, a refused request), or the TLS layer's error.
    QString errorText() const;

private:
    enum class Stage { Handshake, Head, Body, Serving, Writing, Lingering, Closed };

    bool nothingToRead() const;
    void onReadable();
    void onWritable();
    void onTimer();
    bool startHandshake();
    bool continueHandshake();
    QByteArray readSocket(qint64 maxBytes);
    bool receivePlain(qint64 wanted);
    void takeHead();
    void afterHead();
    void admitBody();
    void retryAdmission();
    void startBody();
    void stopWaitingForMemory();
    void takeBody();
    void serve();
    void flushOutgoing();
    void sendTls();
    void beginLingering();
    void discardInput();
    void releaseBody();
    void fail(const QString& reason = QString());
    void finish();

    Owner* owner_;
    int fd_;
    Timing timing_;
    bool https_;
    // TLS: the server's context, and the session made from it when the client's first bytes
    // arrive.
    std::shared_ptr<TlsServerContext> tlsContext_;
    std::unique_ptr<TlsServerSession> tls_;
    QSocketNotifier* readable_;
    QSocketNotifier* writable_;
    QTimer* timer_;
    Stage stage_;
    HttpMessage request_;
    QByteArray pending_;  // request bytes received, not yet taken by the request
    QByteArray outgoing_; // answer bytes not yet taken by the socket
    QString endReason_;
    qint64 bodyReserved_ = 0;
    bool waitingForMemory_ = false;
    bool peerRefused_ = false;
    bool peerClosed_ = false; // nothing more of the request will come (TCP or TLS close)
    bool socketDone_ = false; // the socket has reached its end of data, or was reset
    bool handlingRequest_ = false;
};
