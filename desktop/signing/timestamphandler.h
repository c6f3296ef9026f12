#pragma once
// RFC 3161 time-stamp client for the document signer: posts a time-stamp request for a hash to
// the configured authority and keeps the token of an accepted answer until the signer takes it.
// The handler works on the event loop of the main thread; every exchange ends with
// timeStampReady, with or without a token. The signer does the waiting.
//
// An answer is accepted only when its status is granted, its imprint is the hash (and algorithm)
// that was sent, and the token's signature verifies with the certificate it carries. An answer
// that belongs to an earlier request is dropped without a signal.

#include "SCSInterface/opensslptr.h"
#include "core/outgoingrequest.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class TimeStampHandler : public QObject {
    Q_OBJECT

public:
    // The most of an authority's answer that is read: a token that could not fit the signature's
    // reserved space is not worth more.
    static constexpr qint64 kMaxAnswerBytes = 16 * 1024;

    explicit TimeStampHandler(const QString& url, QObject* parent = nullptr);
    ~TimeStampHandler() override;

    void setUrl(const QString& url);
    const QString& url() const { return url_; }
    // How long an exchange may take before it ends without a token; 0 (the default) for no limit.
    void setDeadline(int milliseconds) { deadlineMs_ = milliseconds; }

    // The DER TimeStampReq: version 1, the imprint (algorithm with NULL parameters and the hash),
    // no policy, no nonce, certReq TRUE. Empty on failure. hashNid is an OpenSSL NID.
    static QByteArray createRequest(const QByteArray& hash, int hashNid);

    // Posts a request for the hash. An earlier exchange still running is abandoned and a token
    // left untaken is discarded.
    void sendRequest(const QByteArray& hash, int hashNid);

    // Abandons the exchange in flight (the caller stopped waiting): its answer is never kept.
    void abandon();

    // The kept token, handed over to the caller; null when there is none.
    scs::Pkcs7Ptr takeResponse();

signals:
    void timeStampReady();

public slots:
    // The end of the exchange in flight.
    void readyRead(OutgoingRequest::Outcome outcome, const QByteArray& body);

private:
    // Decides over the answer body; the token when it is accepted.
    scs::Pkcs7Ptr acceptAnswer(const QByteArray& body) const;

    QString url_;
    int deadlineMs_ = 0;
    QNetworkAccessManager network_;
    OutgoingRequest fetch_;
    scs::Pkcs7Ptr token_;
    QByteArray sentHash_;
    int sentNid_ = 0;
};
