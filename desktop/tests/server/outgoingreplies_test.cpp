// What the program's own outgoing requests accept of their answers, against local servers over
// real sockets: card-status posts follow no redirect, the federated client's, the card-status
// callbacks' and the post command's answers are bounded while they arrive, not after they were
// kept whole, and a post command's answer still arriving when its time is up is no answer.

#include "server/commandparameters.h"
#include "server/federatedclient.h"
#include "server/httpmanager.h"
#include "server/smartcardobserver.h"
#include "support/qtprinters.h"
#include "support/residentmemory.h"
#include "support/testenvironment.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <iostream>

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

FederatedResult parametersFrom(const QString& server, const QString& path) {
    const CommandParameters parameters = CommandParameters::parseLoginJson(
        {{"LoginServer", server}, {"LoginServerEventID", "e-1"}, {"LoginServerInitializationCommand", path}},
        true);
    FederatedClient client(parameters, 44304);
    return client.getLoginParameters();
}

// An answer at the cap is read; one byte more is refused, whether its length is declared or it
// simply goes on.
TEST(ReplyCaps, AnAnswerPastTheCapIsRefused) {
    Receiver receiver;
    constexpr qint64 kFederatedCap = FederatedClient::kMaxAnswerSize;
    constexpr qint64 kCallbackCap = SmartCardObserver::kMaxReplySize;
    SmartCardObserver observer(nullptr);
    for (const char* query : {"", "?stream"}) {
        for (const qint64 extra : {0, 1}) {
            SCOPED_TRACE(std::string(query) + (extra ? " past the cap" : " at the cap"));
            const FederatedResult federated = parametersFrom(
                receiver.base() + query, QStringLiteral("/json/%1").arg(kFederatedCap + extra));
            EXPECT_EQ(federated.errorCode, extra ? 1191 : 0);
            EXPECT_EQ(postStatus(observer, receiver.base() +
                                               QStringLiteral("/json/%1").arg(kCallbackCap + extra) + query),
                      QString(extra ? "false" : "true"));
        }
    }
}

// 128 MiB answers: what the program holds while it refuses them stays far below their size.
TEST(ReplyCaps, AnOversizedAnswerIsNotKept) {
    Receiver receiver;
    constexpr qint64 kAnswer = 128 << 20;
    constexpr qint64 kAllowedGrowth = 32 << 20;
    SmartCardObserver observer(nullptr);
    // Whatever the first request allocates once (the network manager's thread, TLS, ...) is not
    // counted.
    parametersFrom(receiver.base(), "/json/10");
    postStatus(observer, receiver.base() + "/json/10");
    for (const char* query : {"", "?stream"}) {
        SCOPED_TRACE(query);
        ASSERT_TRUE(testenv::resetPeakResident());
        const qint64 before = testenv::peakResident();
        EXPECT_EQ(parametersFrom(receiver.base() + query, QStringLiteral("/json/%1").arg(kAnswer)).errorCode,
                  1191);
        const qint64 federated = testenv::peakResident() - before;
        ASSERT_TRUE(testenv::resetPeakResident());
        const qint64 between = testenv::peakResident();
        EXPECT_EQ(postStatus(observer, receiver.base() + QStringLiteral("/json/%1").arg(kAnswer) + query),
                  QString("false"));
        const qint64 callback = testenv::peakResident() - between;
        std::cout << "peak growth for a 128 MiB answer" << query << ": federated client " << (federated >> 10)
                  << " KiB, card-status callback " << (callback >> 10) << " KiB\n";
        EXPECT_LT(federated, kAllowedGrowth);
        EXPECT_LT(callback, kAllowedGrowth);
    }
}

// The post command never reads its answer, yet holds it: at the cap the post is sent, one byte
// more makes it a failed one, whether the length is declared or the answer simply goes on.
TEST(ReplyCaps, ThePostCommandsAnswerIsBounded) {
    Receiver receiver;
    constexpr qint64 kCap = HTTPManager::kMaxAnswerSize;
    for (const char* form : {"", "/stream"}) {
        for (const qint64 extra : {0, 1}) {
            SCOPED_TRACE(std::string(*form ? "streamed" : "declared") +
                         (extra ? " past the cap" : " at the cap"));
            const servertest::LogTail log;
            HTTPManager manager;
            const QString command =
                receiver.base() + QStringLiteral("/json/%1%2?a=1").arg(kCap + extra).arg(form);
            EXPECT_EQ(manager.sendPostCommand(1, command), extra ? HTTPManager::Failed : HTTPManager::Sent)
                << log.text().toStdString();
            // A failure that says why: the cap.
            const QRegularExpression failure(QStringLiteral("Failed to send POST: [^\n]*\\b%1\\b").arg(kCap));
            EXPECT_EQ(failure.match(log.text()).hasMatch(), extra == 1);
        }
    }
}

// 128 MiB answers to a post command: what the program holds while it refuses them stays far below
// their size.
TEST(ReplyCaps, AnOversizedPostAnswerIsNotKept) {
    Receiver receiver;
    constexpr qint64 kAnswer = 128 << 20;
    constexpr qint64 kAllowedGrowth = 32 << 20;
    // Whatever the first request allocates once is not counted.
    HTTPManager(nullptr).sendPostCommand(1, receiver.base() + "/json/10?a=1");
    for (const char* form : {"", "/stream"}) {
        SCOPED_TRACE(*form ? "streamed" : "declared");
        HTTPManager manager;
        ASSERT_TRUE(testenv::resetPeakResident());
        const qint64 before = testenv::peakResident();
        EXPECT_EQ(manager.sendPostCommand(1, receiver.base() +
                                                 QStringLiteral("/json/%1%2?a=1").arg(kAnswer).arg(form)),
                  HTTPManager::Failed);
        const qint64 growth = testenv::peakResident() - before;
        std::cout << "peak growth for a 128 MiB answer to a post command" << form << ": " << (growth >> 10)
                  << " KiB\n";
        EXPECT_LT(growth, kAllowedGrowth);
    }
}

// An answer whose last bytes are still on their way when the post command's time is up is no
// answer: the post timed out.
TEST(PostCommandDeadline, AnAnswerStillArrivingIsNoAnswer) {
    using namespace std::chrono_literals;
    Receiver receiver;
    const servertest::LogTail log;
    HTTPManager manager;
    manager.setTimeout(300ms);
    EXPECT_EQ(manager.sendPostCommand(1, receiver.base() + "/slow/3?a=1"), HTTPManager::TimedOut);
    const QString text = log.text();
    EXPECT_TRUE(text.contains("POST Timeout")) << text.toStdString();
    EXPECT_FALSE(text.contains("Success to send POST")) << text.toStdString();
}

} // namespace outgoingreplies_test
