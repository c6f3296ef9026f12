#pragma once
// One HTTP request of the document signer (a CRL, an OCSP answer, a time stamp) with its
// deadline. Each request started ends in exactly one `finished`: with the body of a reply that
// came without a network, HTTP or TLS error, or with the way it failed. TLS errors are never
// ignored: they end the request, logged behind the owner's prefix. A request given up
// (`abandon`, a new request, destruction) reports nothing.

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>

class QNetworkReply;
class QNetworkRequest;

class NetworkFetch : public QObject {
    Q_OBJECT

public:
    enum class Outcome { Data, Failed, TlsFailed, TimedOut };
    Q_ENUM(Outcome)

    // tlsErrorLog: the text before the list of TLS errors in the log.
    explicit NetworkFetch(QString tlsErrorLog, QObject* parent = nullptr);
    ~NetworkFetch() override;

    // deadlineMs: how long the request may take; 0 for no deadline.
    void get(const QNetworkRequest& request, int deadlineMs);
    void post(const QNetworkRequest& request, const QByteArray& body, int deadlineMs);
    void abandon();

signals:
    void finished(NetworkFetch::Outcome outcome, const QByteArray& body);

private:
    void start(QNetworkReply* reply, int deadlineMs);
    void replyFinished();
    void replySslErrors(const QList<QSslError>& errors);

    QString tlsErrorLog_;
    QNetworkAccessManager network_;
    QNetworkReply* reply_ = nullptr;
    QTimer deadline_;
};

// Runs the loop from `start` until `signal` of `sender` comes, also when it comes inside `start`.
template <typename Sender, typename Signal, typename Start>
void runUntil(QEventLoop& loop, const Sender* sender, Signal signal, Start start) {
    bool done = false;
    const QMetaObject::Connection connection = QObject::connect(sender, signal, &loop, [&done, &loop] {
        done = true;
        loop.quit();
    });
    start();
    if (!done) {
        loop.exec();
    }
    QObject::disconnect(connection);
}
