// The contactless selection paths with the contactless simulated cards over PC/SC: the cards known
// by their UIDs, the reader choice, the contactless password, the session card's registration
// number, a connection refused because the card was removed, and the status observer's PIN1
// prompt for a card put on a contactless reader.
#include "Card/cardbuffer.h"
#include "Card/pacesession.h"
#include "Card/statusobserver.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "nfccards.h"
#include "server/smartcardobserver.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>

#include <atomic>
#include <dlfcn.h>

namespace selection_test {

const bool g_widgets = testenv::requireWidgets();

// The result that the next SCardConnect of this program answers instead of pcscd (0: none).
// pcscd has no way to answer SCARD_W_REMOVED_CARD to a connection on demand.
std::atomic<LONG> g_nextConnectResult{0};

} // namespace selection_test

// Every PC/SC connection of this program passes here.
extern "C" LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD protocols,
                             LPSCARDHANDLE card, LPDWORD activeProtocol) {
    using Connect = LONG (*)(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE, LPDWORD);
    static const auto pcscLite = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "SCardConnect"));
    const LONG injected = selection_test::g_nextConnectResult.exchange(0);
    if (injected != 0) {
        return injected;
    }
    return pcscLite(context, reader, shareMode, protocols, card, activeProtocol);
}

namespace selection_test {

using nfc::kIdentityCard;
using nfc::kLockCard;
using nfc::kOrgCard;

QString normalizedReader(int card) {
    return Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(card)));
}

QByteArray uidOf(int card) {
    return QByteArray::fromHex(nfc::uid(card).toLatin1());
}

// The text that the log has gained since the object was made.
class LogWatch {
public:
    LogWatch() : start_(QFile(MessageLogger::instance()->fileName()).size()) {}
    QString added() const {
        QFile file(MessageLogger::instance()->fileName());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        file.seek(start_);
        return QString::fromUtf8(file.readAll());
    }

private:
    qint64 start_;
};

// The change source of the card-wait dialog: the card-status notifications in the program.
class ChangeSource : public QObject {
    Q_OBJECT

public:
    int fastPolling = 0;

public slots:
    void startFastPolling() { ++fastPolling; }

signals:
    void changeDetected();
};

class ContactlessSelection : public ::testing::Test {
protected:
    void SetUp() override { nfc::insertAll(); }
    void TearDown() override {
        Settings::instance()->setExcludedReaders({});
        g_nextConnectResult = 0;
        nfc::insertAll();
    }
    // Only the readers of these cards are seen.
    static void onlyReadersOf(const QList<int>& cards) {
        QSet<QString> excluded;
        for (int card = 0; card < nfc::kCardCount; ++card) {
            if (!cards.contains(card)) {
                excluded.insert(normalizedReader(card));
            }
        }
        Settings::instance()->setExcludedReaders(excluded);
    }

    sim::ModeScope pcsc{sim::Mode::Pcsc, kOrgCard};
};

TEST_F(ContactlessSelection, CardsKnownByTheirUidsAndTheReaderChoice) {
    CardBuffer buffer;
    buffer.updateCardInfo();
    const QList<BufferedCardPointer> cards = buffer.contactlessCards();
    ASSERT_EQ(cards.size(), nfc::kCardCount);
    for (int card = 0; card < nfc::kCardCount; ++card) {
        EXPECT_EQ(cards.at(card)->readerNameW(), sim::readerName(card));
        EXPECT_EQ(cards.at(card)->uid(), uidOf(card));
        EXPECT_FALSE(cards.at(card)->hasCardInfo());
    }

    {
        testenv::DialogAnswerer answers;
        answers.choose(1);
        EXPECT_EQ(buffer.chooseReader(cards, 10).get(), cards.at(1).get());
        ASSERT_EQ(answers.seen().size(), 1);
        EXPECT_TRUE(answers.seen().first().texts.contains("Select card reader:"))
            << answers.seen().first().texts.join('|').toStdString();
    }
    {
        testenv::DialogAnswerer answers; // one card: no dialog
        EXPECT_EQ(buffer.chooseReader({cards.at(2)}, 10).get(), cards.at(2).get());
    }
    // Cards without a UID are no contactless choice.
    const auto contact = BufferedCardPointer::create(L"Contact reader", nullptr);
    try {
        buffer.chooseReader({contact}, 10);
        ADD_FAILURE() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::NoSuitableCard);
    }

    // A card taken off its reader is no contactless card of the buffer any more.
    nfc::setPresent(kLockCard, false);
    buffer.updateCardInfo();
    const QList<BufferedCardPointer> left = buffer.contactlessCards();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left.at(0)->readerNameW(), sim::readerName(kOrgCard));
    EXPECT_EQ(left.at(1)->readerNameW(), sim::readerName(kIdentityCard));
}

