// The tray object: menu, status icon, prompts of a contactless session, and its shutdown.

#include "Card/cardbuffer.h"
#include "Card/observer.h"
#include "Card/statusobserver.h"
#include "app/apptesthelpers.h"
#include "app/lumosmartcard.h"
#include "app/myapp.h"
#include "app/traymessageclickmanager.h"
#include "core/localserver.h"
#include "core/settings.h"
#include "dialogs/diagnosticsdialog.h"
#include "dialogs/readersandcardsdialog.h"
#include "dialogs/softwareupdater.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileOpenEvent>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

using apptest::UrlRecorder;

// Builds real tray objects with their servers, dialogs and observer thread, then drives them
// through menu entries, slots and signals emitted by hand. SetUp puts the shared settings into a
// known state and reserves a command port; a test that needs other ports or settings at start
// changes them before it calls make, because the constructor opens the servers. Recorders for
// opened addresses and answerers for dialogs must likewise be in place before the step that
// triggers them. Destroying the tray closes its ports, which the next test needs free again.
class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::privateRuntimeFolder();
        // The SCS ports are fixed; the command server gets a port of its own. The diagnostics
        // ask only the loopback name service, and the update service is a loopback address.
        ASSERT_TRUE(apptest::waitForFreePorts({LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}));
        commandPort_ = apptest::freePort();
        ASSERT_NE(commandPort_, 0);
        apptest::setUserSettings({{"HttpServerPort", QString::number(commandPort_)},
                                  {"HttpServerRandomPorts", QVariant()},
                                  {"NotifyUpdate", false},
                                  {"UpdateServerAddress", "https://127.0.0.1:1/"},
                                  {"ServiceHostName", "localhost"},
                                  {"PublicDnsResolver", "127.0.0.1"}});
        // Settings outlive each test, so the values other tests change are put back here, whatever
        // the test before left.
        Settings* settings = Settings::instance();
        settings->setUseInClosedSystem(true);
        settings->setNotifyPartialConnection(true);
        settings->setShowLogin(true);
        settings->setCustomLaunchCommands({});
        settings->setDebugLog(false);
    }
    // The last five arguments stay at "nothing to launch, nothing to post"; a test that needs a
    // launch or a post builds the tray itself.
    std::unique_ptr<LumoSmartCard> make(bool devmode = false) {
        return std::make_unique<LumoSmartCard>(devmode, QString(), false, QString(), false, false);
    }
    // Compares the exact text, so it finds an entry only while the menu is in the language of that
    // text. Hidden entries are found too. ADD_FAILURE records the failure without leaving the
    // function, hence the null result.
    static QAction* entry(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        ADD_FAILURE() << "no menu entry " << text.toStdString();
        return nullptr;
    }
    // Whether something listens on the loopback port.
    static bool answers(std::uint16_t port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        // A closed loopback port refuses the connection, which gives false.
        return socket.waitForConnected(3000);
    }
    std::uint16_t commandPort_ = 0;
    // The answer of the single-instance server to "GetPort".
    static QString askForPort() {
        QLocalSocket client;
        client.connectToServer(localServerName());
        if (!client.waitForConnected(5000)) {
            return QStringLiteral("(no connection)");
        }
        client.write("GetPort");
        client.flush();
        // The server ends its reply by closing the connection. It may have done so before the spy
        // exists, and then no further signal comes; the state is therefore looked at before
        // waiting.
        QSignalSpy closed(&client, &QLocalSocket::disconnected);
        if (client.state() != QLocalSocket::UnconnectedState && !closed.wait(10000)) {
            return QStringLiteral("(no answer)");
        }
        return QString::fromUtf8(client.readAll());
    }
    // The ports of the about dialog's list under the heading ("Open ports:", "Closed ports:").
    static QStringList aboutPorts(const QString& heading) {
        // The dialog need not be visible: the tests read it without opening it from the menu.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->inherits("AboutDialog")) {
                continue;
            }
            for (QLabel* label : widget->findChildren<QLabel*>()) {
                QStringList lines = label->text().split('\n', Qt::SkipEmptyParts);
                // takeFirst also removes the heading, so that a label "Open ports:\n5001\n5002"
                // returns 5001 and 5002. A label with another heading is skipped, its list having
                // been only a copy.
                if (!lines.isEmpty() && lines.takeFirst() == heading) {
                    return lines;
                }
            }
        }
        return {QStringLiteral("(no about dialog)")};
    }
    static QStringList entries(QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions()) {
            // Hidden entries are left out, so the lists show what a user sees, with "-" for each
            // visible separator.
            if (action->isVisible()) {
                texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            }
        }
        return texts;
    }
};

