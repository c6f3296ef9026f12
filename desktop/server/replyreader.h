#pragma once
// Reads a network reply's answer as it arrives, up to a bound: a declared length above the bound
// ends the reply before any of its body is read, and so does a body that passes the bound while
// it arrives (the reply then finishes aborted and `tooLarge` says why). The reply hands on little
// at a time and the reader takes it at once, so neither holds much more than the bound, however
// fast the server sends. Created as the reply's child right after the request is sent.

#include <QByteArray>
#include <QObject>

class QNetworkReply;

class ReplyReader : public QObject {
    Q_OBJECT

public:
    ReplyReader(QNetworkReply* reply, qint64 maxBytes);

    // What has arrived; the whole answer once the reply has finished, empty when it was too large.
    const QByteArray& body() const { return body_; }
    bool tooLarge() const { return tooLarge_; }

    // The reader of a reply, null when it has none.
    static ReplyReader* of(const QNetworkReply* reply);

private:
    void checkDeclaredLength();
    void readArrived();
    void refuse();

    QNetworkReply* reply_;
    qint64 maxBytes_;
    QByteArray body_;
    bool tooLarge_ = false;
};
