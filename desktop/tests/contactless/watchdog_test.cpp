// The contactless session watchdog with a scripted card buffer; the tests drive its ticks.
#include "Card/nfcsessionwatchdog.h"
#include "core/scexception.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

namespace {

// One recorded reconnection attempt. An empty requiredUid means the call asked for no particular
// card, as the start of a session does; a filled one demands the card the session began with.
struct Call {
    std::wstring reader;
    QString pin;
    QByteArray requiredUid;
};

// Outcomes of the reconnections, in order: a registration number, or an exception.
struct ScriptedBuffer {
    // Each reconnection takes one entry from the front. An empty queue acts like an absent card,
    // so a test has to script only the attempts that should go differently.
    std::deque<std::function<QString()>> outcomes;
    QList<Call> calls;
    QStringList bufferRegNumbers, cleared, forgotten;
    QByteArray uid = QByteArray::fromHex("04A1B2C3D4E5F6");

    // The lambdas keep a pointer to this object, so it must outlive the watchdog that receives
    // them and must not be moved.
    NfcSessionWatchdog::Hooks hooks() {
        return {[this](const std::wstring& reader, const QString& pin, const QByteArray& requiredUid,
                       QByteArray* uidOut) {
                    // Recorded before the outcome is known, so failed attempts count in calls too.
                    calls.append({reader, pin, requiredUid});
                    // The UID is handed out even when the outcome then throws.
                    if (uidOut != nullptr) {
                        *uidOut = uid;
                    }
                    if (outcomes.empty()) {
                        throw SCException(SCException::CardConnectFailed, QString());
                    }
                    // The entry is copied and popped before it runs because it may throw;
                    // otherwise a failure would stay at the front and repeat on every later tick.
                    auto next = outcomes.front();
                    outcomes.pop_front();
                    return next();
                },
                [this](const QString& r) { bufferRegNumbers.append(r); },
                [this](const QString& r) { cleared.append(r); },
                [this](const QString& r) { forgotten.append(r); }};
    }
};

// The closure keeps the pointer, not the text, so the argument must live as long as the closure
// does; string literals do.
std::function<QString()> card(const char* regNumber = "999000111") {
    return [regNumber] { return QString::fromLatin1(regNumber); };
}
// The return type is spelled out because the body only throws: deduced, it would be void and would
// not convert to a function returning QString.
std::function<QString()> failing(SCException e) {
    return [e]() -> QString { throw e; };
}
std::function<QString()> absent() {
    return failing(SCException(SCException::CardConnectFailed, QString()));
}

// The spies connect on construction, so they see only what the watchdog emits afterwards.
struct Spies {
    explicit Spies(NfcSessionWatchdog& w)
        : inserted(&w, &NfcSessionWatchdog::cardInserted), removed(&w, &NfcSessionWatchdog::cardRemoved),
          disconnected(&w, &NfcSessionWatchdog::cardDisconnected),
          reconnected(&w, &NfcSessionWatchdog::cardReconnected),
          ended(&w, &NfcSessionWatchdog::NFCSessionEnded), wrongPin(&w, &NfcSessionWatchdog::wrongNFCPIN),
          locked(&w, &NfcSessionWatchdog::PIN1CodeLocked),
          failed(&w, &NfcSessionWatchdog::startingNFCSessionFailed) {}
    // Gives the argument of each cardDisconnected in the order of emission, over the whole test: a
    // second absence appends to the numbers of the first.
    QList<int> secondsLeft() const {
        QList<int> out;
        for (const auto& args : disconnected) {
            out.append(args.at(0).toInt());
        }
        return out;
    }
    QSignalSpy inserted, removed, disconnected, reconnected, ended, wrongPin, locked, failed;
};

// Member order matters: the watchdog is built from the buffer's hooks and the spies attach to the
// watchdog, and destruction runs the other way round. No event loop runs in these tests, so the
// timer does not fire by itself and each checkNFCStatus call stands for one tick.
class Watchdog : public ::testing::Test {
protected:
    // Leaves one entry in buffer.calls and one cardInserted, which the counts in the tests
    // include. A failing ASSERT here returns from open only; the calling test goes on.
    void open() {
        buffer.outcomes.push_back(card());
        watchdog.setReader(L"NFC Reader 0");
        watchdog.startNFCSession("1234");
        ASSERT_EQ(spies.inserted.size(), 1);
    }
    ScriptedBuffer buffer;
    NfcSessionWatchdog watchdog{buffer.hooks()};
    Spies spies{watchdog};
};

TEST_F(Watchdog, CardStaysOnTheReader) {
    open();
    EXPECT_TRUE(watchdog.timerRunning());
    // One tick a second is what lets the tests read ticks as seconds.
    EXPECT_EQ(watchdog.timer()->interval(), 1000);
    EXPECT_EQ(watchdog.regNumber(), "999000111");
    EXPECT_EQ(buffer.bufferRegNumbers, QStringList{"999000111"});
    // Without cardLost a tick does not touch the card, so the single recorded call is the one from
    // open.
    for (int i = 0; i < 5; ++i) {
        watchdog.checkNFCStatus();
    }
    EXPECT_EQ(buffer.calls.size(), 1);
    EXPECT_EQ(spies.disconnected.size() + spies.reconnected.size() + spies.removed.size(), 0);
}

TEST_F(Watchdog, ShortAbsenceKeepsTheSession) {
    open();
    watchdog.cardLost();
    // With the default time-out of 10, the three failed ticks report 10 - 1 = 9, then 8 and 7. The
    // fourth finds the card, reports no number and sets the count back to 0.
    buffer.outcomes = {absent(), absent(), absent(), card()};
    for (int i = 0; i < 4; ++i) {
        watchdog.checkNFCStatus();
    }
    EXPECT_EQ(spies.secondsLeft(), (QList<int>{9, 8, 7}));
    EXPECT_EQ(spies.reconnected.size(), 1);
    EXPECT_EQ(watchdog.secondsCounted(), 0);
    EXPECT_FALSE(watchdog.cardIsLost());
    // A later absence counts from 9 again.
    watchdog.cardLost();
    // The script is used up by now, so this tick meets the default outcome, an absent card.
    watchdog.checkNFCStatus();
    EXPECT_EQ(spies.secondsLeft().last(), 9);
    EXPECT_EQ(spies.ended.size(), 0);
}

TEST_F(Watchdog, LongAbsenceEndsTheSession) {
    watchdog.nfcTimeoutChanged(30);
    open();
    // A change during the session takes effect at once: the ticks report 2, 1, 0, where the
    // earlier 30 would have given 29, 28, 27. Reaching 0 ends the session.
    watchdog.nfcTimeoutChanged(3);
    watchdog.cardLost();
    for (int i = 0; i < 3; ++i) {
        watchdog.checkNFCStatus();
    }
    EXPECT_EQ(spies.secondsLeft(), (QList<int>{2, 1, 0}));
    EXPECT_EQ(spies.ended.size(), 1);
    // Both hooks receive the registration number although regNumber() is empty afterwards, so the
    // end must pass it on before resetting it.
    EXPECT_EQ(buffer.cleared, QStringList{"999000111"});
    EXPECT_EQ(buffer.forgotten, QStringList{"999000111"});
    EXPECT_EQ(spies.removed.size(), 1);
    EXPECT_FALSE(watchdog.timerRunning());
    EXPECT_TRUE(watchdog.regNumber().isEmpty());
    // The end also drops the chosen time-out: neither 3 nor 30 carries over to the next session.
    EXPECT_EQ(watchdog.timeout(), 10);
}

TEST_F(Watchdog, TimeOutOfZeroEndsOnTheFirstTickEvenWhenTheCardAnswers) {
    open();
    watchdog.nfcTimeoutChanged(0);
    watchdog.cardLost();
    buffer.outcomes = {card()};
    // One tick gives both signals: a successful reconnection does not skip the check of the time
    // limit, and a limit of 0 is already reached.
    watchdog.checkNFCStatus();
    EXPECT_EQ(spies.reconnected.size(), 1);
    EXPECT_EQ(spies.ended.size(), 1);
}

TEST_F(Watchdog, StartFailures) {
    struct Case {
        const char* name;
        SCException error;
        QSignalSpy* spy;
        // The signal's argument, or -1 where there is none to check. It is one less than the count
        // in the low half of the second status byte: C3 gives 2 and C1 gives 0.
        int triesLeft;
    };
    const Case cases[] = {
        {"63 C3", SCException(SCException::PaceStatusError, 0x63, 0xC3), &spies.wrongPin, 2},
        {"63 C1", SCException(SCException::PaceStatusError, 0x63, 0xC1), &spies.wrongPin, 0},
        {"locked", SCException(SCException::PinLocked, QString()), &spies.locked, -1},
        {"PACE failed", SCException(SCException::PaceFailed, QString()), &spies.failed, -1},
        {"no card", SCException(SCException::CardConnectFailed, QString()), &spies.failed, -1},
    };
    for (const Case& c : cases) {
        // The spies are shared by the cases, and two cases expect the same failed signal, so each
        // compares with the count just before it.
        const qsizetype before = c.spy->size();
        buffer.outcomes = {failing(c.error)};
        watchdog.startNFCSession("1234");
        EXPECT_EQ(c.spy->size(), before + 1) << c.name;
        if (c.triesLeft >= 0) {
            EXPECT_EQ(c.spy->last().at(0).toInt(), c.triesLeft) << c.name;
        }
        EXPECT_FALSE(watchdog.timerRunning()) << c.name;
    }
    EXPECT_EQ(spies.inserted.size(), 0);
    // Five cases and five signals in total: together with the check in the loop, no case raised a
    // second one of these three.
    EXPECT_EQ(spies.wrongPin.size() + spies.locked.size() + spies.failed.size(), 5);
}

TEST_F(Watchdog, EmptyPinIsACancelAndNeverReachesTheCard) {
    // The signal is the same one as for a failed start, so a listener needs no separate path for a
    // cancelled entry.
    watchdog.startNFCSession(QString());
    EXPECT_EQ(spies.failed.size(), 1);
    EXPECT_TRUE(buffer.calls.isEmpty());
}

TEST_F(Watchdog, SecondStartReplacesTheTimer) {
    open();
    const QTimer* first = watchdog.timer();
    buffer.outcomes = {card()};
    // Starting over an open session needs no stop in between; afterwards one running timer is
    // expected, held in a new object.
    watchdog.startNFCSession("1234");
    EXPECT_NE(watchdog.timer(), first);
    EXPECT_TRUE(watchdog.timerRunning());
    EXPECT_EQ(watchdog.findChildren<QTimer*>().size(), 0); // owned by the watchdog, no parent
}

TEST_F(Watchdog, StopAndStartBeforeAnySession) {
    watchdog.startNFCTimeout();
    watchdog.stopNFCTimeout();
    // Stopping reports the removal even though no session was ever opened.
    EXPECT_EQ(spies.removed.size(), 1);
    EXPECT_EQ(watchdog.timeout(), 10);
}

TEST_F(Watchdog, ReconnectsOnlyTheSessionsCardInTheSessionsReader) {
    open();
    watchdog.setReader(L"Other Reader 1"); // a card inserted elsewhere meanwhile
    watchdog.cardLost();
    // Nothing is scripted, so the attempt fails, but its arguments are recorded, which is all this
    // test needs. They must be the reader, PIN and UID kept from the start, not the reader set
    // since.
    watchdog.checkNFCStatus();
    ASSERT_EQ(buffer.calls.size(), 2);
    EXPECT_EQ(buffer.calls[0].requiredUid, QByteArray());
    EXPECT_EQ(buffer.calls[1].reader, L"NFC Reader 0");
    EXPECT_EQ(buffer.calls[1].pin, "1234");
    EXPECT_EQ(buffer.calls[1].requiredUid, buffer.uid);
}

TEST_F(Watchdog, WrongPinDuringReconnectionEndsTheSessionAtOnce) {
    open();
    watchdog.cardLost();
    buffer.outcomes = {failing(SCException(SCException::PaceStatusError, 0x63, 0xC3))};
    watchdog.checkNFCStatus();
    EXPECT_EQ(spies.ended.size(), 1);
    EXPECT_EQ(buffer.forgotten, QStringList{"999000111"});
    // Further ticks must not try again: each attempt with a wrong PIN would cost one of the card's
    // remaining tries.
    watchdog.checkNFCStatus();
    watchdog.checkNFCStatus();
    EXPECT_EQ(buffer.calls.size(), 2); // start and the one reconnection
}

} // namespace

