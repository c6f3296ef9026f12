// The tray object: menu, status icon, prompts of a contactless session, and its shutdown.

#include "Card/cardbuffer.h"
#include "Card/observer.h"
#include "Card/statusobserver.h"
#include "app/apptesthelpers.h"
#include "app/lumosmartcard.h"
#include "app/traymessageclickmanager.h"
#include "core/localserver.h"
#include "core/settings.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

// Records the URLs handed to QDesktopServices for one scheme.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QString& scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(scheme_); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }

private:
    QString scheme_;
};

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::privateRuntimeFolder();
        Settings* settings = Settings::instance();
        settings->setUseInClosedSystem(true);
        settings->setNotifyPartialConnection(true);
        settings->setShowLogin(true);
        settings->setCustomLaunchCommands({});
        settings->setDebugLog(false);
    }
    std::unique_ptr<LumoSmartCard> make(bool devmode = false) {
        return std::make_unique<LumoSmartCard>(devmode, QString(), false, QString(), false, false);
    }
    static QStringList entries(QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions()) {
            if (action->isVisible()) {
                texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            }
        }
        return texts;
    }
};

TEST_F(Tray, MenuFromTopToBottom) {
    auto tray = make();
    const QStringList expected = {"Login to LUMO",
                                  "-",
                                  "About",
                                  "-",
                                  "Show User's Manual",
                                  "-",
                                  "Error report",
                                  "Settings",
                                  "Diagnostics",
                                  "Readers and cards",
                                  "Sign document",
                                  "-",
                                  "Activate card",
                                  "Change PIN1",
                                  "Change PIN2",
                                  "Unlock PIN1 with PUK",
                                  "Unlock PIN2 with PUK",
                                  "-",
                                  "Quit"};
    EXPECT_EQ(entries(tray->menu()), expected);
    EXPECT_FALSE(Settings::instance()->debugLog());
    EXPECT_FALSE(tray->isVisible());
}

TEST_F(Tray, CustomLaunchEntriesFollowTheSettings) {
    auto tray = make();
    Settings* settings = Settings::instance();
    settings->setCustomLaunchCommands({{"a", "", "https://a.test/{PORT}", "First"},
                                       {"b", "", "https://b.test/{PORT}", "Second"},
                                       {"c", "", "https://c.test/{PORT}", "Third"}});
    tray->updateUIFromSettings(settings);
    tray->updateUIFromSettings(settings);
    QStringList top = entries(tray->menu()).mid(0, 6);
    EXPECT_EQ(top, QStringList({"Login to LUMO", "First", "Second", "Third", "-", "About"}));

    settings->setShowLogin(false);
    settings->setCustomLaunchCommands({});
    tray->updateUIFromSettings(settings);
    EXPECT_EQ(entries(tray->menu()).first(), "About");
}

TEST_F(Tray, DevmodeAddsTheDebugPanel) {
    auto tray = make(true);
    EXPECT_TRUE(Settings::instance()->debugLog());
    QAction* debug = nullptr;
    for (QAction* action : tray->menu()->actions()) {
        if (action->text() == "Debug") {
            debug = action;
        }
    }
    ASSERT_NE(debug, nullptr);
    debug->trigger();
    EXPECT_TRUE(tray->isVisible());
    tray->hide();
    Settings::instance()->setDebugLog(false);
}

TEST_F(Tray, LanguageSwitchRetranslatesTheMenu) {
    auto tray = make();
    const QString saved = Settings::instance()->language();
    tray->ChangeLanguage("fi");
    EXPECT_EQ(Settings::instance()->language(), "fi");
    QStringList texts = entries(tray->menu());
    EXPECT_EQ(texts.first(), "Kirjaudu LUMO-järjestelmään");
    EXPECT_TRUE(texts.contains("Avaa PIN2:n lukitus PUK-koodilla"));
    // No catalogue: the language and the texts stay.
    tray->ChangeLanguage("de");
    EXPECT_EQ(Settings::instance()->language(), "fi");
    EXPECT_EQ(entries(tray->menu()).first(), "Kirjaudu LUMO-järjestelmään");
    tray->ChangeLanguage("sv");
    EXPECT_EQ(entries(tray->menu()).last(), "Stäng");
    tray->ChangeLanguage("en");
    EXPECT_EQ(entries(tray->menu()).last(), "Quit");
    Settings::instance()->setLanguage(saved);
}

