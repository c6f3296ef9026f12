// Card-status notifications: a successful login registers a subscription, the observer posts
// the card's presence to a local HTTPS callback server when the card leaves or returns and at
// the subscription's interval, and an answer with "End" true ends the subscription.

#include "commandsupport.h"

#include "core/versionnumber.h"
#include "integration_card/simulatedcards.h"
#include "server/testhelpers.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimer>

namespace notification_test {

const bool g_widgets = testenv::requireWidgets();

using command::CommandEnvironment;

constexpr int kCard = 2; // org-rsa

class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        env = std::make_unique<CommandEnvironment>();
        env->showOnly({kCard});
        folder = testenv::freshFolder("callback");
        const QString pki = servertest::testPki();
        callback = std::make_unique<servertest::PythonProcess>(
            "peer.py", QStringList{"notify", folder, pki + "/server.pem", pki + "/server.key"});
        address = QStringLiteral("https://localhost:%1/status").arg(callback->readyLine());
    }
    void TearDown() override {
        sim::cardEnv({"insert", QString::number(kCard)});
        EXPECT_TRUE(sim::waitForCard(kCard, true));
    }

    QList<QJsonObject> posts() const { return servertest::jsonLines(folder + "/requests.jsonl"); }
    bool waitForPosts(qsizetype count) const {
        return servertest::waitFor([&] { return posts().size() >= count; });
    }
    void answer(const QByteArray& json) const { testenv::writeFile(folder + "/answer.json", json); }
    int typeOf(qsizetype index) const {
        return posts().at(index).value("json").toObject().value("Type").toInt();
    }

    void login(int lifetime, int interval) {
        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(sim::kPin1));
        const QJsonObject reply =
            env->post("/login", command::loginBody("subscribe",
                                                   QJsonObject{
                                                       {"NotificationsEnabled", true},
                                                       {"NotificationAddress", address},
                                                       {"NotificationID", "n-1"},
                                                       {"NotificationMaxLifeTime", lifetime},
                                                       {"NotificationPollInterval", interval},
                                                   }))
                .json();
        ASSERT_EQ(reply.value("ErrorCode").toInt(), 0);
    }

    std::unique_ptr<CommandEnvironment> env;
    QString folder;
    std::unique_ptr<servertest::PythonProcess> callback;
    QString address;
};

TEST_F(Notifications, RemovalAndInsertionArePostedOnceEach) {
    login(10, 0);
    ASSERT_EQ(env->observer().notifications().size(), 1);
    EXPECT_EQ(env->observer().notifications().front().regNumber,
              command::regNumberOf(sim::cardFile(kCard, "auth")));
    // Every post the observer sends is told at once, before it reaches the callback.
    QSignalSpy sent(&env->observer(), &SmartCardObserver::statusPosted);

    // Without a change nothing is posted.
    env->observer().doPolling();
    env->observer().doPolling();
    EXPECT_EQ(sent.size(), 0);

    sim::cardEnv({"remove", QString::number(kCard)});
    ASSERT_TRUE(sim::waitForCard(kCard, false));
    // The observer's own timer notices the removal.
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(typeOf(0), 1);
    const QJsonObject first = posts().at(0);
    EXPECT_EQ(first.value("path").toString(), "/status");
    EXPECT_EQ(first.value("json").toObject(),
              (QJsonObject{{"ID", "n-1"},
                           {"RegNumber", command::regNumberOf(sim::cardFile(kCard, "auth"))},
                           {"Type", 1}}));

    EXPECT_EQ(sent.size(), 1);

    // An unchanged absence is not posted again.
    env->observer().doPolling();
    env->observer().doPolling();
    EXPECT_EQ(sent.size(), 1);

    sim::cardEnv({"insert", QString::number(kCard)});
    ASSERT_TRUE(sim::waitForCard(kCard, true));
    env->observer().doPolling();
    ASSERT_TRUE(waitForPosts(2));
    EXPECT_EQ(typeOf(1), 2);
    // The callback got what was sent, each post once.
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(posts().size(), 2);
}

TEST_F(Notifications, PeriodicReportsAndTheEndAnswer) {
    login(60, 5);
    QDateTime now = QDateTime::currentDateTime();
    env->observer().setClock([&now] { return now; });
    QSignalSpy sent(&env->observer(), &SmartCardObserver::statusPosted);

    env->observer().doPolling();
    EXPECT_EQ(sent.size(), 0);

    // Five minutes on: the current presence is reported although nothing changed.
    now = now.addSecs(5 * 60 + 1);
    env->observer().doPolling();
    ASSERT_TRUE(waitForPosts(1));
    EXPECT_EQ(typeOf(0), 2);
    // The next report is due five minutes later.
    env->observer().doPolling();
    EXPECT_EQ(sent.size(), 1);

    // The contactless time-out marks the holder absent; the callback ends the subscription.
    answer("{\"End\": true}");
    env->observer().clearPresence(command::regNumberOf(sim::cardFile(kCard, "auth")));
    env->observer().doPolling();
    ASSERT_TRUE(waitForPosts(2));
    EXPECT_EQ(typeOf(1), 1);
    EXPECT_TRUE(servertest::waitFor([&] { return env->observer().notifications().isEmpty(); }));
    env->observer().setClock({});
}

