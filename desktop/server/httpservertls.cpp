/*
 * Runs server-side TLS over memory buffers: addReceived() stores ciphertext, handshake() or read()
 * consumes it, and takeOutgoing() returns what OpenSSL wants sent. A lack of input shows up as
 * NeedMore, and the call is repeated once more bytes have been added. Output can appear after
 * handshake(), read(), write() and shutdown(), even when they fail, so it has to be drained after
 * each. OpenSSL's error queue belongs to the thread, not to a session, so it is cleared before the
 * calls whose errors are examined.
 */
#include "server/httpservertls.h"

#include "core/secrets.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>

namespace {

// Sessions resumed without a ticket stay in the server's cache; a few hundred cover the
// browsers of one user.
constexpr long kSessionCacheSize = 256;
// OpenSSL resumes a session only under the session id context it was made in. The terminating NUL
// is left out when it is set, which gives 19 bytes, within OpenSSL's limit of 32.
constexpr unsigned char kSessionContext[] = "velmora-local-https";
constexpr int kTlsReadChunk = 16 * 1024;

std::atomic<quint64> g_sessionsMade{0};

// Pops errors oldest first until the queue is empty, so two queued errors become "first; second"
// and a second call returns an empty text.
QString openSslErrors() {
    QString text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256] = {};
        ERR_error_string_n(code, buffer, sizeof(buffer));
        text += (text.isEmpty() ? QString() : QStringLiteral("; ")) + QString::fromLatin1(buffer);
    }
    return text;
}

bool useCertificate(SSL_CTX* context, const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    // d2i_X509 advances the pointer it is given, so it gets this separate one. The context takes
    // its own reference to the certificate, which is why x509 is freed on success too.
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x509 = d2i_X509(nullptr, &data, long(der.size()));
    const bool used = x509 != nullptr && SSL_CTX_use_certificate(context, x509) == 1;
    X509_free(x509);
    return used;
}

bool useKey(SSL_CTX* context, const QSslKey& key) {
    QByteArray pem = key.toPem();
    // The BIO reads pem in place without copying it, so it must be freed before wipeBytes() gets
    // pem.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* privateKey = bio == nullptr ? nullptr : PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    wipeBytes(pem);
    const bool used = privateKey != nullptr && SSL_CTX_use_PrivateKey(context, privateKey) == 1 &&
                      SSL_CTX_check_private_key(context) == 1;
    EVP_PKEY_free(privateKey);
    return used;
}

} // namespace

std::shared_ptr<TlsServerContext>
TlsServerContext::create(const QSslKey& key, const QSslCertificate& certificate, bool tls12OrLater) {
    if (key.isNull() || certificate.isNull()) {
        return nullptr;
    }
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        return nullptr;
    }
    if (tls12OrLater) {
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    SSL_CTX_sess_set_cache_size(context, kSessionCacheSize);
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof(kSessionContext) - 1);
    // The certificate goes in first because useKey() checks the key against the certificate
    // already loaded.
    if (!useCertificate(context, certificate) || !useKey(context, key)) {
        ERR_clear_error();
        SSL_CTX_free(context);
        return nullptr;
    }
    return std::shared_ptr<TlsServerContext>(new TlsServerContext(context));
}

TlsServerContext::TlsServerContext(SSL_CTX* context) : context_(context) {}

TlsServerContext::~TlsServerContext() {
    SSL_CTX_free(context_);
}

TlsServerSession::TlsServerSession(const std::shared_ptr<TlsServerContext>& context) : context_(context) {
    ++g_sessionsMade;
    ssl_ = SSL_new(context_->handle());
    incoming_ = BIO_new(BIO_s_mem());
    outgoing_ = BIO_new(BIO_s_mem());
    // The BIOs do not belong to ssl_ yet, so each is freed by itself; the OpenSSL free functions
    // accept null. A null ssl_ then makes later calls fail or do nothing.
    if (ssl_ == nullptr || incoming_ == nullptr || outgoing_ == nullptr) {
        BIO_free(incoming_);
        BIO_free(outgoing_);
        SSL_free(ssl_);
        ssl_ = nullptr;
        incoming_ = outgoing_ = nullptr;
        error_ = QStringLiteral("no TLS state: ") + openSslErrors();
        return;
    }
    // An empty input buffer means "wait for more", not the end of the connection.
    BIO_set_mem_eof_return(incoming_, -1);
    SSL_set_bio(ssl_, incoming_, outgoing_);
    SSL_set_accept_state(ssl_);
}

