#include "pcscfaults.h"
#include "simulatedcards.h"

#include "Card/cardbuffer.h"
#include "Card/statusobserver.h"
#include "core/settings.h"
#include "support/processresult.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

// Records the observer's signals on the main thread, in the order they arrive.
class Recorder : public QObject {
public:
    explicit Recorder(StatusObserver& observer) {
        const auto record = [this](const char* name) {
            return [this, name] { signals_ << QString::fromLatin1(name); };
        };
        connect(&observer, &StatusObserver::cardInserted, this, record("cardInserted"));
        connect(&observer, &StatusObserver::cardRemoved, this, record("cardRemoved"));
        connect(&observer, &StatusObserver::readerInserted, this, record("readerInserted"));
        connect(&observer, &StatusObserver::readerRemoved, this, record("readerRemoved"));
        connect(&observer, &StatusObserver::allReadersRemoved, this, record("allReadersRemoved"));
        connect(&observer, &StatusObserver::allCardsRemoved, this, record("allCardsRemoved"));
        connect(&observer, &StatusObserver::askPIN1ForNFC, this, record("askPIN1ForNFC"));
        connect(&observer, &StatusObserver::startingNFCSessionFailed, this,
                record("startingNFCSessionFailed"));
    }
    // Processes events until the recorded signals include the wanted count of a signal, for a
    // bounded while; the signals seen since the last call. A signal that does not come fails
    // the test.
    QStringList waitFor(const QString& name, int count = 1) {
        QDeadlineTimer deadline(30000);
        while (signals_.count(name) < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        EXPECT_GE(signals_.count(name), count)
            << name.toStdString() << " did not come; seen: " << signals_.join(' ').toStdString();
        QStringList seen = signals_;
        signals_.clear();
        return seen;
    }

private:
    QStringList signals_;
};

class StatusObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        mode_ = std::make_unique<sim::ModeScope>(sim::Mode::Pcsc, 0);
        sim::insertAllCards();
    }
    void TearDown() override {
        Settings::instance()->setExcludedReaders({});
        sim::insertAllCards();
    }
    std::unique_ptr<sim::ModeScope> mode_;
};

TEST_F(StatusObserverTest, ReadersAndCardsAtStartThenRemovalAndInsertion) {
    const int readers = static_cast<int>(sim::profiles().size());
    StatusObserver observer(nullptr, nullptr);
    Recorder recorder(observer);
    observer.start();

    QStringList expected;
    for (int i = 0; i < readers; ++i) {
        expected << "readerInserted";
    }
    for (int i = 0; i < readers; ++i) {
        expected << "cardInserted";
    }
    EXPECT_EQ(recorder.waitFor("cardInserted", readers), expected);

    const QString reader = QString::fromStdWString(sim::readerName(3));
    observer.update(reader);
    sim::cardEnv({"remove", "3"});
    EXPECT_EQ(recorder.waitFor("cardRemoved"), QStringList{"cardRemoved"});
    sim::cardEnv({"insert", "3"});
    EXPECT_EQ(recorder.waitFor("cardInserted"), QStringList{"cardInserted"});
    observer.shutdown();
}

TEST_F(StatusObserverTest, ExcludedReadersStaySilent) {
    QSet<QString> excluded;
    for (const sim::Profile& p : sim::profiles()) {
        if (p.index != 2) {
            excluded.insert(Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(p.index))));
        }
    }
    Settings::instance()->setExcludedReaders(excluded);
    StatusObserver observer(nullptr, nullptr);
    Recorder recorder(observer);
    observer.start();
    EXPECT_EQ(recorder.waitFor("cardInserted"), (QStringList{"readerInserted", "cardInserted"}));
    sim::cardEnv({"remove", "2"});
    // "No cards" on every pass while the only observed reader stays empty, not once.
    const QStringList seen = recorder.waitFor("allCardsRemoved", 3);
    EXPECT_EQ(seen.value(0), QStringLiteral("cardRemoved"));
    EXPECT_EQ(seen.count("allCardsRemoved"), seen.size() - 1) << seen.join(' ').toStdString();
    observer.shutdown();
}