TEST_F(Tray, MenuFromTopToBottom) {
    auto tray = make();
    // "Update", "Retry connection" and "Debug" are absent: updates are switched off, all servers
    // run and devmode is off.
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
    // The second call with unchanged settings must replace the custom entries, not add them again.
    tray->updateUIFromSettings(settings);
    QStringList top = entries(tray->menu()).mid(0, 6);
    EXPECT_EQ(top, QStringList({"Login to LUMO", "First", "Second", "Third", "-", "About"}));

    settings->setShowLogin(false);
    settings->setCustomLaunchCommands({});
    tray->updateUIFromSettings(settings);
    // With the login entry hidden and no custom entries, the separator below them has to go as
    // well, otherwise "-" would come first.
    EXPECT_EQ(entries(tray->menu()).first(), "About");
}

TEST_F(Tray, DevmodeAddsTheDebugPanel) {
    auto tray = make(true);
    // Devmode switches the debug log on in the shared settings, which is why the test switches it
    // off again at its end.
    EXPECT_TRUE(Settings::instance()->debugLog());
    QAction* debug = nullptr;
    for (QAction* action : tray->menu()->actions()) {
        if (action->text() == "Debug") {
            debug = action;
        }
    }
    ASSERT_NE(debug, nullptr);
    debug->trigger();
    // The debug panel is the tray object's own widget, which stays hidden until this entry is
    // used.
    EXPECT_TRUE(tray->isVisible());
    tray->hide();
    Settings::instance()->setDebugLog(false);
}

TEST_F(Tray, LanguageSwitchRetranslatesTheMenu) {
    auto tray = make();
    // ChangeLanguage also stores the language, so the stored value is kept here and put back at
    // the end.
    const QString saved = Settings::instance()->language();
    tray->ChangeLanguage("fi");
    EXPECT_EQ(Settings::instance()->language(), "fi");
    QStringList texts = entries(tray->menu());
    EXPECT_EQ(texts.first(), "Kirjaudu LUMO-järjestelmään");
    EXPECT_TRUE(texts.contains("Avaa PIN2:n lukitus PUK-koodilla"));
    // The contactless session's box is built once: its button follows the language as well.
    ASSERT_EQ(tray->disconnectBox()->buttons().size(), 1);
    EXPECT_EQ(tray->disconnectBox()->buttons().first()->text(), "Katkaise sessio");
    // No catalogue: the language and the texts stay.
    tray->ChangeLanguage("de");
    EXPECT_EQ(Settings::instance()->language(), "fi");
    EXPECT_EQ(entries(tray->menu()).first(), "Kirjaudu LUMO-järjestelmään");
    tray->ChangeLanguage("sv");
    EXPECT_EQ(entries(tray->menu()).last(), "Stäng");
    // Going back to English restores the texts themselves; putting back the setting below would
    // not retranslate anything, and other tests look entries up by their English text.
    tray->ChangeLanguage("en");
    EXPECT_EQ(entries(tray->menu()).last(), "Quit");
    Settings::instance()->setLanguage(saved);
}

