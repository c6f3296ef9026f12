#include "server/httpserverconnection.h"

#include "server/httpservertls.h"
#include "server/requestbodybudget.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

// The texts a Qt socket gives for the same ends, which the log lines have always carried.
const QString HttpServerConnection::kTimedOut = QStringLiteral("Socket operation timed out");
const QString HttpServerConnection::kRemoteClosed = QStringLiteral("The remote host closed the connection");

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool addressOf(int fd, bool peer, QHostAddress& address, quint16& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    auto* generic = reinterpret_cast<sockaddr*>(&storage);
    if ((peer ? ::getpeername(fd, generic, &length) : ::getsockname(fd, generic, &length)) != 0) {
        return false;
    }
    address.setAddress(generic);
    port = storage.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port)
                                        : ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return true;
}

} // namespace

HttpServerConnection::HttpServerConnection(qintptr socketDescriptor, Owner* owner, const Timing& timing,
                                           bool https, const std::shared_ptr<TlsServerContext>& tls,
                                           QObject* parent)
    : QObject(parent), owner_(owner), fd_(int(socketDescriptor)), timing_(timing), https_(https),
      tlsContext_(tls), readable_(new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this)),
      writable_(new QSocketNotifier(qintptr(fd_), QSocketNotifier::Write, this)), timer_(new QTimer(this)),
      stage_(https ? Stage::Handshake : Stage::Head) {
    request_.startReading(true);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &HttpServerConnection::onTimer);
    connect(readable_, &QSocketNotifier::activated, this, &HttpServerConnection::onReadable);
    connect(writable_, &QSocketNotifier::activated, this, &HttpServerConnection::onWritable);
    writable_->setEnabled(false);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // The answer goes out at once, not held back until the client has acknowledged what the
    // handshake sent last.
    const int noDelay = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    timer_->start(std::max(timing_.headMs, 0));
    if (https_ && tlsContext_ == nullptr) {
        fail(QStringLiteral("The server has no certificate"));
    } else if (peerHasClosed() && nothingToRead()) {
        // Closed before its first byte (a connect-and-close client): nothing can come any more.
        fail(kRemoteClosed);
    }
}

HttpServerConnection::~HttpServerConnection() {
    releaseBody();
    if (fd_ >= 0) {
        readable_->setEnabled(false);
        writable_->setEnabled(false);
        ::close(fd_);
    }
}

SocketEnds HttpServerConnection::ends() const {
    SocketEnds ends;
    addressOf(fd_, true, ends.peerAddress, ends.peerPort);
    addressOf(fd_, false, ends.localAddress, ends.localPort);
    return ends;
}

bool HttpServerConnection::isOpen() const {
    return stage_ != Stage::Closed;
}

bool HttpServerConnection::peerHasClosed() const {
    if (fd_ < 0 || peerClosed_) {
        return true;
    }
    tcp_info info{};
    socklen_t length = sizeof(info);
    return ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
           info.tcpi_state != TCP_ESTABLISHED;
}

bool HttpServerConnection::nothingToRead() const {
    int waiting = 0;
    return fd_ < 0 || (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting == 0);
}

void HttpServerConnection::dropGonePeer() {
    fail(kRemoteClosed);
}

QString HttpServerConnection::errorText() const {
    if (!endReason_.isEmpty()) {
        return endReason_;
    }
    if (tls_ != nullptr && !tls_->errorText().isEmpty()) {
        return tls_->errorText();
    }
    return QStringLiteral("Unknown error");
}

// Up to maxBytes from the socket; empty when it holds nothing now. The client's close is noted.
QByteArray HttpServerConnection::readSocket(qint64 maxBytes) {
    QByteArray bytes;
    if (fd_ < 0 || socketDone_ || maxBytes <= 0) {
        return bytes;
    }
    bytes.resize(qsizetype(std::min(maxBytes, kReadChunk)));
    const ssize_t got = ::recv(fd_, bytes.data(), size_t(bytes.size()), 0);
    if (got > 0) {
        bytes.resize(qsizetype(got));
        return bytes;
    }
    bytes.clear();
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The client has closed its sending side (it may still read the answer), or reset.
        socketDone_ = true;
        peerClosed_ = true;
        readable_->setEnabled(false);
    }
    return bytes;
}

void HttpServerConnection::onReadable() {
    switch (stage_) {
    case Stage::Handshake:
        if (!startHandshake()) {
            return;
        }
        [[fallthrough]];
    case Stage::Head:
        takeHead();
        return;
    case Stage::Body:
        takeBody();
        return;
    case Stage::Lingering:
        discardInput();
        return;
    case Stage::Serving:
    case Stage::Writing:
    case Stage::Closed:
        // Nothing is read now; the notifier comes back when reading does.
        readable_->setEnabled(false);
        return;
    }
}

// The TLS state is made from the client's first bytes; true once the handshake is complete.
bool HttpServerConnection::startHandshake() {
    if (tls_ == nullptr) {
        const QByteArray first = readSocket(kReadChunk);
        if (first.isEmpty()) {
            if (peerClosed_) {
                fail(kRemoteClosed);
            }
            return false;
        }
        tls_ = std::make_unique<TlsServerSession>(tlsContext_);
        tls_->addReceived(first);
    }
    return continueHandshake();
}