// A reader that leaves the list (here: the observer stops seeing it) counts as a removed card
// only when it is the reader a PIN prompt depends on.
TEST_F(StatusObserverTest, TheObservedReaderLeavingIsARemovedCard) {
    const int readers = static_cast<int>(sim::profiles().size());
    StatusObserver observer(nullptr, nullptr);
    Recorder recorder(observer);
    observer.start();
    EXPECT_EQ(recorder.waitFor("cardInserted", readers).size(), 2 * readers);

    const QString observed = QString::fromStdWString(sim::readerName(3));
    const QString other = QString::fromStdWString(sim::readerName(4));
    observer.update(observed);
    Settings::instance()->setExcludedReaders(
        {Settings::normalizeReaderName(observed), Settings::normalizeReaderName(other)});
    EXPECT_EQ(recorder.waitFor("cardRemoved"), QStringList{"cardRemoved"});

    // Both readers left in the same pass; a card pulled afterwards is the only removal after it.
    sim::cardEnv({"remove", "2"});
    EXPECT_EQ(recorder.waitFor("cardRemoved"), QStringList{"cardRemoved"});
    observer.shutdown();
}

// A listed reader whose state turns unknown (pcscd lost it between two reader listings) is a
// removed reader, and the card in it a removed card, reported once; when the reader is back,
// its card is inserted again.
TEST_F(StatusObserverTest, AReaderWhoseStateTurnsUnknownIsRemoved) {
    const int readers = static_cast<int>(sim::profiles().size());
    StatusObserver observer(nullptr, nullptr);
    Recorder recorder(observer);
    observer.start();
    EXPECT_EQ(recorder.waitFor("cardInserted", readers).size(), 2 * readers);

    pcscfaults::Scope faults;
    pcscfaults::makeReaderUnknown(QString::fromStdWString(sim::readerName(3)).toStdString());
    EXPECT_EQ(recorder.waitFor("readerRemoved"), (QStringList{"cardRemoved", "readerRemoved"}));
    // A few more passes see the same unknown state: they report nothing more.
    QTest::qWait(2500);
    pcscfaults::clear();
    EXPECT_EQ(recorder.waitFor("cardInserted"), QStringList{"cardInserted"});
    observer.shutdown();
}