TEST_F(Tray, ManualFollowsTheLanguageAndItsAbsenceIsTold) {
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
    // Only the setting changes, not the menu texts. The manual is therefore chosen when the entry
    // is triggered, from the language stored at that moment.
    const auto showFor = [manual](const char* language) {
        Settings::instance()->setLanguage(language);
        manual->trigger();
    };
    // This build ships no manual: the entry says so and opens nothing.
    testenv::DialogAnswerer answers;
    answers.accept().accept();
    showFor("en");
    showFor("de");
    EXPECT_TRUE(files.urls.isEmpty());
    ASSERT_EQ(answers.seen().size(), 2);
    EXPECT_TRUE(answers.seen()[0].texts.contains("No user's manual is included in this build of Velmora ID."))
        << answers.seen()[0].texts.join('|').toStdString();

    // A manual put beside the program opens in the language's file; any language without a
    // manual of its own gets the Finnish one.
    const QString folder = QCoreApplication::applicationDirPath();
    // The order matters for the checks below, which expect En, Sv, Fi and then Fi once more for
    // "de".
    const QStringList names{"/VelmoraID_Manual_Win_En.pdf", "/VelmoraID_Manual_Win_Sv.pdf",
                            "/VelmoraID_Manual_Win_Fi.pdf"};
    for (const QString& name : names) {
        testenv::writeFile(folder + name, "%PDF-1.4\n");
    }
    for (const char* language : {"en", "sv", "fi", "de"}) {
        showFor(language);
    }
    // The files are removed before anything is checked, since a failing ASSERT leaves the test and
    // would let them remain for later runs.
    for (const QString& name : names) {
        QFile::remove(folder + name);
    }
    Settings::instance()->setLanguage(saved);
    // Both scripted answers were used up by the two triggers without a manual.
    EXPECT_TRUE(answers.done());
    ASSERT_EQ(files.urls.size(), 4);
    EXPECT_EQ(files.urls[0].toLocalFile(), folder + "/VelmoraID_Manual_Win_En.pdf");
    EXPECT_EQ(files.urls[1].toLocalFile(), folder + "/VelmoraID_Manual_Win_Sv.pdf");
    EXPECT_EQ(files.urls[2].toLocalFile(), folder + "/VelmoraID_Manual_Win_Fi.pdf");
    EXPECT_EQ(files.urls[3].toLocalFile(), folder + "/VelmoraID_Manual_Win_Fi.pdf");
}

TEST_F(Tray, ServersListenOnLoopbackAndCloseWithTheTray) {
    auto tray = make();
    EXPECT_EQ(tray->commandServerPorts(), QList<std::uint16_t>{commandPort_});
    EXPECT_EQ(tray->firstOpenPort(), commandPort_);
    EXPECT_TRUE(tray->serversFine());
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoReaders);
    EXPECT_EQ(tray->localCaPageAddress(), "http://127.0.0.1:53953/ca");
    // The same three ports are tried before and after the tray is destroyed, so the refusals below
    // come from its shutdown and not from servers that never started.
    for (const std::uint16_t port : {commandPort_, LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}) {
        EXPECT_TRUE(answers(port)) << port;
    }
    tray.reset();
    for (const std::uint16_t port : {commandPort_, LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}) {
        EXPECT_FALSE(answers(port)) << port;
    }
}

TEST_F(Tray, LoginEntryOpensTheLoginPageWithTheCommandPort) {
    auto tray = make();
    UrlRecorder pages("https");
    // The login entry is the first one in the menu while showLogin is on.
    tray->menu()->actions().first()->trigger();
    ASSERT_EQ(pages.urls.size(), 1);
    EXPECT_EQ(pages.urls.first().toString(), Settings::instance()->serverAddress() + "User/PortSelectLogin/" +
                                                 QString::number(commandPort_));
    // The placeholder is replaced both as written and percent-encoded: with port 5000 the text
    // becomes "x5000y5000".
    EXPECT_EQ(tray->replacePortPlaceholder("x{PORT}y%7BPORT%7D"), QStringLiteral("x%1y%1").arg(commandPort_));
}

TEST_F(Tray, NoCommandPortAtAll) {
    // The configured port and the only random one are taken.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, commandPort_));
    // Both places take the same number, so port 5000 gives the range "5000-5000", which holds just
    // the port already taken.
    apptest::setUserSettings({{"HttpServerRandomPorts", QStringLiteral("%1-%1").arg(commandPort_)}});
    auto tray = make();
    // The states told apart in these tests are 0 for all configured ports open, 1 for some port
    // failed while another is open, and 2 for none open.
    EXPECT_EQ(tray->connectionState(), 2);
    EXPECT_TRUE(tray->commandServerPorts().isEmpty());
    EXPECT_TRUE(entries(tray->menu()).contains("Retry connection"));
    UrlRecorder pages("https");
    // Without a port there is no login page address to build, so the entry opens nothing;
    // replacing a placeholder likewise yields an empty text instead of an address with a gap.
    tray->menu()->actions().first()->trigger();
    EXPECT_TRUE(pages.urls.isEmpty());
    EXPECT_EQ(tray->replacePortPlaceholder("x{PORT}"), QString());

    QLocalSocket client;
    client.connectToServer(localServerName());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GetPort");
    client.flush();
    QSignalSpy closed(&client, &QLocalSocket::disconnected);
    ASSERT_TRUE(closed.wait(10000));
    // A second instance gets the reason in place of a port. The prefix "ERROR:" or "OK:" tells the
    // two kinds of reply apart.
    EXPECT_EQ(QString::fromUtf8(client.readAll()), "ERROR:Korttiajurin alustus epäonnistui");

    // The port comes free: retrying opens it.
    taken.close();
    // The entry is triggered after the blocking socket is closed; the retry then opens the
    // configured port, clears the state and hides the entry again.
    entry(tray->menu(), "Retry connection")->trigger();
    EXPECT_EQ(tray->commandServerPorts(), QList<std::uint16_t>{commandPort_});
    EXPECT_EQ(tray->connectionState(), 0);
    EXPECT_FALSE(entries(tray->menu()).contains("Retry connection"));
}