TEST_F(Notifications, OnlyHttpsOrLoopbackAddressesArePosted) {
    answer("{\"End\": \"true\"}");
    SmartCardObserver& observer = env->observer();
    QSignalSpy sent(&observer, &SmartCardObserver::statusPosted);
    observer.addNotification("http://callback.invalid/status", "plain", "x", 10, 0);
    observer.addNotification(address, "tls", "x", 10, 0);
    observer.addNotification(address, "tls", "x", 10, 0); // replaces the first "tls"
    ASSERT_EQ(observer.notifications().size(), 2);
    observer.clearPresence("x");
    observer.doPolling();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent.at(0), (QList<QVariant>{"plain", false}));
    EXPECT_EQ(sent.at(1), (QList<QVariant>{"tls", true}));
    ASSERT_TRUE(waitForPosts(1));
    // {"End": "true"} is no end: once the answer has been read (its reply is gone), both stay.
    EXPECT_TRUE(servertest::waitFor([&] { return observer.findChildren<QNetworkReply*>().isEmpty(); }));
    EXPECT_EQ(observer.notifications().size(), 2);

    // A subscription whose life is over goes without a post.
    observer.addNotification(address, "short", "y", 0, 0);
    observer.setClock([] { return QDateTime::currentDateTime().addSecs(1); });
    observer.doPolling();
    observer.setClock({});
    EXPECT_EQ(observer.notifications().size(), 2);
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(Notifications, FastPollingEndsAtAChange) {
    SmartCardObserver& observer = env->observer();
    QSignalSpy changed(&observer, &SmartCardObserver::changeDetected);
    env->buffer().updateCardCertificates(0, 0); // the present cards
    observer.startFastPolling();
    observer.startFastPolling();
    EXPECT_EQ(observer.pollIntervalMs(), 1000);
    sim::cardEnv({"remove", QString::number(kCard)});
    ASSERT_TRUE(sim::waitForCard(kCard, false));
    ASSERT_TRUE(servertest::waitFor([&] { return changed.size() >= 1; }));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(observer.pollIntervalMs(), 5000);
    EXPECT_FALSE(observer.isFastPolling());
}

TEST_F(Notifications, CommandScansBetweenTwoPollsLeaveTheChangeToTheNotifications) {
    login(10, 0);
    // The ticks are the test's own here, so that a command's scan surely runs first.
    QTimer* timer = env->observer().findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    timer->stop();
    const QString regNumber = command::regNumberOf(sim::cardFile(kCard, "auth"));
    const QString version = VersionNumber::currentText();
    const QByteArray pingCard =
        QJsonDocument(QJsonObject{{"MinVersion", version}, {"RegNumber", regNumber}}).toJson();
    const QByteArray getCards = QJsonDocument(QJsonObject{{"MinVersion", version}}).toJson();

    sim::cardEnv({"remove", QString::number(kCard)});
    ASSERT_TRUE(sim::waitForCard(kCard, false));
    // The card is gone: the answer is an error, but the command scanned the readers.
    EXPECT_NE(env->post("/pingcard", pingCard).json().value("ErrorCode").toInt(), 1006);
    env->observer().doPolling();
    ASSERT_TRUE(waitForPosts(1)) << "the removal was not posted";
    EXPECT_EQ(typeOf(0), 1);

    sim::cardEnv({"insert", QString::number(kCard)});
    ASSERT_TRUE(sim::waitForCard(kCard, true));
    EXPECT_EQ(env->post("/getcards", getCards).json().value("ErrorCode").toInt(), 0);
    env->observer().doPolling();
    ASSERT_TRUE(waitForPosts(2)) << "the insertion was not posted";
    EXPECT_EQ(typeOf(1), 2);
}

// A login or signature between a card's removal and the next poll scans the readers first: the
// removal is still posted at that poll, and the periodic report after it says absent, whether the
// command found another card or none.
TEST_F(Notifications, CommandsBetweenARemovalAndThePollLeaveItToTheNotifications) {
    struct Case {
        const char* path;
        bool anotherCard; // org-ec in its reader: the command signs with it
    };
    const QList<Case> cases = {{"/login", false}, {"/sign", false}, {"/login", true}, {"/sign", true}};
    constexpr int kOtherCard = 3; // org-ec
    QTimer* timer = env->observer().findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    QDateTime now;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.anotherCard ? " with another card" : " without a card"));
        env->showOnly({kCard});
        login(60, 5);
        // The ticks are the test's own, so that the command surely runs before the poll.
        timer->stop();
        now = QDateTime::currentDateTime();
        env->observer().setClock([&now] { return now; });
        const qsizetype before = posts().size();
        sim::cardEnv({"remove", QString::number(kCard)});
        ASSERT_TRUE(sim::waitForCard(kCard, false));
        env->showOnly({kCard, c.anotherCard ? kOtherCard : kCard});
        {
            testenv::DialogAnswerer answers;
            const bool sign = QByteArray(c.path) == "/sign";
            if (c.anotherCard) {
                answers.typePin(QString::fromLatin1(sign ? sim::kPin2 : sim::kPin1));
            }
            const QJsonObject reply = env->post(c.path, command::loginBody("between")).json();
            EXPECT_EQ(reply.value("ErrorCode").toInt() == 0, c.anotherCard)
                << reply.value("ErrorCode").toInt();
            EXPECT_TRUE(answers.done());
        }
        env->observer().doPolling();
        ASSERT_TRUE(waitForPosts(before + 1)) << "the removal was not posted";
        EXPECT_EQ(typeOf(before), 1);
        // The periodic report, when it is due.
        ASSERT_EQ(env->observer().notifications().size(), 1);
        now = env->observer().notifications().front().nextPoll.addSecs(1);
        env->observer().doPolling();
        ASSERT_TRUE(waitForPosts(before + 2));
        EXPECT_EQ(typeOf(before + 1), 1) << "the periodic report says present";
        env->observer().setClock({});
        timer->start();
        sim::cardEnv({"insert", QString::number(kCard)});
        ASSERT_TRUE(sim::waitForCard(kCard, true));
    }
}

} // namespace notification_test