// Ends the test program with a message when a call on the main thread does not return: a
// deadlock would otherwise only show as the test's time-out. (It polls: the timed waits of
// std::condition_variable are invisible to the ThreadSanitizer of g++ 12.)
class HangGuard {
public:
    explicit HangGuard(const char* call)
        : watcher_([this, call] {
              for (int tenths = 0; !returned_; ++tenths) {
                  if (tenths == 1200) {
                      std::fprintf(
                          stderr, "%s did not return: the main thread waits for a thread that waits for it\n",
                          call);
                      std::_Exit(1);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~HangGuard() {
        returned_ = true;
        watcher_.join();
    }

private:
    std::atomic<bool> returned_{false};
    std::thread watcher_;
};

// Runs an action when the first queued call reaches the object, before the call itself runs.
class BeforeQueuedCall : public QObject {
public:
    BeforeQueuedCall(QObject& target, std::function<void()> action) : action_(std::move(action)) {
        target.installEventFilter(this);
    }
    bool reached() const { return reached_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall && !reached_) {
            reached_ = true;
            action_();
        }
        return false;
    }

private:
    std::function<void()> action_;
    bool reached_ = false;
};

TEST_F(StatusObserverTest, ShutdownWhileTheWorkerWaitsForAReconnection) {
    CardBuffer buffer;
    StatusObserver observer(&buffer, nullptr);
    Recorder recorder(observer);
    observer.start();
    // The session start runs on the worker, queues the reconnection to the card buffer's thread
    // (this one) and waits for it. The observer shuts down when that call arrives, before it runs:
    // the worker is in its wait then, and this thread serves nothing else until shutdown returns.
    BeforeQueuedCall shutdownFirst(buffer, [&observer] {
        HangGuard guard("StatusObserver::shutdown()");
        observer.shutdown();
    });
    QMetaObject::invokeMethod(&observer, "startNFCSession", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromLatin1(sim::kPin1)));
    // The worker was told that the reconnection will not come; the queued call, served after
    // the shutdown, does nothing.
    EXPECT_EQ(recorder.waitFor("startingNFCSessionFailed"), QStringList{"startingNFCSessionFailed"});
    EXPECT_TRUE(shutdownFirst.reached()) << "the reconnection was never queued";
    EXPECT_TRUE(buffer.cards().isEmpty());
    EXPECT_TRUE(buffer.nfcRegNumber.isEmpty());
}

// The fixture's pcscd: stopped, started without readers and started again with the cards.
class Pcscd {
public:
    Pcscd()
        : folder_(QFileInfo(qEnvironmentVariable("PCSCLITE_CSOCK_NAME")).dir().absolutePath() + "/.."),
          script_(QFileInfo(qEnvironmentVariable("CARDSIM_ENV_SCRIPT")).absolutePath() + "/pcsc-env.sh") {}
    void stop() { run({"stop", folder_}); }
    void startWithoutReaders() { run({"start", folder_, testenv::freshFolder(QStringLiteral("noreaders"))}); }
    void startWithCards() { run({"start", folder_, qEnvironmentVariable("CARDSIM_DIR") + "/conf"}); }

private:
    void run(const QStringList& arguments) {
        EXPECT_EQ(testenv::runProgram(script_, arguments).failure, QString());
    }
    QString folder_;
    QString script_;
};

TEST_F(StatusObserverTest, PcscdRestartedWithoutAndWithReaders) {
    const int readers = static_cast<int>(sim::profiles().size());
    StatusObserver observer(nullptr, nullptr);
    Recorder recorder(observer);
    observer.start();
    EXPECT_EQ(recorder.waitFor("cardInserted", readers).size(), 2 * readers);

    Pcscd pcscd;
    pcscd.stop();
    pcscd.startWithoutReaders();
    const QStringList withoutReaders = recorder.waitFor("allReadersRemoved", 3);
    ASSERT_GE(withoutReaders.size(), 4) << withoutReaders.join(' ').toStdString();
    EXPECT_EQ(withoutReaders.mid(0, 3), (QStringList{"cardRemoved", "readerRemoved", "allReadersRemoved"}));
    EXPECT_EQ(withoutReaders.mid(3).count("allReadersRemoved"), withoutReaders.size() - 3)
        << "afterwards only the empty card passes";

    pcscd.stop();
    pcscd.startWithCards();
    const QStringList back = recorder.waitFor("cardInserted", readers);
    EXPECT_EQ(back.count("readerInserted"), readers) << back.join(' ').toStdString();
    EXPECT_EQ(back.count("cardInserted"), readers);
    EXPECT_EQ(back.indexOf("cardInserted"), back.lastIndexOf("readerInserted") + 1);
    observer.shutdown();
    sim::insertAllCards();
}

TEST(ContactlessAtr, UpToTheFirstZeroByte) {
    EXPECT_TRUE(StatusObserver::isContactlessAtr(QByteArray::fromHex("3B8F80018031B865B08505")));
    EXPECT_TRUE(StatusObserver::isContactlessAtr(QByteArray::fromHex("3B8F80018031B865B0850500AABB")));
    EXPECT_FALSE(StatusObserver::isContactlessAtr(QByteArray::fromHex("3B8F80018031B865B08505AA")));
    EXPECT_FALSE(
        StatusObserver::isContactlessAtr(QByteArray::fromHex("3B7F96000080318065B0850300EF120FFE829000")));
    EXPECT_TRUE(StatusObserver::isContactlessAtr(QByteArray::fromHex("3B8980018057434954495A323191")));
}

} // namespace