bool HttpServerConnection::continueHandshake() {
    for (;;) {
        const TlsServerSession::Result result = tls_->handshake();
        sendTls();
        if (result == TlsServerSession::Result::Done) {
            stage_ = Stage::Head;
            return true;
        }
        if (result != TlsServerSession::Result::NeedMore) {
            fail(result == TlsServerSession::Result::Closed ? kRemoteClosed : QString());
            return false;
        }
        const QByteArray more = readSocket(kReadChunk);
        if (more.isEmpty()) {
            if (peerClosed_) {
                fail(kRemoteClosed);
            }
            return false;
        }
        tls_->addReceived(more);
    }
}

// Up to `wanted` more request bytes into pending_, from what the TLS layer holds and the socket
// has now; false when the connection has failed.
bool HttpServerConnection::receivePlain(qint64 wanted) {
    if (tls_ == nullptr) {
        pending_ += readSocket(wanted);
        return true;
    }
    while (wanted > 0) {
        const qsizetype before = pending_.size();
        const TlsServerSession::Result result = tls_->read(pending_, wanted);
        wanted -= pending_.size() - before;
        if (result == TlsServerSession::Result::Done) {
            continue;
        }
        if (result == TlsServerSession::Result::Closed) {
            // close_notify: nothing more comes; what came is still served when it is whole.
            peerClosed_ = true;
            break;
        }
        if (result == TlsServerSession::Result::Failed) {
            sendTls();
            fail();
            return false;
        }
        const QByteArray more = readSocket(kReadChunk);
        if (more.isEmpty()) {
            break;
        }
        tls_->addReceived(more);
    }
    sendTls();
    return true;
}

// The header block as far as it has come (it is bounded: a few rounds at most).
void HttpServerConnection::takeHead() {
    for (;;) {
        const qsizetype before = pending_.size();
        if (!receivePlain(kReadChunk - pending_.size())) {
            return;
        }
        const bool came = pending_.size() > before;
        const HttpMessage::ReadState state = request_.take(pending_);
        if (state == HttpMessage::ReadState::Head) {
            if (came) {
                continue; // the TLS layer may hold more than the socket shows
            }
            if (peerClosed_) {
                fail(kRemoteClosed);
            }
        } else if (state == HttpMessage::ReadState::Failed &&
                   request_.error != HttpMessage::Error::ContentLengthTooLarge) {
            fail(HttpMessage::errorText(request_.error));
        } else {
            afterHead();
        }
        return;
    }
}

// The server decides from the header block; unless it has answered, the body follows.
void HttpServerConnection::afterHead() {
    stage_ = Stage::Body;
    timer_->stop();
    owner_->headRead(*this, request_);
    if (stage_ != Stage::Body) {
        return;
    }
    if (request_.readState() == HttpMessage::ReadState::Failed) {
        // Refused from the head, yet not answered.
        fail(HttpMessage::errorText(request_.error));
        return;
    }
    if (request_.readState() == HttpMessage::ReadState::Done) {
        serve();
        return;
    }
    admitBody();
}

// The body is read only within the memory for request bodies; otherwise it waits, unread.
void HttpServerConnection::admitBody() {
    if (RequestBodyBudget::instance().reserve(request_.declaredBodyLength())) {
        startBody();
        return;
    }
    waitingForMemory_ = true;
    readable_->setEnabled(false);
    // Queued: a connection that gives its memory back is never in the middle of this one.
    connect(&RequestBodyBudget::instance(), &RequestBodyBudget::givenBack, this,
            &HttpServerConnection::retryAdmission, Qt::QueuedConnection);
    timer_->start(std::max(timing_.waitMs, 0));
}

void HttpServerConnection::retryAdmission() {
    if (stage_ == Stage::Body && waitingForMemory_ &&
        RequestBodyBudget::instance().reserve(request_.declaredBodyLength())) {
        stopWaitingForMemory();
        startBody();
    }
}

void HttpServerConnection::startBody() {
    bodyReserved_ = request_.declaredBodyLength();
    request_.reserveBody();
    timer_->start(std::max(timing_.waitMs, 0));
    readable_->setEnabled(!socketDone_);
    takeBody();
}

void HttpServerConnection::stopWaitingForMemory() {
    waitingForMemory_ = false;
    disconnect(&RequestBodyBudget::instance(), &RequestBodyBudget::givenBack, this,
               &HttpServerConnection::retryAdmission);
}

// What has come of the body; a fast client is read a slice at a time, the rest after the other
// connections' turn.
void HttpServerConnection::takeBody() {
    if (stage_ != Stage::Body || waitingForMemory_) {
        return;
    }
    for (int slice = 0; slice < kChunksPerTurn; ++slice) {
        request_.take(pending_);
        if (request_.readState() == HttpMessage::ReadState::Done) {
            serve();
            return;
        }
        if (!receivePlain(std::min(request_.bodyBytesMissing() - pending_.size(), kReadChunk))) {
            return;
        }
        if (pending_.isEmpty()) {
            if (peerClosed_) {
                fail(kRemoteClosed);
            }
            return;
        }
        // More of the body came: the next wait starts now.
        timer_->start(std::max(timing_.waitMs, 0));
    }
    // The TLS layer may hold more than the socket shows: go on from the event loop.
    QTimer::singleShot(0, this, &HttpServerConnection::takeBody);
}

