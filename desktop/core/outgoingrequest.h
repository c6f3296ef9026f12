#pragma once
// One HTTP request of the program's own to a server outside it (the document signer's CRL, OCSP
// and time-stamp fetches, the federated client's requests, the card-status posts, the post
// command, the certificate manager's requests to the partner service), with the bounds of its
// answer:
// - a deadline: the request is abandoned when it passes, and an answer still arriving then is no
//   answer, also when its last bytes were already on their way;
// - a byte cap: a declared length above the cap ends the request before any of its body is read,
//   and so does a body that passes the cap while it arrives. The reply hands on little at a time
//   and it is read at once, so neither holds much more than the cap, however fast the server sends;
// - TLS errors are never ignored: they end the request, logged behind the owner's prefix when one
//   is given;
// - redirects: the owner may decide which are followed (see `setRedirectCheck`).
// Each request started ends in exactly one `finished`, also when its reply goes with the network
// manager before it ends (then as failed); a request given up (`abandon`, a new request,
// destruction) reports nothing. One request at a time.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;
class QUrl;

class OutgoingRequest : public QObject {
    Q_OBJECT

public:
    enum class Outcome { Data, Failed, TlsFailed, TimedOut, TooLarge };
    Q_ENUM(Outcome)

    // What one use allows: how long the request may take (0: no deadline) and the most of the
    // answer's body that is read.
    struct Bounds {
        int deadlineMs = 0;
        qint64 maxBytes = 0;
    };

    // network: the manager that sends (not owned). tlsErrorLog: the text before the list of TLS
    // errors in the log; empty for no log line.
    explicit OutgoingRequest(QNetworkAccessManager* network, QString tlsErrorLog = QString(),
                             QObject* parent = nullptr);
    ~OutgoingRequest() override;

    // Whether a redirect to `target` is followed, asked of the requests started from now on; for a
    // manager whose redirect policy is UserVerifiedRedirectPolicy, which otherwise waits for a
    // decision that never comes. A refused redirect ends the request as failed.
    using RedirectCheck = std::function<bool(const QUrl& target)>;
    void setRedirectCheck(RedirectCheck check) { redirectCheck_ = std::move(check); }

    void get(const QNetworkRequest& request, Bounds bounds);
    void post(const QNetworkRequest& request, const QByteArray& body, Bounds bounds);
    void abandon();

    // Of the request that ended last: its network error (OperationCanceledError when its deadline
    // or its cap ended it, SslHandshakeFailedError for TLS errors) and its HTTP status (0 when
    // none came).
    QNetworkReply::NetworkError error() const { return error_; }
    int httpStatus() const { return httpStatus_; }
    // Why it did not end with data, for the owner's log: the reply's error text, the TLS errors,
    // or the deadline, the cap or the redirect that ended it. Empty after Data.
    QString errorText() const { return errorText_; }

signals:
    // body: what arrived for Data and Failed (an HTTP error status may come with a body); for the
    // other outcomes nothing.
    void finished(OutgoingRequest::Outcome outcome, const QByteArray& body);

private:
    void start(QNetworkReply* reply, Bounds bounds);
    void checkDeclaredLength();
    // Takes what has arrived; false when that ended the request (past the deadline or the cap).
    bool takeArrived();
    void replyFinished();
    void replySslErrors(const QList<QSslError>& errors);
    void replyRedirected(const QUrl& target);
    // The reply was deleted by someone else (the manager deletes its replies when it goes).
    void replyDestroyed();
    void endAtTheDeadline();
    void endPastTheCap();
    // Gives the reply up and reports the outcome.
    void end(Outcome outcome, QNetworkReply::NetworkError error, const QString& text);

    QNetworkAccessManager* network_;
    QString tlsErrorLog_;
    RedirectCheck redirectCheck_;
    // The reply of the running request; null when none runs.
    QNetworkReply* reply_ = nullptr;
    Bounds bounds_;
    QByteArray body_;
    QTimer deadlineTimer_;
    QDeadlineTimer deadline_;
    QNetworkReply::NetworkError error_ = QNetworkReply::NoError;
    QString errorText_;
    int httpStatus_ = 0;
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
