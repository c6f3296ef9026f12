#include "server/replyreader.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

namespace {

// What the reply may hold unread before it stops taking data from the connection.
constexpr qint64 kReplyReadChunk = 64 * 1024;

} // namespace

ReplyReader::ReplyReader(QNetworkReply* reply, qint64 maxBytes)
    : QObject(reply), reply_(reply), maxBytes_(maxBytes) {
    // The transfer starts from the event loop after the request was sent and learns the limit only
    // once it has started: it is given again from there.
    reply->setReadBufferSize(kReplyReadChunk);
    QMetaObject::invokeMethod(
        this, [this] { reply_->setReadBufferSize(kReplyReadChunk); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyReader::checkDeclaredLength);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyReader::readArrived);
    // Before anyone else's handler of the end: what is still unread belongs to the body.
    connect(reply, &QNetworkReply::finished, this, &ReplyReader::readArrived);
}

ReplyReader* ReplyReader::of(const QNetworkReply* reply) {
    return reply->findChild<ReplyReader*>(QString(), Qt::FindDirectChildrenOnly);
}

void ReplyReader::checkDeclaredLength() {
    const QVariant declared = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() > maxBytes_) {
        refuse();
    }
}

void ReplyReader::readArrived() {
    if (tooLarge_) {
        return;
    }
    const QByteArray chunk = reply_->readAll();
    if (body_.size() + chunk.size() > maxBytes_) {
        refuse();
        return;
    }
    body_ += chunk;
}

void ReplyReader::refuse() {
    tooLarge_ = true;
    body_.clear();
    if (reply_->isRunning()) {
        reply_->abort();
    }
}