TEST_F(Tray, ScsPortTakenShowsTheWarningIcon) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, LumoSmartCard::kScsPort));
    testenv::DialogAnswerer answers;
    // The box appears while the tray is being constructed, so its answer has to be scripted before
    // make is called.
    answers.accept();
    auto tray = make();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(answers.seen().first().texts.contains("Starting SCS Server in port 53952 failed!"));
    EXPECT_FALSE(tray->serversFine());
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconWarning);
    // A server failure outranks the card status: reporting OK leaves the warning in place, and so
    // does a loading phase, which restores the icon it found.
    tray->appStatusOk();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconWarning);
    tray->appStatusLoading();
    tray->appStatusLoadingDone();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconWarning);
    // The CA server and the command server run all the same.
    EXPECT_EQ(tray->localCaPageAddress(), "http://127.0.0.1:53953/ca");
    EXPECT_EQ(tray->firstOpenPort(), commandPort_);
}

TEST_F(Tray, LaunchAndPostGivenAtStartUseTheCommandPort) {
    // The post is sent once when it is answered; a failed send is tried again after the pause.
    const QList<QList<QByteArray>> answers = {{"200 OK"}, {"503 Service Unavailable", "200 OK"}};
    for (const QList<QByteArray>& statuses : answers) {
        // The address is opened during construction, so the recorder has to be there before the
        // tray.
        UrlRecorder pages("https");
        apptest::PostServer post(statuses);
        auto tray = std::make_unique<LumoSmartCard>(false, "https://x.test/start?port={PORT}", false,
                                                    post.address(), false, false);
        ASSERT_EQ(pages.urls.size(), 1);
        EXPECT_EQ(pages.urls.first().toString(),
                  QStringLiteral("https://x.test/start?port=%1").arg(commandPort_));
        // One send is expected for each scripted status: the list with 503 and 200 gives the
        // command port twice.
        EXPECT_EQ(post.ports(), QStringList(statuses.size(), QString::number(commandPort_)))
            << statuses.first().toStdString();
    }
}

TEST_F(Tray, FileOpenEventLaunchesThroughTheTray) {
    // The test program has to run with a MyApp as its application object, because that class
    // handles the file-open events.
    auto* app = qobject_cast<MyApp*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    UrlRecorder pages("https");
    QFileOpenEvent early(QUrl("https://x.test/early?port={PORT}"));
    // Before the tray object is there the event is taken and nothing opens.
    EXPECT_TRUE(QCoreApplication::sendEvent(app, &early));
    EXPECT_TRUE(pages.urls.isEmpty());

    auto tray = make();
    app->setTray(tray.get());
    // The scheme's login request and an address with the port to put in.
    QFileOpenEvent login(QUrl("lumosmartcard://default"));
    EXPECT_TRUE(QCoreApplication::sendEvent(app, &login));
    QFileOpenEvent page(QUrl("https://x.test/p?port={PORT}"));
    EXPECT_TRUE(QCoreApplication::sendEvent(app, &page));
    // The application is detached before the checks, so that even a failing ASSERT cannot leave it
    // with a pointer to the tray destroyed at the end of the test.
    app->setTray(nullptr);
    ASSERT_EQ(pages.urls.size(), 2);
    EXPECT_EQ(pages.urls[0].toString(), Settings::instance()->serverAddress() + "User/PortSelectLogin/" +
                                            QString::number(commandPort_));
    EXPECT_EQ(pages.urls[1].toString(), QStringLiteral("https://x.test/p?port=%1").arg(commandPort_));
}

