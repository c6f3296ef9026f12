#include "simulatedcards.h"

#include "Card/statusobserver.h"
#include "core/settings.h"
#include "support/processresult.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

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
    }
    // Processes events until the recorded signals include the wanted count of a signal, for a
    // bounded while; the signals seen since the last call.
    QStringList waitFor(const QString& name, int count = 1) {
        QDeadlineTimer deadline(30000);
        while (signals_.count(name) < count && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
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
    const QStringList seen = recorder.waitFor("allCardsRemoved", 2);
    EXPECT_EQ(seen.value(0), QStringLiteral("cardRemoved"));
    EXPECT_EQ(seen.count("allCardsRemoved"), seen.size() - 1) << seen.join(' ').toStdString();
    observer.shutdown();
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
        QProcess process;
        process.start(script_, arguments);
        EXPECT_EQ(testenv::processFailure(process), QString());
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