TEST_F(ContactlessSelection, PasswordModes) {
    onlyReadersOf({kIdentityCard});
    CardBuffer buffer;
    buffer.updateCardInfo();

    struct Case {
        int mode;
        const char* typed;
        QString password;
    };
    for (const Case& c : {Case{0, nullptr, QString()}, Case{1, "12a34", QStringLiteral("1234")},
                          Case{2, "12a34", QStringLiteral("12a34")}}) {
        SCOPED_TRACE(c.mode);
        testenv::DialogAnswerer answers;
        if (c.typed != nullptr) {
            answers.typePin(QString::fromLatin1(c.typed));
        }
        QString password;
        QByteArray uid;
        QString readerName;
        buffer.askNfcPassword(c.mode, 10, password, uid, readerName, nullptr);
        EXPECT_TRUE(answers.done());
        EXPECT_EQ(password, c.password);
        EXPECT_EQ(uid, uidOf(kIdentityCard));
        EXPECT_EQ(readerName, QString::fromStdWString(sim::readerName(kIdentityCard)));
        if (c.typed != nullptr) {
            ASSERT_EQ(answers.seen().size(), 1);
            EXPECT_TRUE(answers.seen().first().texts.contains("Enter password:"));
        }
    }
}

TEST_F(ContactlessSelection, PasswordWaitsForACard) {
    onlyReadersOf({});
    CardBuffer buffer;
    buffer.updateCardInfo();
    ASSERT_TRUE(buffer.contactlessCards().isEmpty());
    QString password;
    QByteArray uid;
    QString readerName;
    {
        testenv::DialogAnswerer answers; // no time-out: no dialog, the failure at once
        try {
            buffer.askNfcPassword(0, 0, password, uid, readerName, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const SCException& e) {
            EXPECT_EQ(e.code(), SCException::NoSuitableCard);
        }
    }

    ChangeSource source;
    testenv::DialogAnswerer answers;
    // "Read card" while no card is there shows the dialog again; then a card comes and the
    // notifications report the change.
    answers.accept().then([&](QWidget*) {
        onlyReadersOf({kOrgCard});
        buffer.updateCardInfo();
        emit source.changeDetected();
    });
    buffer.askNfcPassword(0, 30, password, uid, readerName, &source);
    EXPECT_TRUE(answers.done());
    ASSERT_EQ(answers.seen().size(), 2);
    EXPECT_TRUE(answers.seen().at(0).texts.contains("Please insert NFC card to reader"))
        << answers.seen().at(0).texts.join('|').toStdString();
    EXPECT_EQ(source.fastPolling, 2);
    EXPECT_EQ(uid, uidOf(kOrgCard));
    EXPECT_EQ(readerName, QString::fromStdWString(sim::readerName(kOrgCard)));
}

TEST_F(ContactlessSelection, RegistrationNumberOfTheSessionCard) {
    CardBuffer buffer;
    buffer.updateCardInfo();
    const QString regNumber =
        buffer.reconnectNfcCard(sim::readerName(kOrgCard), QString::fromLatin1(sim::kPin1));
    ASSERT_FALSE(regNumber.isEmpty());
    EXPECT_TRUE(buffer.hasCardFor(regNumber));
    EXPECT_FALSE(buffer.hasCardFor(regNumber + "0"));
    // The cards known only by their UIDs carry no number.
    EXPECT_FALSE(buffer.hasCardFor(QString()));

    nfc::setPresent(kOrgCard, false);
    buffer.updateCardInfo();
    EXPECT_TRUE(buffer.hasCardFor(regNumber)) << "a scan keeps the session card";
    buffer.refreshCards();
    EXPECT_FALSE(buffer.hasCardFor(regNumber));
}

TEST_F(ContactlessSelection, ConnectionRefusedBecauseTheCardWasRemoved) {
    CardBuffer buffer;
    const QString regNumber =
        buffer.reconnectNfcCard(sim::readerName(kOrgCard), QString::fromLatin1(sim::kPin1));
    ASSERT_FALSE(regNumber.isEmpty());

    // The refresh meets the session card's removal when it connects: the card is dropped,
    // nothing is logged, the refresh goes on.
    Settings::instance()->setAllowLogging(true);
    Settings::instance()->setDebugLog(true);
    LogWatch log;
    g_nextConnectResult = SCARD_W_REMOVED_CARD;
    bool changed = false;
    EXPECT_NO_THROW(changed = buffer.refreshCards());
    EXPECT_TRUE(changed);
    EXPECT_FALSE(buffer.hasCardFor(regNumber));
    EXPECT_FALSE(log.added().contains("SCardConnectW failed")) << log.added().toStdString();

    struct Case {
        LONG result;
        const char* detail;
        bool logged;
    };
    for (const Case& c :
         {Case{SCARD_W_REMOVED_CARD, "80100069", false}, Case{SCARD_E_SHARING_VIOLATION, "8010000b", true}}) {
        SCOPED_TRACE(c.detail);
        BufferedCard card(sim::readerName(kOrgCard),
                          QSharedPointer<PaceSession>::create(QString::fromLatin1(sim::kPin1)));
        LogWatch connectLog;
        g_nextConnectResult = c.result;
        PcscContext context;
        try {
            card.connect(context.handle());
            ADD_FAILURE() << "no exception";
        } catch (const SCException& e) {
            EXPECT_EQ(e.code(), SCException::CardConnectFailed);
            EXPECT_EQ(e.detail(), QString::fromLatin1(c.detail));
        }
        card.disconnect();
        EXPECT_EQ(card.handle(), 0u);
        EXPECT_EQ(
            connectLog.added().contains(QStringLiteral("SCardConnectW failed error code hex ") + c.detail),
            c.logged)
            << connectLog.added().toStdString();
    }
}

// Records the observer's signals on this thread, in the order they arrive.
class Recorder : public QObject {
public:
    explicit Recorder(StatusObserver& observer) {
        const auto record = [this](const char* name) {
            return [this, name] { signals_ << QString::fromLatin1(name); };
        };
        connect(&observer, &StatusObserver::cardInserted, this, record("cardInserted"));
        connect(&observer, &StatusObserver::cardRemoved, this, record("cardRemoved"));
        connect(&observer, &StatusObserver::readerInserted, this, record("readerInserted"));
        connect(&observer, &StatusObserver::askPIN1ForNFC, this, record("askPIN1ForNFC"));
        connect(&observer, &StatusObserver::cardReconnected, this, record("cardReconnected"));
        connect(&observer, &StatusObserver::NFCSessionEnded, this, record("NFCSessionEnded"));
        connect(&observer, &StatusObserver::startingNFCSessionFailed, this,
                record("startingNFCSessionFailed"));
        connect(&observer, &StatusObserver::wrongNFCPIN, this, record("wrongNFCPIN"));
    }
    // Serves events until the wanted count of a signal has come (failing the test when it does
    // not come in a bounded while); the signals since the last call.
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

TEST_F(ContactlessSelection, ObserverAsksForPin1OnlyWithoutASession) {
    onlyReadersOf({kOrgCard, kIdentityCard}); // the third card's PIN1 may be locked
    CardBuffer buffer;
    StatusObserver observer(&buffer, nullptr);
    Recorder recorder(observer);
    observer.start();
    // Contactless cards: a PIN1 prompt each, no insertion.
    EXPECT_EQ(recorder.waitFor("askPIN1ForNFC", 2),
              (QStringList{"readerInserted", "readerInserted", "askPIN1ForNFC", "askPIN1ForNFC"}));

    // The PIN that the tray passes on opens the session on the reader seen last.
    QMetaObject::invokeMethod(&observer, "startNFCSession", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromLatin1(sim::kPin1)));
    EXPECT_EQ(recorder.waitFor("cardInserted"), QStringList{"cardInserted"});
    EXPECT_FALSE(buffer.nfcRegNumber.isEmpty());
    EXPECT_TRUE(buffer.hasCardFor(buffer.nfcRegNumber));

    // While the session runs, a contactless card put on a reader is not asked for.
    nfc::setPresent(kIdentityCard, false);
    recorder.waitFor("cardRemoved");
    nfc::setPresent(kIdentityCard, true);
    QStringList seen = recorder.waitFor("cardReconnected");
    // The removal of another card: the pass that reports it has reported the return too.
    nfc::setPresent(kOrgCard, false);
    seen += recorder.waitFor("cardRemoved");
    EXPECT_FALSE(seen.contains("askPIN1ForNFC")) << seen.join(' ').toStdString();
    EXPECT_FALSE(seen.contains("cardInserted")) << seen.join(' ').toStdString();

    // Without a session the next contactless card is asked for again.
    QMetaObject::invokeMethod(&observer, "stopNFCTimeout", Qt::QueuedConnection);
    recorder.waitFor("cardRemoved");
    nfc::setPresent(kIdentityCard, false);
    recorder.waitFor("cardRemoved");
    nfc::setPresent(kIdentityCard, true);
    seen = recorder.waitFor("askPIN1ForNFC");
    EXPECT_FALSE(seen.contains("cardInserted")) << seen.join(' ').toStdString();
    observer.shutdown();
}

TEST_F(ContactlessSelection, EndedSessionMarksTheCardAbsentForItsSubscriptions) {
    onlyReadersOf({kOrgCard});
    CardBuffer buffer;
    SmartCardObserver notifications(&buffer);
    // Only the ended session changes the presence here, not the notifications' own polling.
    for (QTimer* timer : notifications.findChildren<QTimer*>()) {
        timer->stop();
    }
    StatusObserver observer(&buffer, &notifications);
    Recorder recorder(observer);
    observer.start();
    recorder.waitFor("askPIN1ForNFC");
    QMetaObject::invokeMethod(&observer, "startNFCSession", Qt::QueuedConnection,
                              Q_ARG(QString, QString::fromLatin1(sim::kPin1)));
    recorder.waitFor("cardInserted");
    const QString regNumber = buffer.nfcRegNumber;
    ASSERT_FALSE(regNumber.isEmpty());
    notifications.addNotification("http://127.0.0.1:1/status", "holder", regNumber, 60, 0);
    notifications.addNotification("http://127.0.0.1:1/status", "other", regNumber + "X", 60, 0);

    // The card stays away longer than the session waits for it.
    QMetaObject::invokeMethod(&observer, "nfcTimeoutChanged", Qt::QueuedConnection, Q_ARG(int, 1));
    nfc::setPresent(kOrgCard, false);
    recorder.waitFor("NFCSessionEnded");
    QCoreApplication::processEvents();
    const QList<SmartCardObserver::NotificationInfo>& after = notifications.notifications();
    ASSERT_EQ(after.size(), 2);
    EXPECT_FALSE(after.at(0).isPresent);
    EXPECT_TRUE(after.at(1).isPresent);
    observer.shutdown();
    nfc::setPresent(kOrgCard, true);
}

} // namespace selection_test

#include "selection_test.moc"
