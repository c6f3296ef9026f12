// The tray object with a contactless card on its reader, as the user meets it: PIN1 is asked when
// the card is put on the reader and opens a session; the card lifted briefly comes back into the
// session, the card lifted past the session's time-out ends it, and putting it back asks again.

#include "Card/statusobserver.h"
#include "app/apptesthelpers.h"
#include "app/lumosmartcard.h"
#include "app/myapp.h"
#include "core/settings.h"
#include "integration_card/simulatedcards.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

[[maybe_unused]] const bool g_application =
    testenv::requireApplication([](int& argc, char** argv) -> std::unique_ptr<QApplication> {
        return std::make_unique<MyApp>(argc, argv);
    });

constexpr int kCard = 0; // nfc-org-idme

// Types PIN1 into every PIN prompt that the tray shows, as its user would, and counts them. The
// tray's message boxes (the count-down, the end of a session) are not modal: they are left alone.
class PinTyper : public QObject {
public:
    PinTyper() {
        connect(&poll_, &QTimer::timeout, this, &PinTyper::answer);
        poll_.start(50);
    }
    int prompts = 0;

private:
    void answer() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* input = widget->findChild<QLineEdit*>(QStringLiteral("input"));
            auto* ok = widget->findChild<QAbstractButton*>(QStringLiteral("okButton"));
            if (!widget->isVisible() || input == nullptr || ok == nullptr || answered_.contains(widget)) {
                continue;
            }
            answered_.append(widget);
            ++prompts;
            QTest::keyClicks(input, QString::fromLatin1(sim::kPin1));
            ok->click();
            return;
        }
    }
    QTimer poll_;
    QList<QPointer<QWidget>> answered_;
};

bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return condition();
}

void setPresent(bool present) {
    sim::cardEnv({present ? "insert" : "remove", QString::number(kCard)});
    ASSERT_TRUE(sim::waitForCard(kCard, present));
}

class TrayWithContactlessCard : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::privateRuntimeFolder();
        ASSERT_TRUE(apptest::waitForFreePorts({LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}));
        apptest::setUserSettings({{"HttpServerPort", QString::number(apptest::freePort())},
                                  {"HttpServerRandomPorts", QVariant()},
                                  {"NotifyUpdate", false},
                                  {"UpdateServerAddress", "https://127.0.0.1:1/"}});
        Settings::instance()->setUseInClosedSystem(true);
        sim::ModeScope pcsc(sim::Mode::Pcsc, kCard);
        setPresent(true);
    }
    void TearDown() override {
        tray.reset();
        sim::cardEnv({"insert", QString::number(kCard)});
    }
    // Starts the tray with the card on its reader and waits for the session that PIN1 opens.
    void startWithSession() {
        tray = std::make_unique<LumoSmartCard>(false, QString(), false, QString(), false, false);
        StatusObserver* observer = tray->statusObserver();
        sessions = std::make_unique<QSignalSpy>(observer, &StatusObserver::cardInserted);
        ended = std::make_unique<QSignalSpy>(observer, &StatusObserver::NFCSessionEnded);
        reconnected = std::make_unique<QSignalSpy>(observer, &StatusObserver::cardReconnected);
        ASSERT_TRUE(waitFor([&] { return typer.prompts == 1 && sessions->size() == 1; }))
            << "prompts " << typer.prompts << ", sessions " << sessions->size();
        ASSERT_TRUE(waitFor([&] { return tray->currentIcon() == LumoSmartCard::IconOk; }))
            << "icon " << tray->currentIcon();
    }
    void setSessionTimeout(int seconds) {
        QMetaObject::invokeMethod(tray->statusObserver(), "nfcTimeoutChanged", Qt::QueuedConnection,
                                  Q_ARG(int, seconds));
    }

    PinTyper typer;
    std::unique_ptr<LumoSmartCard> tray;
    std::unique_ptr<QSignalSpy> sessions;
    std::unique_ptr<QSignalSpy> ended;
    std::unique_ptr<QSignalSpy> reconnected;
};

// Lifted for a moment, the card is back in its session: "no cards" while it is away, ready again
// when it has reconnected.
TEST_F(TrayWithContactlessCard, IconReadyAgainAfterTheCardReconnected) {
    startWithSession();
    if (HasFatalFailure()) {
        return;
    }
    setPresent(false);
    EXPECT_TRUE(waitFor([&] { return tray->currentIcon() == LumoSmartCard::IconNoCards; }))
        << "icon " << tray->currentIcon();
    setPresent(true);
    ASSERT_TRUE(waitFor([&] { return reconnected->size() == 1; }));
    EXPECT_TRUE(waitFor([&] { return tray->currentIcon() == LumoSmartCard::IconOk; }, 5000))
        << "icon " << tray->currentIcon();
    EXPECT_EQ(ended->size(), 0);
    EXPECT_EQ(typer.prompts, 1) << "PIN1 asked again within the session";
}

// Each round: the card stays away past the session's time-out, the session ends, and putting the
// card back asks for PIN1 again and opens a new session.
TEST_F(TrayWithContactlessCard, EveryReturnAfterATimeOutAsksForPin1Again) {
    startWithSession();
    if (HasFatalFailure()) {
        return;
    }
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        setSessionTimeout(1);
        setPresent(false);
        ASSERT_TRUE(waitFor([&] { return ended->size() == round; })) << "the session did not end";
        setPresent(true);
        ASSERT_TRUE(waitFor([&] { return typer.prompts == round + 1; })) << "no PIN1 prompt";
        ASSERT_TRUE(waitFor([&] { return sessions->size() == round + 1; })) << "no new session";
    }
}

} // namespace