#include "Card/cardbuffer.h"
#include "Card/statusobserver.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "support/testenvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <memory>
#include <vector>

namespace {

TEST(StatusObserverWatchdog, SlotsReachTheWatchdogAndItsSignalsComeOut) {
    // No PC/SC service: a session's card cannot be reached.
    qputenv("PCSCLITE_CSOCK_NAME", QFile::encodeName(testenv::freshFolder("pcsc") + "/none.comm"));
    // Created after the environment variable is set, so that the PC/SC client library looks for
    // its socket at a path where none exists.
    CardBuffer buffer;
    StatusObserver observer(&buffer, nullptr);
    // The watchdog is a child object of the observer, so moving the observer to another thread
    // below takes it along.
    auto* watchdog = observer.findChild<NfcSessionWatchdog*>();
    ASSERT_NE(watchdog, nullptr);

    // Each signal of the watchdog comes out of the observer as its namesake, with its argument,
    // and no other signal does.
    const char* const forwarded[] = {
        SIGNAL(cardInserted()),        SIGNAL(cardRemoved()),
        SIGNAL(cardDisconnected(int)), SIGNAL(cardReconnected()),
        SIGNAL(NFCSessionEnded()),     SIGNAL(wrongNFCPIN(int)),
        SIGNAL(PIN1CodeLocked()),      SIGNAL(startingNFCSessionFailed()),
    };
    const char* const others[] = {SIGNAL(readerInserted()), SIGNAL(readerRemoved()),
                                  SIGNAL(allReadersRemoved()), SIGNAL(allCardsRemoved()),
                                  SIGNAL(askPIN1ForNFC())};
    // Entry i here, in forwarded and in arguments belongs together; a new signal needs a line at
    // the same place in all three.
    const std::function<void()> emitters[] = {
        [&] { emit watchdog->cardInserted(); },      [&] { emit watchdog->cardRemoved(); },
        [&] { emit watchdog->cardDisconnected(7); }, [&] { emit watchdog->cardReconnected(); },
        [&] { emit watchdog->NFCSessionEnded(); },   [&] { emit watchdog->wrongNFCPIN(2); },
        [&] { emit watchdog->PIN1CodeLocked(); },    [&] { emit watchdog->startingNFCSessionFailed(); },
    };
    const QVariantList arguments[] = {{}, {}, {7}, {}, {}, {2}, {}, {}};
    for (std::size_t i = 0; i < std::size(forwarded); ++i) {
        // SIGNAL() puts a code digit before the signature; adding 1 skips it in the trace.
        SCOPED_TRACE(forwarded[i] + 1);
        // New spies each round keep earlier emissions out of the counts. They are held by pointer
        // because a QObject can be neither copied nor moved.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (const char* signal : forwarded) {
            spies.push_back(std::make_unique<QSignalSpy>(&observer, signal));
        }
        for (const char* signal : others) {
            spies.push_back(std::make_unique<QSignalSpy>(&observer, signal));
        }
        emitters[i]();
        for (std::size_t j = 0; j < spies.size(); ++j) {
            // Of the 13 spies only number i may have fired: for i = 2 that is cardDisconnected,
            // holding the argument 7.
            ASSERT_EQ(spies[j]->count(), j == i ? 1 : 0) << j;
        }
        EXPECT_EQ(spies[i]->at(0), arguments[i]);
    }