TEST_F(Tray, FirstOpenPortAndThePartialConnectionReport) {
    // Three configured ports, the first of them taken.
    QTcpServer taken;
    // Port 0 lets the system choose a free port, which stays occupied as long as this server
    // listens.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    std::uint16_t third = apptest::freePort();
    // The command port is only chosen, not yet bound, so freePort may return the same number
    // again; the list needs three different ports.
    while (third == commandPort_) {
        third = apptest::freePort();
    }
    ASSERT_NE(third, 0);
    apptest::setUserSettings(
        {{"HttpServerPort",
          QStringLiteral("%1,%2,%3").arg(taken.serverPort()).arg(commandPort_).arg(third)}});
    // The tray of one pass is destroyed before the next is built, which frees its ports for the
    // second setting.
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "NotifyPartialConnection on" : "NotifyPartialConnection off");
        Settings::instance()->setNotifyPartialConnection(notify);
        auto tray = make();
        // Open ports keep the order of the configuration. With the first one taken, the second
        // becomes the port handed to other instances and placeholders.
        EXPECT_EQ(tray->commandServerPorts(), (QList<std::uint16_t>{commandPort_, third}));
        EXPECT_EQ(tray->firstOpenPort(), commandPort_);
        EXPECT_EQ(askForPort(), QStringLiteral("OK:%1").arg(commandPort_));
        // The state is 1 with either setting; the setting decides only whether the menu offers the
        // retry.
        EXPECT_EQ(tray->connectionState(), 1);
        // Only a report the user asked for offers the retry; the servers that run count as fine.
        EXPECT_EQ(entries(tray->menu()).contains("Retry connection"), notify);
        EXPECT_TRUE(tray->serversFine());
        EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoReaders);
        EXPECT_EQ(aboutPorts("Closed ports:"), QStringList{QString::number(taken.serverPort())});
        EXPECT_EQ(aboutPorts("Open ports:"),
                  (QStringList{QString::number(commandPort_), QString::number(third)}));
        // Retrying while the port is still taken opens nothing new and reports it again.
        tray->retryHttpServers();
        EXPECT_EQ(tray->commandServerPorts(), (QList<std::uint16_t>{commandPort_, third}));
        EXPECT_EQ(tray->connectionState(), 1);
        EXPECT_EQ(entries(tray->menu()).contains("Retry connection"), notify);
    }
}

TEST_F(Tray, RandomPortWhenNoConfiguredPortOpens) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, commandPort_));
    // Two free ports as the random ranges.
    QTcpServer probe;
    // The probe keeps its port bound while the second one is looked up, so the two cannot be
    // equal. It is closed before the tray starts, which leaves both free.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::uint16_t first = probe.serverPort();
    const std::uint16_t second = apptest::freePort();
    probe.close();
    ASSERT_NE(second, 0);
    apptest::setUserSettings({{"HttpServerRandomPorts", QStringLiteral("%1,%2").arg(first).arg(second)}});
    auto tray = make();
    const QList<std::uint16_t> ports = tray->commandServerPorts();
    ASSERT_EQ(ports.size(), 1);
    // Which of the two random ports gets opened is left open; just one is used, and the following
    // checks go by that one.
    EXPECT_TRUE(ports.first() == first || ports.first() == second) << ports.first();
    EXPECT_EQ(tray->firstOpenPort(), ports.first());
    EXPECT_TRUE(answers(ports.first()));
    EXPECT_EQ(askForPort(), QStringLiteral("OK:%1").arg(ports.first()));
    // The configured port failed: a partial connection, not none.
    EXPECT_EQ(tray->connectionState(), 1);
    EXPECT_EQ(aboutPorts("Closed ports:"), QStringList{QString::number(commandPort_)});
    EXPECT_EQ(aboutPorts("Open ports:"), QStringList{QString::number(ports.first())});
}

