/*
 * Carries one network request at a time from its start to a single finished signal. get() and
 * post() drop a running request and let start() wire up the new reply; arriving data then passes
 * through takeArrived(), which enforces the deadline and the cap. Other endings meet in end(),
 * which records the result, gives the reply up and only then emits, so the owner may start its
 * next request from the slot. A reply deleted from outside is reported by replyDestroyed()
 * instead.
 */
#include "core/outgoingrequest.h"

#include "core/messagelogger.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>
#include <QVariant>

namespace {

// What the reply may hold unread before it stops taking data from the connection.
constexpr qint64 kReplyReadChunk = 64 * 1024;

} // namespace

OutgoingRequest::OutgoingRequest(QNetworkAccessManager* network, QString tlsErrorLog, QObject* parent)
    : QObject(parent), network_(network), tlsErrorLog_(std::move(tlsErrorLog)) {
    // Ends a request that hears nothing more. Data handled after the deadline but before this
    // timer gets its turn is caught by deadline_ in takeArrived().
    deadlineTimer_.setSingleShot(true);
    deadlineTimer_.setTimerType(Qt::PreciseTimer);
    connect(&deadlineTimer_, &QTimer::timeout, this, [this] { endAtTheDeadline(); });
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
    bounds_ = bounds;
    body_.clear();
    error_ = QNetworkReply::NoError;
    errorText_.clear();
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
    // Without a check, redirects are left to the manager's policy.
    if (redirectCheck_) {
        connect(reply, &QNetworkReply::redirected, this, &OutgoingRequest::replyRedirected);
    }
    if (bounds.deadlineMs > 0) {
        deadlineTimer_.start(bounds.deadlineMs);
    }
}

void OutgoingRequest::abandon() {
    deadlineTimer_.stop();
    if (reply_ != nullptr) {
        QNetworkReply* reply = reply_;
        // Cleared and disconnected before abort(), which emits finished at once and would come
        // back as a result. deleteLater() is needed because this may run inside a signal of the
        // reply.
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
    // A missing length is no objection, as takeArrived() still counts the bytes. With a cap of
    // 1000, a declared 1000 passes and 1001 ends the request.
    const QVariant declared = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() > bounds_.maxBytes) {
        endPastTheCap();
    }
}

bool OutgoingRequest::takeArrived() {
    if (reply_ == nullptr) {
        return false;
    }
    if (deadline_.hasExpired()) {
        endAtTheDeadline();
        return false;
    }
    const QByteArray chunk = reply_->readAll();
    // Counted before appending, so body_ never grows past the cap: with 900 of 1000 bytes held, a
    // chunk of 100 is kept and one of 101 ends the request.
    if (body_.size() + chunk.size() > bounds_.maxBytes) {
        endPastTheCap();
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
    if (error == QNetworkReply::NoError) {
        end(Outcome::Data, error, QString());
    } else {
        end(Outcome::Failed, error, reply_->errorString());
    }
}

void OutgoingRequest::replySslErrors(const QList<QSslError>& errors) {
    QStringList texts;
    for (const QSslError& error : errors) {
        texts << error.errorString();
    }
    const QString text = texts.join(QStringLiteral(", "));
    if (!tlsErrorLog_.isEmpty()) {
        logs::debug(tlsErrorLog_ + text);
    }
    end(Outcome::TlsFailed, QNetworkReply::SslHandshakeFailedError, text);
}

void OutgoingRequest::replyRedirected(const QUrl& target) {
    if (redirectCheck_(target)) {
        // The reply waits for this signal before it follows the redirect, so it has to be emitted
        // on the reply itself.
        emit reply_->redirectAllowed();
        return;
    }
    end(Outcome::Failed, QNetworkReply::OperationCanceledError,
        QStringLiteral("Redirect to %1 refused").arg(target.toString()));
}

// end() would read and abort the reply, so the result is set here. Replies given up by abandon()
// are disconnected and do not get here.
void OutgoingRequest::replyDestroyed() {
    // Only the QObject is left of the reply: nothing of it is read.
    reply_ = nullptr;
    deadlineTimer_.stop();
    error_ = QNetworkReply::OperationCanceledError;
    errorText_ = QStringLiteral("The request was dropped with its network manager");
    httpStatus_ = 0;
    body_.clear();
    emit finished(Outcome::Failed, QByteArray());
}

void OutgoingRequest::endAtTheDeadline() {
    end(Outcome::TimedOut, QNetworkReply::OperationCanceledError,
        QStringLiteral("No answer within %1 ms").arg(bounds_.deadlineMs));
}

void OutgoingRequest::endPastTheCap() {
    end(Outcome::TooLarge, QNetworkReply::OperationCanceledError,
        QStringLiteral("The answer is larger than %1 bytes").arg(bounds_.maxBytes));
}

void OutgoingRequest::end(Outcome outcome, QNetworkReply::NetworkError error, const QString& text) {
    // A second ending of the same request finds no reply and reports nothing.
    if (reply_ == nullptr) {
        return;
    }
    error_ = error;
    errorText_ = text;
    // Read while the reply is still held, since abandon() clears the pointer. The body is copied
    // out because the slot may start a new request, which clears body_.
    httpStatus_ = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = outcome == Outcome::Data || outcome == Outcome::Failed ? body_ : QByteArray();
    body_.clear();
    abandon();
    emit finished(outcome, body);
}
