/*
 * Sends an empty HTTPS POST to one port, waits in a local event loop until the reply finishes or
 * the timer fires, then logs the outcome and puts it into the promise as a bool. The call blocks
 * its thread for about the timeout at most.
 */
#include "dialogs/selfconnectiontester.h"

#include "core/messagelogger.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

SelfConnectionTester::SelfConnectionTester(const QString& serviceHostName, QObject* parent)
    : QObject(parent), serviceHostName_(serviceHostName) {}

void SelfConnectionTester::testPort(QPromise<bool>& promise, int timeout, int port) {
    // A network manager must be used in the thread it lives in, so each call creates its own
    // instead of sharing a member.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(serviceHostName_);
    url.setPort(port);
    url.setPath(QStringLiteral("/ping"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = manager->post(request, QByteArray());

    // A reply that has already finished would not emit finished again, and the loop would then
    // idle until the timer fired.
    if (reply->isRunning()) {
        // The reply's time-out: aborts a reply still running when the timer fires.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Aborting ends the reply with an error, so a silent port leaves the result false.
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop, reply] {
            if (reply->isRunning()) {
                reply->abort();
            }
            loop.quit();
        });
        timer.start(timeout);
        loop.exec();
        timer.stop();
    }

    QString status;
    QString detail;
    bool result = false;
    if (!reply->isFinished()) {
        status = QStringLiteral("timed out");
        reply->abort();
    } else if (reply->error() == QNetworkReply::SslHandshakeFailedError ||
               reply->error() == QNetworkReply::NoError) {
        // An HTTP error status such as 404 sets a different reply error and so does not get here.
        if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
            MessageLogger::instance()->log(QStringLiteral("Internal SSL error when testing HTTPS connection"),
                                           MessageLogger::Debug);
        }
        status = QStringLiteral("succeeded");
        result = true;
        QString body = QString::fromUtf8(reply->readAll());
        body.remove(u'\n');
        body.remove(u' ');
        detail = QStringLiteral("Response: ") + body;
    } else {
        status = QStringLiteral("failed");
        detail = QStringLiteral("Error: ") + reply->errorString();
    }
    MessageLogger::instance()->log(
        QStringLiteral("Connecting to Velmora ID port %1 %2.%3").arg(port).arg(status, detail),
        MessageLogger::Information);
    // The loop has ended, so no reply signal is being handled and a direct delete is fine; the
    // manager goes afterwards.
    delete reply;
    if (!promise.isCanceled()) {
        promise.addResult(result);
    }
}
