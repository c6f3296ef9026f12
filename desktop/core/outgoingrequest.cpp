#include "core/outgoingrequest.h"

#include "core/messagelogger.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringList>
#include <QVariant>

namespace {

// What the reply may hold unread before it stops taking data from the connection.
constexpr qint64 kReplyReadChunk = 64 * 1024;

} // namespace

OutgoingRequest::OutgoingRequest(QNetworkAccessManager* network, QString tlsErrorLog, QObject* parent)
    : QObject(parent), network_(network), tlsErrorLog_(std::move(tlsErrorLog)) {
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&deadlineTimer_, &QTimer::timeout, this,
            [this] { end(Outcome::TimedOut, QNetworkReply::OperationCanceledError); });
}

OutgoingRequest::~OutgoingRequest() {
    abandon();
}

void OutgoingRequest::get(const QNetworkRequest& request, Bounds bounds) {
    abandon();
    start(network_->get(request), bounds);
}

void OutgoingRequest::post(const QNetworkRequest& request, const QByteArray& body, Bounds bounds) {
    abandon();
    start(network_->post(request, body), bounds);
}

void OutgoingRequest::start(QNetworkReply* reply, Bounds bounds) {
    reply_ = reply;
    maxBytes_ = bounds.maxBytes;
    body_.clear();
    error_ = QNetworkReply::NoError;
    httpStatus_ = 0;
    deadline_ = bounds.deadlineMs > 0 ? QDeadlineTimer(bounds.deadlineMs, Qt::PreciseTimer)
                                      : QDeadlineTimer(QDeadlineTimer::Forever);
    // The transfer starts from the event loop after the request was sent and learns the limit only
    // once it has started: it is given again from there.
    reply->setReadBufferSize(kReplyReadChunk);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(kReplyReadChunk); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &OutgoingRequest::checkDeclaredLength);
    connect(reply, &QNetworkReply::readyRead, this, [this] { takeArrived(); });
    connect(reply, &QNetworkReply::finished, this, &OutgoingRequest::replyFinished);
    connect(reply, &QNetworkReply::sslErrors, this, &OutgoingRequest::replySslErrors);
    connect(reply, &QObject::destroyed, this, &OutgoingRequest::replyDestroyed);
    if (bounds.deadlineMs > 0) {
        deadlineTimer_.start(bounds.deadlineMs);
    }
}

void OutgoingRequest::abandon() {
    deadlineTimer_.stop();
    if (reply_ != nullptr) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void OutgoingRequest::checkDeclaredLength() {
    if (reply_ == nullptr) {
        return;
    }
    const QVariant declared = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() > maxBytes_) {
        end(Outcome::TooLarge, QNetworkReply::OperationCanceledError);
    }
}

bool OutgoingRequest::takeArrived() {
    if (reply_ == nullptr) {
        return false;
    }
    if (deadline_.hasExpired()) {
        end(Outcome::TimedOut, QNetworkReply::OperationCanceledError);
        return false;
    }
    const QByteArray chunk = reply_->readAll();
    if (body_.size() + chunk.size() > maxBytes_) {
        end(Outcome::TooLarge, QNetworkReply::OperationCanceledError);
        return false;
    }
    body_ += chunk;
    return true;
}

void OutgoingRequest::replyFinished() {
    // What is still unread belongs to the body; reading it may end the request, and the owner may
    // have started its next one from that end.
    if (!takeArrived()) {
        return;
    }
    const QNetworkReply::NetworkError error = reply_->error();
    end(error == QNetworkReply::NoError ? Outcome::Data : Outcome::Failed, error);
}

void OutgoingRequest::replySslErrors(const QList<QSslError>& errors) {
    if (!tlsErrorLog_.isEmpty()) {
        QStringList texts;
        for (const QSslError& error : errors) {
            texts << error.errorString();
        }
        logs::debug(tlsErrorLog_ + texts.join(QStringLiteral(", ")));
    }
    end(Outcome::TlsFailed, QNetworkReply::SslHandshakeFailedError);
}

void OutgoingRequest::replyDestroyed() {
    // Only the QObject is left of the reply: nothing of it is read.
    reply_ = nullptr;
    deadlineTimer_.stop();
    error_ = QNetworkReply::OperationCanceledError;
    httpStatus_ = 0;
    body_.clear();
    emit finished(Outcome::Failed, QByteArray());
}

void OutgoingRequest::end(Outcome outcome, QNetworkReply::NetworkError error) {
    if (reply_ == nullptr) {
        return;
    }
    error_ = error;
    httpStatus_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = outcome == Outcome::Data || outcome == Outcome::Failed ? body_ : QByteArray();
    body_.clear();
    abandon();
    emit finished(outcome, body);
}
