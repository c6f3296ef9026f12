#pragma once
// The TLS side of the local HTTPS servers, with OpenSSL over memory buffers so that a connection
// never waits: the server's context (its key and certificate, kept for all its connections so
// that browsers resume their sessions through tickets or the session cache) and the TLS state of
// one connection, fed with what the socket received and drained of what must go out.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

class TlsServerContext {
public:
    // Null when the key or the certificate is missing or they do not belong together.
    // tls12OrLater: refuse protocols older than TLS 1.2 (otherwise the library's own minimum).
    static std::shared_ptr<TlsServerContext> create(const QSslKey& key, const QSslCertificate& certificate,
                                                    bool tls12OrLater);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    ssl_ctx_st* handle() const { return context_; }

private:
    explicit TlsServerContext(ssl_ctx_st* context);

    ssl_ctx_st* context_;
};

class TlsServerSession {
public:
    enum class Result {
        Done,     // the handshake is complete, or bytes were read
        NeedMore, // more bytes from the peer are needed first
        Closed,   // the peer ended TLS (close_notify)
        Failed,   // a TLS error: the connection cannot go on
    };

    explicit TlsServerSession(const std::shared_ptr<TlsServerContext>& context);
    ~TlsServerSession();
    TlsServerSession(const TlsServerSession&) = delete;
    TlsServerSession& operator=(const TlsServerSession&) = delete;

    // Bytes received from the peer.
    void addReceived(const QByteArray& bytes);
    Result handshake();
    bool handshakeDone() const;
    // Appends up to maxBytes decrypted bytes.
    Result read(QByteArray& plain, qint64 maxBytes);
    bool write(const QByteArray& plain);
    // Sends close_notify.
    void shutdown();
    // What must go to the peer now.
    QByteArray takeOutgoing();
    // The TLS error of a failure, for the log.
    QString errorText() const { return error_; }
    // How many sessions the process has made so far.
    static quint64 sessionsMade();

private:
    Result failure();

    std::shared_ptr<TlsServerContext> context_;
    ssl_st* ssl_ = nullptr;
    bio_st* incoming_ = nullptr; // owned by ssl_
    bio_st* outgoing_ = nullptr; // owned by ssl_
    QString error_;
};
