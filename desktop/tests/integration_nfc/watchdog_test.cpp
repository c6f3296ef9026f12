// The contactless session watchdog with the card buffer and a contactless simulated card over
// PC/SC: removal and return, a long absence, another card on the reader.
#include "Card/cardbuffer.h"
#include "Card/nfcsessionwatchdog.h"
#include "integration_card/simulatedcards.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace watchdog_test {

constexpr int kCard = 0; // nfc-org-idme

// Waits until the change is seen, so that the next check does not race the simulator. A failed
// ASSERT here leaves this helper only: the calling test goes on with the failure recorded.
void setPresent(bool present) {
    sim::cardEnv({present ? "insert" : "remove", QString::number(kCard)});
    ASSERT_TRUE(sim::waitForCard(kCard, present));
}

// Counts the two commands of a PACE run by the start of their log lines. Zero therefore means that
// no PACE, and so no PIN1, was tried since the log was last reset.
int paceCommands(const QStringList& log) {
    int count = 0;
    for (const QString& line : log) {
        count += line.startsWith("MSE SET") || line.startsWith("GENERAL AUTHENTICATE") ? 1 : 0;
    }
    return count;
}

// The first argument of each emission, in order. A spy is not emptied between phases of a test, so
// a later expectation repeats the earlier values.
QList<int> secondsLeft(const QSignalSpy& spy) {
    QList<int> out;
    for (const auto& args : spy) {
        out.append(args.at(0).toInt());
    }
    return out;
}

class WatchdogWithCard : public ::testing::Test {
protected:
    WatchdogWithCard()
        : watchdog({[this](const std::wstring& reader, const QString& pin, const QByteArray& uid,
                           QByteArray* out) { return buffer.reconnectNfcCard(reader, pin, uid, out); },
                    [this](const QString& r) { buffer.nfcRegNumber = r; },
                    [this](const QString& r) { cleared << r; },
                    [this](const QString& r) { buffer.forgetCard(r); }}),
          inserted(&watchdog, &NfcSessionWatchdog::cardInserted),
          disconnected(&watchdog, &NfcSessionWatchdog::cardDisconnected),
          reconnected(&watchdog, &NfcSessionWatchdog::cardReconnected),
          ended(&watchdog, &NfcSessionWatchdog::NFCSessionEnded),
          removed(&watchdog, &NfcSessionWatchdog::cardRemoved) {
        sim::ModeScope pcsc(sim::Mode::Pcsc, kCard);
        watchdog.setReader(sim::readerName(kCard));
    }

    // Looks for the registration number in the certificate at 0, 0 of each buffered card, which
    // shows whether forgetCard really took the entry out.
    bool hasCard(const QString& regNumber) const {
        for (const BufferedCardPointer& card : buffer.cards()) {
            if (card->certificateAt(0, 0).serialNumber() == regNumber) {
                return true;
            }
        }
        return false;
    }

    // The buffer and the list stand before the watchdog, whose callbacks use them: members are
    // built in this order and destroyed in reverse, so both outlive it. The spies come last
    // because they attach to the finished watchdog.
    CardBuffer buffer;
    QStringList cleared;
    NfcSessionWatchdog watchdog;
    QSignalSpy inserted, disconnected, reconnected, ended, removed;
};

TEST_F(WatchdogWithCard, ShortAbsenceRunsPaceAgainAndLongAbsenceEndsTheSession) {
    watchdog.startNFCSession(QString::fromLatin1(sim::kPin1));
    ASSERT_EQ(inserted.size(), 1);
    const QString regNumber = watchdog.regNumber();
    ASSERT_FALSE(regNumber.isEmpty());
    EXPECT_EQ(buffer.nfcRegNumber, regNumber);
    EXPECT_TRUE(hasCard(regNumber));

    setPresent(false);
    watchdog.cardLost();
    // The checks are called by hand instead of waiting for the timer. Each one without the card
    // takes a second off, so the first two report 9 and 8.
    watchdog.checkNFCStatus();
    watchdog.checkNFCStatus();
    EXPECT_EQ(secondsLeft(disconnected), (QList<int>{9, 8}));
    setPresent(true);
    // Drops the commands of the session's start, so that the PACE counted below belongs to the
    // reconnection.
    sim::resetApduLog(kCard);
    watchdog.checkNFCStatus();
    EXPECT_EQ(reconnected.size(), 1);
    EXPECT_GT(paceCommands(sim::apduLog(kCard)), 0);
    EXPECT_EQ(watchdog.secondsCounted(), 0);

    // With a limit of 2 the next two checks report 1 and 0, and the one that reaches 0 ends the
    // session.
    watchdog.nfcTimeoutChanged(2);
    setPresent(false);
    watchdog.cardLost();
    watchdog.checkNFCStatus();
    watchdog.checkNFCStatus();
    EXPECT_EQ(secondsLeft(disconnected), (QList<int>{9, 8, 1, 0}));
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(cleared, QStringList{regNumber});
    EXPECT_FALSE(hasCard(regNumber));
    EXPECT_FALSE(watchdog.timerRunning());
    setPresent(true);
}

TEST_F(WatchdogWithCard, AnotherCardOnTheReaderIsNotGivenThePin) {
    watchdog.startNFCSession(QString::fromLatin1(sim::kPin1));
    ASSERT_EQ(inserted.size(), 1);
    const QString originalUid = sim::cardEnv({"uid", QString::number(kCard)}).trimmed();
    ASSERT_FALSE(originalUid.isEmpty());

    setPresent(false);
    watchdog.cardLost();
    sim::cardEnv({"uid", QString::number(kCard), "04112233445566"}); // another card comes
    setPresent(true);
    sim::resetApduLog(kCard);
    // The card is present but has the wrong UID, so it counts as absent: three checks run the
    // limit of 3 down to 0.
    watchdog.nfcTimeoutChanged(3);
    for (int i = 0; i < 3; ++i) {
        watchdog.checkNFCStatus();
    }
    EXPECT_EQ(secondsLeft(disconnected), (QList<int>{2, 1, 0}));
    EXPECT_EQ(reconnected.size(), 0);
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(paceCommands(sim::apduLog(kCard)), 0) << sim::apduLog(kCard).join('\n').toStdString();
    EXPECT_TRUE(sim::cardEnv({"pins", QString::number(kCard)}).contains("PIN1\treference=11\ttries=3/3"));

    // The UID lives in the simulator, not in this fixture, so it has to be put back for later
    // tests.
    sim::cardEnv({"uid", QString::number(kCard), originalUid});
}

} // namespace watchdog_test
