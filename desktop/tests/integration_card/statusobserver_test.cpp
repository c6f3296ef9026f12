#include "simulatedcards.h"

#include "Card/statusobserver.h"
#include "core/settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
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
    void SetUp() override { mode_ = std::make_unique<sim::ModeScope>(sim::Mode::Pcsc, 0); }
    void TearDown() override {
        Settings::instance()->setExcludedReaders({});
        for (const sim::Profile& p : sim::profiles()) {
            sim::cardEnv({"insert", QString::number(p.index)});
        }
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

TEST(ContactlessAtr, UpToTheFirstZeroByte) {
    EXPECT_TRUE(StatusObserver::isContactlessAtr(QByteArray::fromHex("3B8F80018031B865B08505")));
    EXPECT_TRUE(StatusObserver::isContactlessAtr(QByteArray::fromHex("3B8F80018031B865B0850500AABB")));
    EXPECT_FALSE(StatusObserver::isContactlessAtr(QByteArray::fromHex("3B8F80018031B865B08505AA")));
    EXPECT_FALSE(
        StatusObserver::isContactlessAtr(QByteArray::fromHex("3B7F96000080318065B0850300EF120FFE829000")));
    EXPECT_TRUE(StatusObserver::isContactlessAtr(QByteArray::fromHex("3B8980018057434954495A323191")));
}

} // namespace