TEST_F(Tray, ManualFollowsTheLanguage) {
    auto tray = make();
    UrlRecorder files("file");
    QAction* manual = nullptr;
    for (QAction* action : tray->menu()->actions()) {
        if (action->text() == "Show User's Manual") {
            manual = action;
        }
    }
    ASSERT_NE(manual, nullptr);
    const QString saved = Settings::instance()->language();
    for (const char* language : {"en", "sv", "fi", "de"}) {
        Settings::instance()->setLanguage(language);
        manual->trigger();
    }
    Settings::instance()->setLanguage(saved);
    ASSERT_EQ(files.urls.size(), 4);
    const QString folder = QCoreApplication::applicationDirPath();
    EXPECT_EQ(files.urls[0].toLocalFile(), folder + "/VelmoraID_Manual_Win_En.pdf");
    EXPECT_EQ(files.urls[1].toLocalFile(), folder + "/VelmoraID_Manual_Win_Sv.pdf");
    EXPECT_EQ(files.urls[2].toLocalFile(), folder + "/VelmoraID_Manual_Win_Fi.pdf");
    EXPECT_EQ(files.urls[3].toLocalFile(), folder + "/VelmoraID_Manual_Win_Fi.pdf");
}

TEST_F(Tray, LoginEntryWithoutOpenPortOpensNothing) {
    auto tray = make();
    UrlRecorder pages("https");
    tray->menu()->actions().first()->trigger();
    EXPECT_TRUE(pages.urls.isEmpty());
    EXPECT_EQ(tray->replacePortPlaceholder("x{PORT}"), QString());
}

TEST_F(Tray, QuitEndsTheEventLoop) {
    auto tray = make();
    QAction* quit = tray->menu()->actions().last();
    ASSERT_EQ(quit->text(), "Quit");
    QTimer::singleShot(0, quit, &QAction::trigger);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(Tray, RetryConnectionEntryHiddenWhileServersAreFine) {
    auto tray = make();
    EXPECT_EQ(tray->connectionState(), 0);
    EXPECT_TRUE(tray->serversFine());
    tray->retryHttpServers();
    EXPECT_EQ(tray->connectionState(), 0);
    EXPECT_FALSE(entries(tray->menu()).contains("Retry connection"));
}

TEST_F(Tray, StatusIconKinds) {
    auto tray = make();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoReaders);
    tray->appStatusNoCards();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoCards);
    // Loading twice keeps the first saved kind; done restores it.
    tray->appStatusLoading();
    tray->appStatusLoading();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconLoading);
    EXPECT_EQ(tray->savedIcon(), LumoSmartCard::IconNoCards);
    tray->appStatusLoadingDone();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoCards);
    tray->appStatusOk();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconOk);
    // The observer's signals reach the icon.
    emit tray->statusObserver()->allReadersRemoved();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoReaders);
    emit tray->statusObserver()->allCardsRemoved();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoCards);
    EXPECT_EQ(LumoSmartCard::iconResource(LumoSmartCard::IconWarning), ":/icons/logo-warn.png");
    for (int kind = 0; kind <= 4; ++kind) {
        EXPECT_FALSE(QIcon(LumoSmartCard::iconResource(kind)).isNull()) << kind;
    }
}

TEST_F(Tray, BalloonClicks) {
    auto tray = make();
    TrayMessageClickManager* manager = tray->messageClickManager();
    QSignalSpy clicks(manager, &TrayMessageClickManager::messageClicked);
    manager->messageClickedSlot();
    manager->showMessage("t", "x", QSystemTrayIcon::Information, 10, -1);
    manager->messageClickedSlot();
    EXPECT_EQ(clicks.count(), 0);
    tray->showUpdateNotify("4.2.0.0");
    EXPECT_EQ(manager->lastIdentifier(), 1);
    manager->messageClickedSlot();
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);
}

TEST_F(Tray, ContactlessPinPrompt) {
    auto tray = make();
    // The prompts alone: no session attempt of the observer answers in between.
    QObject::disconnect(tray.get(), &LumoSmartCard::startNFCSession, tray->statusObserver(), nullptr);
    QSignalSpy sessions(tray.get(), &LumoSmartCard::startNFCSession);
    {
        testenv::DialogAnswerer answers;
        answers.typePin("123456");
        tray->askPIN1ForNFC();
        EXPECT_TRUE(answers.done());
        ASSERT_EQ(sessions.count(), 1);
        EXPECT_EQ(sessions.at(0).at(0).toString(), "123456");
        ASSERT_FALSE(answers.seen().isEmpty());
        EXPECT_TRUE(answers.seen().first().texts.contains("Enter PIN1:"));
    }
    {
        // Removing the card closes the prompt; no session starts.
        testenv::DialogAnswerer answers;
        StatusObserver* observer = tray->statusObserver();
        answers.then([observer](QWidget*) { emit observer->cardRemoved(); });
        tray->askPIN1ForNFC();
        EXPECT_EQ(sessions.count(), 1);
    }
    {
        testenv::DialogAnswerer answers;
        answers.cancel();
        tray->askPIN1ForNFC();
        EXPECT_EQ(sessions.count(), 1);
    }
}