quint64 TlsServerSession::sessionsMade() {
    return g_sessionsMade;
}

TlsServerSession::~TlsServerSession() {
    SSL_free(ssl_);
}

void TlsServerSession::addReceived(const QByteArray& bytes) {
    if (ssl_ != nullptr && !bytes.isEmpty()) {
        BIO_write(incoming_, bytes.constData(), int(bytes.size()));
    }
}

TlsServerSession::Result TlsServerSession::failure() {
    error_ = openSslErrors();
    if (error_.isEmpty()) {
        error_ = QStringLiteral("the TLS connection failed");
    }
    return Result::Failed;
}

TlsServerSession::Result TlsServerSession::handshake() {
    if (ssl_ == nullptr) {
        return Result::Failed;
    }
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_);
    if (result == 1) {
        return Result::Done;
    }
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return Result::NeedMore;
    case SSL_ERROR_ZERO_RETURN:
        return Result::Closed;
    default:
        return failure();
    }
}

bool TlsServerSession::handshakeDone() const {
    return ssl_ != nullptr && SSL_is_init_finished(ssl_) == 1;
}

TlsServerSession::Result TlsServerSession::read(QByteArray& plain, qint64 maxBytes) {
    if (ssl_ == nullptr) {
        return Result::Failed;
    }
    bool got = false;
    char buffer[kTlsReadChunk];
    while (maxBytes > 0) {
        ERR_clear_error();
        std::size_t count = 0;
        // With maxBytes 40000 the loop asks for 16384, 16384 and 7232 bytes if each read is
        // filled; a shorter record just leads to another round.
        const int wanted = int(std::min<qint64>(maxBytes, kTlsReadChunk));
        if (SSL_read_ex(ssl_, buffer, std::size_t(wanted), &count) == 1) {
            plain.append(buffer, qsizetype(count));
            maxBytes -= qint64(count);
            got = true;
            continue;
        }
        switch (SSL_get_error(ssl_, 0)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            // Bytes already appended to plain take precedence over the need for more input, the
            // peer's close and an error, so the caller handles them first.
            return got ? Result::Done : Result::NeedMore;
        case SSL_ERROR_ZERO_RETURN:
            return got ? Result::Done : Result::Closed;
        default:
            return got ? Result::Done : failure();
        }
    }
    return Result::Done;
}

bool TlsServerSession::write(const QByteArray& plain) {
    if (ssl_ == nullptr) {
        return false;
    }
    qsizetype done = 0;
    // The outgoing BIO grows as needed, so a write does not wait for the client. Before the
    // handshake is complete OpenSSL may ask for input instead, which counts as a failure here.
    while (done < plain.size()) {
        ERR_clear_error();
        std::size_t written = 0;
        if (SSL_write_ex(ssl_, plain.constData() + done, std::size_t(plain.size() - done), &written) != 1) {
            failure();
            return false;
        }
        done += qsizetype(written);
    }
    return true;
}

void TlsServerSession::shutdown() {
    if (ssl_ != nullptr && handshakeDone()) {
        ERR_clear_error();
        // One call queues close_notify without waiting for the peer's. OpenSSL rejects it during a
        // handshake, hence the check above.
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
}

QByteArray TlsServerSession::takeOutgoing() {
    QByteArray bytes;
    if (outgoing_ == nullptr) {
        return bytes;
    }
    const std::size_t pending = BIO_ctrl_pending(outgoing_);
    if (pending > 0) {
        bytes.resize(qsizetype(pending));
        const int read = BIO_read(outgoing_, bytes.data(), int(pending));
        bytes.resize(std::max(read, 0));
    }
    return bytes;
}
