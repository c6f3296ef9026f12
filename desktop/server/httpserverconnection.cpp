#include "server/httpserverconnection.h"

#include "core/messagelogger.h"
#include "server/httpservertls.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

HttpServerConnection::HttpServerConnection(qintptr socketDescriptor, Owner* owner, bool https,
                                           const std::shared_ptr<TlsServerContext>& tls, int deadlineMs,
                                           QObject* parent)
    : QObject(parent), owner_(owner), socket_(new QTcpSocket(this)), deadline_(new QTimer(this)),
      deadlineMs_(std::max(deadlineMs, 0)), stage_(https ? Stage::Handshake : Stage::Head) {
    request_.startReading(true);
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, &HttpServerConnection::onDeadline);
    socket_->setReadBufferSize(kReadBufferSize);
    connect(socket_, &QIODevice::readyRead, this, &HttpServerConnection::onReadyRead);
    connect(socket_, &QIODevice::bytesWritten, this, &HttpServerConnection::onBytesWritten);
    connect(socket_, &QAbstractSocket::disconnected, this, &HttpServerConnection::onDisconnected);
    deadline_->start(deadlineMs_);
    if (!socket_->setSocketDescriptor(socketDescriptor)) {
        endReason_ = socket_->errorString();
        finish();
        return;
    }
    // The answer goes out at once, not held back until the client has acknowledged what the
    // handshake sent last.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (https && tls == nullptr) {
        endReason_ = QStringLiteral("the server has no certificate");
        fail();
        return;
    }
    if (https) {
        tlsContext_ = tls;
    }
}

HttpServerConnection::~HttpServerConnection() = default;

bool HttpServerConnection::isOpen() const {
    return stage_ != Stage::Closed && socket_->state() == QAbstractSocket::ConnectedState;
}

QString HttpServerConnection::errorText() const {
    if (!endReason_.isEmpty()) {
        return endReason_;
    }
    if (tls_ != nullptr && !tls_->errorText().isEmpty()) {
        return tls_->errorText();
    }
    return socket_->errorString();
}

void HttpServerConnection::onReadyRead() {
    if (stage_ == Stage::Lingering) {
        discardInput();
        return;
    }
    if (stage_ == Stage::Handshake && !continueHandshake()) {
        return;
    }
    if (stage_ == Stage::Head && receivePlain(kReadBufferSize - pending_.size())) {
        takeHeadLines();
    }
    if (stage_ == Stage::Body && receivePlain(request_.bodyBytesMissing() - pending_.size())) {
        takeBody();
    }
}

// Runs the handshake as far as the received bytes go; true once it is complete.
bool HttpServerConnection::continueHandshake() {
    if (tls_ == nullptr) {
        tls_ = std::make_unique<TlsServerSession>(tlsContext_);
    }
    for (;;) {
        const TlsServerSession::Result result = tls_->handshake();
        socket_->write(tls_->takeOutgoing());
        if (result == TlsServerSession::Result::Done) {
            stage_ = Stage::Head;
            return true;
        }
        if (result != TlsServerSession::Result::NeedMore) {
            if (result == TlsServerSession::Result::Closed) {
                endReason_ = QStringLiteral("the client ended the handshake");
            }
            fail();
            return false;
        }
        if (socket_->bytesAvailable() <= 0) {
            return false;
        }
        tls_->addReceived(socket_->read(kReadBufferSize));
    }
}

// Up to `wanted` more bytes of the request into pending_; false when the connection has failed.
bool HttpServerConnection::receivePlain(qint64 wanted) {
    if (tlsContext_ == nullptr) {
        if (wanted > 0) {
            pending_ += socket_->read(std::min(wanted, socket_->bytesAvailable()));
        }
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
            peerClosed_ = true;
            break;
        }
        if (result == TlsServerSession::Result::Failed) {
            fail();
            return false;
        }
        if (socket_->bytesAvailable() <= 0) {
            break;
        }
        tls_->addReceived(socket_->read(kReadBufferSize));
    }
    socket_->write(tls_->takeOutgoing());
    return true;
}

void HttpServerConnection::takeHeadLines() {
    const HttpMessage::ReadState state = request_.take(pending_);
    if (state == HttpMessage::ReadState::Head) {
        if (peerClosed_) {
            fail();
        }
    } else if (state == HttpMessage::ReadState::Failed &&
               request_.error != HttpMessage::Error::ContentLengthTooLarge) {
        fail();
    } else {
        afterHead();
    }
}

// The server decides from the header block; unless it has answered, the body follows.
void HttpServerConnection::afterHead() {
    stage_ = Stage::Body;
    owner_->headRead(*this, request_);
    if (stage_ != Stage::Body) {
        return;
    }
    if (request_.readState() == HttpMessage::ReadState::Failed) {
        // Refused from the head, yet not answered.
        fail();
        return;
    }
    takeBody();
}