TEST_F(Tray, WrongPinPromptAndFailure) {
    auto tray = make();
    // The prompts alone: no session attempt of the observer answers in between.
    QObject::disconnect(tray.get(), &LumoSmartCard::startNFCSession, tray->statusObserver(), nullptr);
    QSignalSpy sessions(tray.get(), &LumoSmartCard::startNFCSession);
    {
        testenv::DialogAnswerer answers;
        answers.typePin("");
        tray->showWrongPinCodeDialog(2);
        ASSERT_EQ(sessions.count(), 1);
        EXPECT_EQ(sessions.at(0).at(0).toString(), "");
        EXPECT_TRUE(answers.seen().first().texts.contains("PIN1 was incorrect. 2 tries left."));
    }
    {
        testenv::DialogAnswerer answers;
        answers.cancel().accept();
        tray->showWrongPinCodeDialog(1);
        EXPECT_EQ(sessions.count(), 1);
        ASSERT_EQ(answers.seen().size(), 2);
        EXPECT_TRUE(answers.seen().at(1).texts.contains("Nfc connection failed"));
    }
}

TEST_F(Tray, DisconnectCountdownAndSessionEnd) {
    auto tray = make();
    tray->showDisconnectDialog(5);
    EXPECT_TRUE(tray->disconnectBox()->isVisible());
    EXPECT_EQ(tray->disconnectBox()->text(),
              "NFC session terminates after 5 seconds. Bring card back to NFC reader.");
    tray->showDisconnectDialog(0);
    EXPECT_FALSE(tray->disconnectBox()->isVisible());
    tray->showDisconnectDialog(3);
    emit tray->statusObserver()->cardReconnected();
    EXPECT_FALSE(tray->disconnectBox()->isVisible());

    tray->cardBuffer()->nfcRegNumber = "010101-123A";
    tray->showSessionEndDialog();
    EXPECT_TRUE(tray->cardBuffer()->nfcRegNumber.isEmpty());
    EXPECT_TRUE(tray->sessionEndedBox()->isVisible());
    EXPECT_EQ(tray->sessionEndedBox()->text(), "Session has been terminated.");
    tray->sessionEndedBox()->hide();
}

TEST_F(Tray, SingleInstanceServerAnswersWithoutCommandServer) {
    auto tray = make();
    ASSERT_TRUE(tray->singleInstanceServer()->isListening());
    QLocalSocket client;
    client.connectToServer(localServerName());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GetPort");
    client.flush();
    QSignalSpy closed(&client, &QLocalSocket::disconnected);
    ASSERT_TRUE(closed.wait(10000));
    EXPECT_EQ(QString::fromUtf8(client.readAll()), "ERROR:Korttiajurin alustus epäonnistui");
}

TEST_F(Tray, ShutdownStopsTheObserverBeforeTheCardBufferGoes) {
    auto tray = make();
    QPointer<StatusObserver> observer = tray->statusObserver();
    EXPECT_EQ(registeredObserver(), static_cast<Observer*>(observer.data()));
    QThread* worker = observer->thread();
    ASSERT_NE(worker, QThread::currentThread());
    QPointer<QThread> workerPointer(worker);
    bool observerGoneFirst = false;
    bool workerStopped = false;
    QObject::connect(tray->cardBuffer(), &QObject::destroyed, [&] {
        observerGoneFirst = observer.isNull();
        workerStopped = workerPointer.isNull() || workerPointer->isFinished();
    });
    const QString name = localServerName();
    tray.reset();
    EXPECT_TRUE(observerGoneFirst);
    EXPECT_TRUE(workerStopped);
    EXPECT_EQ(registeredObserver(), nullptr);
    QLocalSocket client;
    client.connectToServer(name);
    EXPECT_FALSE(client.waitForConnected(1000));
}

} // namespace

#include "tray_test.moc"