TEST_F(Tray, ScsCaPortTakenShowsItsBoxAndNoCaPage) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, LumoSmartCard::kScsCaPort));
    testenv::DialogAnswerer boxes;
    boxes.accept();
    auto tray = make();
    ASSERT_EQ(boxes.seen().size(), 1);
    EXPECT_EQ(boxes.seen().first().title, "Velmora ID");
    EXPECT_TRUE(boxes.seen().first().texts.contains("Starting SCS CA Server in port 53953 failed!"))
        << boxes.seen().first().texts.join('|').toStdString();
    // Without its server the CA page has no address, so the text is empty rather than a link that
    // leads nowhere.
    EXPECT_TRUE(tray->localCaPageAddress().isEmpty());
    EXPECT_FALSE(tray->serversFine());
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconWarning);
    // The SCS server and the command server run all the same.
    EXPECT_TRUE(answers(LumoSmartCard::kScsPort));
    EXPECT_EQ(tray->firstOpenPort(), commandPort_);
}

// The visible top-level window of a class, or null.
QWidget* shownWindow(const char* className) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A dialog may exist without being shown, so visibility is checked along with the class.
        if (widget->isVisible() && widget->inherits(className)) {
            return widget;
        }
    }
    return nullptr;
}

TEST_F(Tray, EachWindowEntryOpensItsWindow) {
    auto tray = make();
    const struct {
        const char* entry;
        const char* window;
    } cases[] = {
        {"About", "AboutDialog"},
        {"Error report", "ErrorReportDialog"},
        {"Settings", "SettingsDialog"},
        {"Diagnostics", "DiagnosticsDialog"},
        {"Readers and cards", "ReadersAndCardsDialog"},
        {"Sign document", "DocumentSigningDialog"},
    };
    // The icon kind shown while a window's slow operation runs.
    QList<int> busyIcons;
    // Slots run in the order in which they were connected. The tray connected its own during
    // construction, so the loading icon is already set when this one reads it.
    const auto recordIcon = [&busyIcons, &tray] { busyIcons << tray->currentIcon(); };
    // The dialogs exist as soon as the tray does, which allows connecting to them before their
    // entries are triggered.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* diagnostics = qobject_cast<DiagnosticsDialog*>(widget)) {
            QObject::connect(diagnostics, &DiagnosticsDialog::slowOperationStarted, recordIcon);
        } else if (auto* readers = qobject_cast<ReadersAndCardsDialog*>(widget)) {
            QObject::connect(readers, &ReadersAndCardsDialog::startSlowOperation, recordIcon);
        }
    }
    for (const auto& c : cases) {
        // The window must not be visible beforehand, otherwise finding it after the trigger would
        // prove nothing about the entry.
        ASSERT_EQ(shownWindow(c.window), nullptr) << c.window;
        QAction* action = entry(tray->menu(), c.entry);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isEnabled()) << c.entry;
        action->trigger();
        QWidget* window = shownWindow(c.window);
        EXPECT_NE(window, nullptr) << c.entry;
        if (window != nullptr) {
            // Hidden again so that it is out of the way of the entries that follow.
            window->hide();
        }
    }
    // The slow diagnostics and the reading of the readers showed the loading icon and put the
    // one before it back.
    EXPECT_EQ(busyIcons, (QList<int>{LumoSmartCard::IconLoading, LumoSmartCard::IconLoading}));
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoReaders);
}

TEST_F(Tray, AboutDialogListsThePorts) {
    auto tray = make();
    entry(tray->menu(), "About")->trigger();
    QWidget* about = shownWindow("AboutDialog");
    ASSERT_NE(about, nullptr);
    QStringList texts;
    for (QLabel* label : about->findChildren<QLabel*>()) {
        texts << label->text();
    }
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains(QString::number(commandPort_))) << all.toStdString();
    // 53952 is the fixed SCS port, listed beside the command port.
    EXPECT_TRUE(all.contains("53952")) << all.toStdString();
    about->hide();
}

