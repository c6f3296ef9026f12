#include "server/replysizelimit.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

namespace {

constexpr char kTooLarge[] = "velmoraReplyTooLarge";

} // namespace

void limitReplySize(QNetworkReply* reply, qint64 maxBytes) {
    // The reply hands on no more than this while nothing reads it, so the checks below see the
    // bound passed before much more has come in.
    reply->setReadBufferSize(maxBytes + 1);
    const auto check = [reply, maxBytes] {
        if (!reply->isRunning()) {
            return;
        }
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((declared.isValid() && declared.toLongLong() > maxBytes) || reply->bytesAvailable() > maxBytes) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
}

bool replyTooLarge(const QNetworkReply* reply) {
    return reply->property(kTooLarge).toBool();
}
