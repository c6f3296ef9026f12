// What the program's own outgoing requests accept of their answers, against local servers over
// real sockets: card-status posts follow no redirect.

#include "server/smartcardobserver.h"
#include "support/qtprinters.h"
#include "support/testenvironment.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QUrl>

namespace outgoingreplies_test {

// A local receiver (postreceiver.py), plain HTTP or HTTPS with the test PKI's server certificate.
class Receiver {
public:
    explicit Receiver(bool tls = false) : log_(testenv::freshFolder("receiver") + "/requests.jsonl") {
        QStringList arguments{log_};
        if (tls) {
            const QString pki = servertest::testPki();
            arguments << pki + "/server.pem" << pki + "/server.key";
        }
        process_ = std::make_unique<servertest::PythonProcess>("postreceiver.py", arguments);
        base_ = QStringLiteral("%1://%2:%3")
                    .arg(tls ? "https" : "http", tls ? "localhost" : "127.0.0.1", process_->readyLine());
    }
    QString base() const { return base_; }
    QList<QJsonObject> requests() const { return servertest::jsonLines(log_); }

private:
    QString log_;
    std::unique_ptr<servertest::PythonProcess> process_;
    QString base_;
};

SmartCardObserver::NotificationInfo subscription(const QString& address) {
    SmartCardObserver::NotificationInfo info;
    info.regNumber = QStringLiteral("010101-123N");
    info.id = QStringLiteral("n-1");
    info.address = address;
    info.EndOfLife = QDateTime::currentDateTime().addSecs(600);
    info.isPresent = false;
    return info;
}

// Posts the card status once and waits until its answer has been handled; the log's "End:" line.
QString postStatus(SmartCardObserver& observer, const QString& address) {
    const servertest::LogTail log;
    observer.postCardStatus(subscription(address));
    static const QRegularExpression endLine(QStringLiteral("End: (true|false)"));
    QString end;
    EXPECT_TRUE(servertest::waitFor([&] {
        const QRegularExpressionMatch match = endLine.match(log.text());
        end = match.captured(1);
        return match.hasMatch();
    })) << log.text().toStdString();
    return end;
}

TEST(NotificationPosts, FollowNoRedirect) {
    servertest::trustTestCa();
    Receiver plain;
    Receiver tls(true);
    // 0.0.0.0 is no loopback address, so a callback may not name it, yet here it reaches the local
    // receiver: a followed redirect would show there.
    const QString refused = QStringLiteral("http://0.0.0.0:%1/receive").arg(QUrl(plain.base()).port());
    struct Case {
        const char* name;
        QString address;
    };
    const Case cases[] = {
        {"loopback http to a refused plain http address", plain.base() + "/redirect/0.0.0.0"},
        {"https to a refused plain http address",
         tls.base() + "/goto?" + QString::fromLatin1(QUrl::toPercentEncoding(refused))},
        {"https to another https address",
         tls.base() + "/goto?" + QString::fromLatin1(QUrl::toPercentEncoding(tls.base() + "/receive"))},
    };
    SmartCardObserver observer(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = plain.requests().size() + tls.requests().size();
        EXPECT_EQ(postStatus(observer, c.address), QString("false"));
        servertest::settle(300);
        // Only the post to the callback itself; the holder's number went nowhere else.
        EXPECT_EQ(plain.requests().size() + tls.requests().size(), before + 1);
    }
}

} // namespace outgoingreplies_test