TEST_F(Tray, UpdateEntryFollowsTheSetting) {
    // An update service address that is not used: every check is answered at once as one that
    // cannot reach the service, with the interactive check's box.
    apptest::setUserSettings({{"UpdateServerAddress", "http://update.test/"}});
    auto tray = make();
    EXPECT_FALSE(entries(tray->menu()).contains("Update"));
    Settings* settings = Settings::instance();
    settings->setNotifyUpdate(true);
    tray->updateUIFromSettings(settings);
    EXPECT_TRUE(entries(tray->menu()).contains("Update"));
    // The updater is a child of the tray only while update notices are on; it is created and
    // removed by updateUIFromSettings.
    EXPECT_NE(tray->findChild<SoftwareUpdater*>(), nullptr);
    // The entry and a click on the update balloon each start an interactive check.
    testenv::DialogAnswerer checks;
    checks.accept().accept();
    entry(tray->menu(), "Update")->trigger();
    // The click counts as one on the update balloon because that balloon was the last one shown.
    tray->showUpdateNotify("9.0.0.0");
    tray->messageClickManager()->messageClickedSlot();
    ASSERT_EQ(checks.seen().size(), 2);
    for (const testenv::DialogAnswerer::Seen& seen : checks.seen()) {
        EXPECT_TRUE(seen.texts.contains("Unable to check updates.")) << seen.texts.join('|').toStdString();
    }

    settings->setNotifyUpdate(false);
    tray->updateUIFromSettings(settings);
    EXPECT_FALSE(entries(tray->menu()).contains("Update"));
    // The updater has to be gone at once, not at some later turn of the event loop, since no
    // events are processed between the two calls.
    EXPECT_EQ(tray->findChild<SoftwareUpdater*>(), nullptr);
    // Without an updater a click on the update balloon starts no check: no box comes.
    tray->messageClickManager()->messageClickedSlot();
    EXPECT_EQ(checks.seen().size(), 2);
}

TEST_F(Tray, QuitEndsTheEventLoop) {
    auto tray = make();
    QAction* quit = tray->menu()->actions().last();
    ASSERT_EQ(quit->text(), "Quit");
    // A zero timer fires only once the event loop runs. Triggered directly, the entry would ask a
    // loop to quit that has not started yet.
    QTimer::singleShot(0, quit, &QAction::trigger);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(Tray, RetryConnectionEntryHiddenWhileServersAreFine) {
    auto tray = make();
    EXPECT_EQ(tray->connectionState(), 0);
    EXPECT_TRUE(tray->serversFine());
    // With all ports open a retry has nothing to do and must not change the state or bring up the
    // entry.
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
    // Had the second call saved the current icon, the saved kind would now be Loading and the icon
    // could not get back to NoCards.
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
    // Each icon kind from 0 to 4 must name a resource that can be loaded.
    for (int kind = 0; kind <= 4; ++kind) {
        EXPECT_FALSE(QIcon(LumoSmartCard::iconResource(kind)).isNull()) << kind;
    }
}

// A contactless card lifted briefly: "no cards" while it is away, ready again once its session
// has reconnected it (the card pass reports nothing for the card of a running session).
TEST_F(Tray, IconReadyAgainWhenTheContactlessSessionReconnects) {
    auto tray = make();
    StatusObserver* observer = tray->statusObserver();
    tray->appStatusOk();
    // The signals of a lifted card in turn: the card, then the last card, then its session. The
    // reconnection alone has to bring the icon back from NoCards to Ok, with no other card report.
    emit observer->cardRemoved();
    emit observer->allCardsRemoved();
    emit observer->cardDisconnected(9);
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconNoCards);
    emit observer->cardReconnected();
    EXPECT_EQ(tray->currentIcon(), LumoSmartCard::IconOk);
    EXPECT_FALSE(tray->disconnectBox()->isVisible());
}

TEST_F(Tray, BalloonClicks) {
    auto tray = make();
    TrayMessageClickManager* manager = tray->messageClickManager();
    QSignalSpy clicks(manager, &TrayMessageClickManager::messageClicked);
    // Neither a click before any balloon was shown nor one on a balloon with identifier -1 is
    // passed on.
    manager->messageClickedSlot();
    manager->showMessage("t", "x", QSystemTrayIcon::Information, 10, -1);
    manager->messageClickedSlot();
    EXPECT_EQ(clicks.count(), 0);
    tray->showUpdateNotify("4.2.0.0");
    EXPECT_EQ(manager->lastIdentifier(), 1);
    manager->messageClickedSlot();
    ASSERT_EQ(clicks.count(), 1);
    // The signal carries the identifier of the balloon clicked, here 1 for the update notice.
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);
}