void HttpServerConnection::takeBody() {
    request_.take(pending_);
    if (request_.readState() == HttpMessage::ReadState::Done) {
        serve();
    } else if (peerClosed_) {
        fail();
    }
}

void HttpServerConnection::serve() {
    stage_ = Stage::Serving;
    deadline_->stop();
    handlingRequest_ = true;
    owner_->requestRead(*this, request_);
    handlingRequest_ = false;
    if (stage_ == Stage::Serving) {
        finish();
    } else if (stage_ == Stage::Closed) {
        deleteLater();
    }
}

void HttpServerConnection::answer(const QByteArray& bytes) {
    if (stage_ == Stage::Writing || stage_ == Stage::Lingering || stage_ == Stage::Closed) {
        return;
    }
    if (!isOpen()) {
        finish();
        return;
    }
    stage_ = Stage::Writing;
    deadline_->start(deadlineMs_);
    send(bytes);
    if (stage_ == Stage::Writing && socket_->bytesToWrite() == 0) {
        beginLingering();
    }
}

// The answer, and for TLS the end of the session after it.
void HttpServerConnection::send(const QByteArray& bytes) {
    if (tlsContext_ == nullptr) {
        socket_->write(bytes);
        return;
    }
    if (!tls_->write(bytes)) {
        endReason_ = tls_->errorText();
        finish();
        return;
    }
    tls_->shutdown();
    socket_->write(tls_->takeOutgoing());
}

void HttpServerConnection::onBytesWritten() {
    if (stage_ == Stage::Writing && socket_->bytesToWrite() == 0) {
        beginLingering();
    }
}

// The answer has gone: no more is sent, and what the client still sends is dropped until it
// closes (closing at once with unread bytes would reset the connection, and the client could
// lose the answer).
void HttpServerConnection::beginLingering() {
    stage_ = Stage::Lingering;
    ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
    deadline_->start(kLingerMs);
    discardInput();
}

void HttpServerConnection::discardInput() {
    while (socket_->bytesAvailable() > 0) {
        socket_->read(kReadBufferSize);
    }
    if (peerClosed_ || socket_->state() != QAbstractSocket::ConnectedState) {
        finish();
    }
}

void HttpServerConnection::onDisconnected() {
    peerClosed_ = true;
    switch (stage_) {
    case Stage::Handshake:
    case Stage::Head:
    case Stage::Body:
        // What arrived before the close is still read.
        onReadyRead();
        if (stage_ == Stage::Handshake || stage_ == Stage::Head || stage_ == Stage::Body) {
            fail();
        }
        break;
    case Stage::Writing:
    case Stage::Lingering:
        finish();
        break;
    case Stage::Serving:
    case Stage::Closed:
        break;
    }
}

void HttpServerConnection::onDeadline() {
    switch (stage_) {
    case Stage::Handshake:
    case Stage::Head:
    case Stage::Body:
        endReason_ = QStringLiteral("the request was not complete within %1 ms").arg(deadlineMs_);
        fail();
        break;
    case Stage::Writing:
        endReason_ = QStringLiteral("the answer was not taken within %1 ms (%2 bytes left)")
                         .arg(deadlineMs_)
                         .arg(socket_->bytesToWrite());
        finish();
        break;
    case Stage::Lingering:
        finish();
        break;
    case Stage::Serving:
    case Stage::Closed:
        break;
    }
}

// The connection ends without a request to serve.
void HttpServerConnection::fail() {
    if (stage_ == Stage::Closed) {
        return;
    }
    const bool handshakeDone = tlsContext_ == nullptr || stage_ != Stage::Handshake;
    request_.endOfData();
    owner_->requestFailed(*this, request_, handshakeDone);
    finish();
}

void HttpServerConnection::finish() {
    if (stage_ == Stage::Closed) {
        return;
    }
    stage_ = Stage::Closed;
    deadline_->stop();
    socket_->abort();
    if (!handlingRequest_) {
        deleteLater();
    }
}

void keepAcceptingAfterErrors(QTcpServer* server) {
    constexpr int kAcceptAgainMs = 200;
    QObject::connect(server, &QTcpServer::acceptError, server, [server](QAbstractSocket::SocketError) {
        logs::log(QStringLiteral("Accepting a connection on port %1 failed: %2; accepting again shortly")
                      .arg(server->serverPort())
                      .arg(server->errorString()),
                  MessageLogger::Warning);
        QTimer::singleShot(kAcceptAgainMs, server, [server] { server->resumeAccepting(); });
    });
}