void HttpServerConnection::serve() {
    stage_ = Stage::Serving;
    timer_->stop();
    readable_->setEnabled(false);
    handlingRequest_ = true;
    owner_->requestRead(*this, request_);
    handlingRequest_ = false;
    releaseBody();
    if (stage_ == Stage::Serving) {
        finish();
    } else if (stage_ == Stage::Closed) {
        deleteLater();
    }
}

void HttpServerConnection::releaseBody() {
    request_.body = QByteArray();
    if (bodyReserved_ > 0) {
        const qint64 reserved = bodyReserved_;
        bodyReserved_ = 0;
        RequestBodyBudget::instance().giveBack(reserved);
    }
}

void HttpServerConnection::answer(const QByteArray& bytes) {
    if (stage_ == Stage::Writing || stage_ == Stage::Lingering || stage_ == Stage::Closed) {
        return;
    }
    if (waitingForMemory_) {
        stopWaitingForMemory();
    }
    stage_ = Stage::Writing;
    readable_->setEnabled(false);
    if (tls_ == nullptr) {
        outgoing_ += bytes;
    } else if (!tls_->write(bytes)) {
        endReason_ = tls_->errorText();
        finish();
        return;
    } else {
        // The answer, then the end of the TLS session after it.
        tls_->shutdown();
        sendTls();
    }
    timer_->start(std::max(timing_.waitMs, 0));
    flushOutgoing();
}

// What the TLS layer has for the client, behind what is still to be written.
void HttpServerConnection::sendTls() {
    if (tls_ != nullptr) {
        outgoing_ += tls_->takeOutgoing();
    }
    if (stage_ != Stage::Writing) {
        flushOutgoing();
    }
}

void HttpServerConnection::flushOutgoing() {
    bool progress = false;
    while (!outgoing_.isEmpty() && fd_ >= 0) {
        const ssize_t sent = ::send(fd_, outgoing_.constData(), size_t(outgoing_.size()), MSG_NOSIGNAL);
        if (sent > 0) {
            outgoing_.remove(0, qsizetype(sent));
            progress = true;
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        // The client has gone: nothing it could read is left to write.
        endReason_ = systemError(errno);
        outgoing_.clear();
        if (stage_ == Stage::Writing) {
            finish();
        }
        return;
    }
    writable_->setEnabled(!outgoing_.isEmpty() && fd_ >= 0);
    if (stage_ != Stage::Writing) {
        return;
    }
    if (outgoing_.isEmpty()) {
        beginLingering();
    } else if (progress) {
        timer_->start(std::max(timing_.waitMs, 0));
    }
}

void HttpServerConnection::onWritable() {
    flushOutgoing();
}

// The answer has gone: no more is sent, and what the client still sends is dropped until it
// closes (closing at once with unread bytes would reset the connection, and the client could
// lose the answer).
void HttpServerConnection::beginLingering() {
    stage_ = Stage::Lingering;
    ::shutdown(fd_, SHUT_WR);
    timer_->start(kLingerMs);
    readable_->setEnabled(!socketDone_);
    discardInput();
}

// A slice at a time; the client's close ends the connection.
void HttpServerConnection::discardInput() {
    for (int slice = 0; slice < kChunksPerTurn && !readSocket(kReadChunk).isEmpty(); ++slice) {
    }
    if (socketDone_) {
        finish();
    }
}

void HttpServerConnection::onTimer() {
    switch (stage_) {
    case Stage::Handshake:
    case Stage::Head:
        fail(kTimedOut);
        return;
    case Stage::Body:
        if (waitingForMemory_) {
            owner_->bodyNotAdmitted(*this, request_);
            if (stage_ != Stage::Body) {
                return;
            }
        }
        fail(kTimedOut);
        return;
    case Stage::Writing:
        endReason_ = kTimedOut;
        owner_->answerNotTaken(*this, outgoing_.size());
        finish();
        return;
    case Stage::Lingering:
        finish();
        return;
    case Stage::Serving:
    case Stage::Closed:
        return;
    }
}

// The connection ends without a request to serve.
void HttpServerConnection::fail(const QString& reason) {
    if (stage_ == Stage::Closed) {
        return;
    }
    if (!reason.isEmpty()) {
        endReason_ = reason;
    }
    const bool handshakeDone = !https_ || stage_ != Stage::Handshake;
    request_.endOfData();
    owner_->requestFailed(*this, request_, handshakeDone);
    finish();
}

void HttpServerConnection::finish() {
    if (stage_ == Stage::Closed) {
        return;
    }
    stage_ = Stage::Closed;
    timer_->stop();
    readable_->setEnabled(false);
    writable_->setEnabled(false);
    if (waitingForMemory_) {
        stopWaitingForMemory();
    }
    releaseBody();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!handlingRequest_) {
        deleteLater();
    }
}