TEST_F(Tray, ContactlessPinPrompt) {
    auto tray = make();
    // The prompts alone: no session attempt of the observer answers in between.
    QObject::disconnect(tray.get(), &LumoSmartCard::startNFCSession, tray->statusObserver(), nullptr);
    // The spy serves all the blocks below, so a count that stays at 1 means that the later prompts
    // started no session.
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
        // The card goes while the prompt is open: the step runs inside the dialog's own event
        // loop, before askPIN1ForNFC returns.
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
    {
        // OK with an empty field: no session either.
        testenv::DialogAnswerer answers;
        answers.typePin(QString());
        tray->askPIN1ForNFC();
        EXPECT_TRUE(answers.done());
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
        // Unlike the first prompt, this one starts a session even with an empty PIN, and passes
        // the empty text on.
        EXPECT_EQ(sessions.at(0).at(0).toString(), "");
        EXPECT_TRUE(answers.seen().first().texts.contains("PIN1 was incorrect. 2 tries left."));
    }
    {
        testenv::DialogAnswerer answers;
        // Two answers in order: the first cancels the PIN prompt, the second closes the failure
        // box that cancelling brings up.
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
    // Zero seconds closes the countdown box instead of showing a zero.
    tray->showDisconnectDialog(0);
    EXPECT_FALSE(tray->disconnectBox()->isVisible());
    tray->showDisconnectDialog(3);
    // A card that comes back during the countdown closes the box as well, before it has reached
    // zero.
    emit tray->statusObserver()->cardReconnected();
    EXPECT_FALSE(tray->disconnectBox()->isVisible());

    // Filled beforehand so that the check below can tell that the end of the session clears it
    // from the shared buffer.
    tray->cardBuffer()->nfcRegNumber = "010101-123A";
    tray->showSessionEndDialog();
    EXPECT_TRUE(tray->cardBuffer()->nfcRegNumber.isEmpty());
    EXPECT_TRUE(tray->sessionEndedBox()->isVisible());
    EXPECT_EQ(tray->sessionEndedBox()->text(), "Session has been terminated.");
    // The box does not block, so nothing closes it for the test; it is hidden here.
    tray->sessionEndedBox()->hide();
}

TEST_F(Tray, SingleInstanceServerAnswersWithTheCommandPort) {
    auto tray = make();
    ASSERT_TRUE(tray->singleInstanceServer()->isListening());
    QLocalSocket client;
    client.connectToServer(localServerName());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("GetPort");
    client.flush();
    // The spy is made before the loop runs again, and the server closing the connection is what
    // marks the reply as complete.
    QSignalSpy closed(&client, &QLocalSocket::disconnected);
    ASSERT_TRUE(closed.wait(10000));
    EXPECT_EQ(QString::fromUtf8(client.readAll()), QStringLiteral("OK:%1").arg(commandPort_));
}

TEST_F(Tray, ShutdownStopsTheObserverBeforeTheCardBufferGoes) {
    auto tray = make();
    // A QPointer turns null when its object is destroyed, which lets the test see the end of the
    // observer and its thread without touching freed memory.
    QPointer<StatusObserver> observer = tray->statusObserver();
    // The registration holds the Observer base, so the pointer is converted to that type before
    // the two are compared.
    EXPECT_EQ(registeredObserver(), static_cast<Observer*>(observer.data()));
    QThread* worker = observer->thread();
    ASSERT_NE(worker, QThread::currentThread());
    QPointer<QThread> workerPointer(worker);
    bool observerGoneFirst = false;
    bool workerStopped = false;
    // This runs while the card buffer is being destroyed and records how things stand at that
    // moment. The observer uses the buffer from its worker thread, so both must have ended by
    // then. The captured locals outlive the tray, which is reset below.
    QObject::connect(tray->cardBuffer(), &QObject::destroyed, [&] {
        observerGoneFirst = observer.isNull();
        // The thread object may already be deleted, which counts as stopped; if it still exists,
        // it must have finished.
        workerStopped = workerPointer.isNull() || workerPointer->isFinished();
    });
    const QString name = localServerName();
    tray.reset();
    EXPECT_TRUE(observerGoneFirst);
    EXPECT_TRUE(workerStopped);
    EXPECT_EQ(registeredObserver(), nullptr);
    QLocalSocket client;
    client.connectToServer(name);
    // The single-instance server went with the tray, so nothing answers under its name and a new
    // instance could take it.
    EXPECT_FALSE(client.waitForConnected(1000));
}

} // namespace