    // The slots reach the watchdog.
    QSignalSpy failed(&observer, &StatusObserver::startingNFCSessionFailed);
    QSignalSpy removed(&observer, &StatusObserver::cardRemoved);
    observer.nfcTimeoutChanged(30);
    EXPECT_EQ(watchdog->timeout(), 30);
    observer.stopNFCTimeout();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(watchdog->timeout(), NfcSessionWatchdog::defaultTimeout);
    observer.startNFCSession(QString()); // a cancelled entry
    EXPECT_EQ(failed.count(), 1);
    Settings::instance()->setAllowLogging(true);
    Settings::instance()->setDebugLog(true);
    // The log may already hold text, so only what is appended from here on is searched.
    const qint64 logStart = QFileInfo(MessageLogger::instance()->fileName()).size();
    observer.checkNFCStatus();
    EXPECT_TRUE(testenv::readFile(MessageLogger::instance()->fileName())
                    .mid(logStart)
                    .contains("NFCTimeout running"));

    // A session started on the observer's worker thread: the watchdog's reconnection runs on the
    // card buffer's (this) thread and, without a card, the start fails.
    QThread worker;
    // Only an object without a parent can change threads, which is why the observer was created
    // with nullptr.
    observer.moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(&observer, "startNFCSession", Qt::QueuedConnection, Q_ARG(QString, "1234"));
    QDeadlineTimer deadline(60000);
    // This thread has to handle events while it waits, because the worker's request is carried out
    // here; a plain blocking wait would hold both up. The first of the two failures counted is the
    // cancelled entry above.
    while (failed.count() < 2 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(failed.count(), 2);
    EXPECT_FALSE(watchdog->timerRunning());
    QThread* main = QThread::currentThread();
    // An object can be moved only from the thread it lives in, so the worker itself hands the
    // observer back. The blocking call returns once that is done, before the worker's event loop
    // is told to quit.
    QMetaObject::invokeMethod(
        &observer, [&observer, main] { observer.moveToThread(main); }, Qt::BlockingQueuedConnection);
    worker.quit();
    // A QThread must not be destroyed while it is still running.
    worker.wait();
}

} // namespace
