/*
 * Runs one HTTP request at a time and reports its end through `finished`. `get` and `post` give up
 * the running request, then `start` wires the new reply and its deadline. Every ending calls
 * `abandon` before it emits, so a slot may start the next request at once.
 */
#include "signing/networkfetch.h"

#include "core/messagelogger.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

NetworkFetch::NetworkFetch(QString tlsErrorLog, QObject* parent)
    : QObject(parent), tlsErrorLog_(std::move(tlsErrorLog)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        abandon();
        emit finished(Outcome::TimedOut, QByteArray());
    });
}

NetworkFetch::~NetworkFetch() {
    // Replies are children of `network_`, so they are detached before the members are destroyed.
    abandon();
}

void NetworkFetch::get(const QNetworkRequest& request, int deadlineMs) {
    abandon();
    start(network_.get(request), deadlineMs);
}

void NetworkFetch::post(const QNetworkRequest& request, const QByteArray& body, int deadlineMs) {
    abandon();
    start(network_.post(request, body), deadlineMs);
}

void NetworkFetch::start(QNetworkReply* reply, int deadlineMs) {
    reply_ = reply;
    connect(reply, &QNetworkReply::sslErrors, this, &NetworkFetch::replySslErrors);
    connect(reply, &QNetworkReply::finished, this, &NetworkFetch::replyFinished);
    // With 0 no timer runs, because `abandon` has already stopped the previous one.
    if (deadlineMs > 0) {
        deadline_.start(deadlineMs);
    }
}

void NetworkFetch::abandon() {
    deadline_.stop();
    if (reply_ != nullptr) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        // `abort` emits `finished` synchronously, so the reply is disconnected first. Deletion is
        // deferred because this can run inside one of the reply's own signals.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void NetworkFetch::replyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr || reply != reply_) {
        return;
    }
    const bool ok = reply->error() == QNetworkReply::NoError;
    // The body must be read before `abandon` aborts the reply.
    const QByteArray body = ok ? reply->readAll() : QByteArray();
    abandon();
    emit finished(ok ? Outcome::Data : Outcome::Failed, body);
}

void NetworkFetch::replySslErrors(const QList<QSslError>& errors) {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    QStringList texts;
    for (const QSslError& error : errors) {
        texts << error.errorString();
    }
    logs::debug(tlsErrorLog_ + texts.join(QStringLiteral(", ")));
    if (reply != nullptr && reply == reply_) {
        abandon();
        emit finished(Outcome::TlsFailed, QByteArray());
    }
}
