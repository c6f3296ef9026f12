/*
 * Runs the diagnostics helper and its dialog against simulated cards, with a fake tray that
 * supplies the ports and fake card tests that record their calls and return a chosen error code.
 * The helper hands over a summary and a report text through its sendResults signal before the call
 * returns; the dialog tests read the text from the view and click the real buttons. A login or
 * signature test needs a card certificate chosen first, which a scripted dialog answer does. The
 * fakes' during callbacks run code in the middle of a report or test, to check that nothing else
 * starts then.
 */
#include "diagsupport.h"

#include "Card/cardapdu.h"
#include "Card/cardbuffer.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "dialogs/diagnosticsdialog.h"
#include "dialogs/diagnosticshelper.h"
#include "server/certificatemanager.h"
#include "support/dialoganswerer.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextEdit>

#include <utility>

namespace diagnostics_test {

// The fixture and the test without a PC/SC service share this manager. Its configuration names no
// bundle, and the reports made with it say that the HTTPS certificate was not found.
std::unique_ptr<CertificateManager> closedSystemManager() {
    CertificateManager::Config config;
    config.useInClosedSystem = true; // no request to the partner service
    return std::make_unique<CertificateManager>(std::move(config));
}

// Both texts stay empty if the helper sends no results, so a check for an expected line then
// fails.
struct Results {
    QString summary;
    QString report;
};

Results run(DiagnosticsHelper& helper) {
    Results results;
    QObject::connect(&helper, &DiagnosticsHelper::sendResults,
                     [&results](const QString& s, const QString& r) {
                         results.summary = s;
                         results.report = r;
                     });
    // The results are read as soon as this call returns: the report has to be complete by then,
    // although it runs an event loop of its own while it checks the ports.
    helper.runDiagnostics();
    return results;
}

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        helper = std::make_unique<DiagnosticsHelper>(&tray, &cardBuffer, manager.get(), &tests);
        helper->setServiceHostName(QStringLiteral("localhost"));
        helper->setPublicResolver(QStringLiteral("127.0.0.1"));
    }
    // The dialog as the tray makes it, with its helper on the loopback names.
    std::unique_ptr<DiagnosticsDialog> makeDialog() {
        // The dialog has a helper of its own, which the names set in SetUp do not reach. They have
        // to be set before show(), because showing the dialog runs the report.
        auto dialog = std::make_unique<DiagnosticsDialog>(&tray, &cardBuffer, manager.get(), &tests);
        dialog->helper()->setServiceHostName(QStringLiteral("localhost"));
        dialog->helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
        return dialog;
    }
    // Compares the whole text, so "Test" does not find "Test login". The result is null when no
    // button matches, and callers assert on it before they click.
    static QPushButton* button(QWidget& window, const char* text) {
        for (QPushButton* candidate : window.findChildren<QPushButton*>()) {
            if (candidate->text() == QLatin1String(text)) {
                return candidate;
            }
        }
        return nullptr;
    }

    // The helper gets pointers to the four members declared before it. Members are destroyed in
    // reverse order, so the helper goes first; moving it above them would leave it with pointers
    // to destroyed objects for a while.
    diag::FakeTray tray;
    diag::FakeTests tests;
    CardBuffer cardBuffer;
    std::unique_ptr<CertificateManager> manager = closedSystemManager();
    std::unique_ptr<DiagnosticsHelper> helper;
};

TEST_F(Diagnostics, ReportListsEverySimulatedCardAndTheLoopbackChecks) {
    const Results results = run(*helper);
    // These are fragments without the values that differ between machines, such as versions and
    // dates. Together they touch the card, DNS, HTTPS, protocol, system, browser and tool
    // sections, so a section that is dropped shows up by its name.
    for (const char* line : {"Reader: Velmora Sim Reader 0", "Reader: Velmora Sim Reader 1", "Valid until: ",
                             "Available readers and cards:", "DNS query localhost:", "127.0.0.1",
                             "Velmora ID HTTPS certificate:", "Velmora ID open HTTPS ports:", "Protocols: ",
                             "Protocol lumosmartcard:// is not registered", "OS Information: Windows, ",
                             "Default browser:", "Installed browsers versions:", "nslookup localhost:",
                             "nslookup localhost 127.0.0.1:", "tracert localhost:"}) {
        EXPECT_TRUE(results.report.contains(QLatin1String(line))) << line << "\n"
                                                                  << results.report.toStdString();
    }
    // Serial numbers as lower-case hexadecimal, one "Serial: " line per card.
    EXPECT_EQ(results.report.count(QStringLiteral("\nSerial: ")), 2);
    EXPECT_FALSE(results.report.contains(QStringLiteral("Exception in checking readers")));
    // This test gives the tray no ports and the manager no bundle, so both lines are expected in
    // the summary; the two cards and the loopback name work, so their problem lines must be
    // absent.
    EXPECT_TRUE(results.summary.contains(QStringLiteral("Velmora ID has no ports open.")));
    EXPECT_TRUE(results.summary.contains(QStringLiteral("Velmora ID certificate not found")));
    EXPECT_FALSE(results.summary.contains(QStringLiteral("No smart cards found")));
    EXPECT_FALSE(results.summary.contains(QStringLiteral("localhost dns resolve error")));
    // getent's answer for the loopback name is in the report.
    EXPECT_TRUE(results.report.contains(QStringLiteral("127.0.0.1       STREAM localhost")) ||
                results.report.contains(QStringLiteral("STREAM")))
        << results.report.toStdString();
}

TEST_F(Diagnostics, NameThatIsNotAHostNameNeverReachesATool) {
    // Each name breaks the form of a host name in its own way: a leading hyphen that a tool could
    // read as an option, a space, a line break, and a semicolon followed by a command name. The
    // report must say so for both tools in place of their output.
    for (const QString& name : {QStringLiteral("-oProxyCommand=x"), QStringLiteral("local host"),
                                QStringLiteral("a\nb"), QStringLiteral("x;id")}) {
        helper->setServiceHostName(name);
        const Results results = run(*helper);
        EXPECT_TRUE(results.report.contains(QStringLiteral("nslookup failed"))) << name.toStdString();
        EXPECT_TRUE(results.report.contains(QStringLiteral("tracert failed."))) << name.toStdString();
        EXPECT_TRUE(results.report.contains(QStringLiteral("Not a host name"))) << name.toStdString();
    }
}

TEST_F(Diagnostics, CertificateChoiceOffersTheCardsAndKeepsTheRegistrationNumber) {
    testenv::DialogAnswerer answers;
    // Picks the second entry of the choice, so a helper that merely took the first card would not
    // need this dialog answer.
    answers.choose(1);
    // The signal is sent inside certificateChoice(), so the spy has to exist before the call.
    QSignalSpy chosen(helper.get(), &DiagnosticsHelper::sendCardCertificate);
    helper->certificateChoice();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_TRUE(answers.done());
    const auto certificate = chosen.at(0).at(0).value<CardCertificate>();
    EXPECT_FALSE(helper->registerNumber().isEmpty());
    EXPECT_EQ(helper->registerNumber(), certificate.serialNumber());

    // The tests use the chosen number; the logging settings come back as they were.
    Settings* settings = Settings::instance();
    // Starts from a state that differs from the one during a test, where both settings are on. If
    // the helper did not restore debugLog, the last check of this test would find it true.
    settings->setAllowLogging(true);
    settings->setDebugLog(false);
    tests.errorCode = 1061;
    QSignalSpy results(helper.get(), &DiagnosticsHelper::sendResults);
    // The fake returns 1061, so the test counts as failed. The recorded call shows what reached
    // it: the chosen registration number, an empty text and the numeric id of SHA-256, the
    // algorithm used when none has been chosen.
    EXPECT_FALSE(helper->loginTest());
    EXPECT_EQ(
        tests.calls.value(0),
        QStringLiteral("login %1 '' %2").arg(helper->registerNumber()).arg(int(QCryptographicHash::Sha256)));
    // The first index counts the signals since the spy was made, the second picks the argument: 0
    // is the summary, 1 the report text. The login test's text is therefore at(0).at(1) and the
    // signature test's at(1).at(1).
    EXPECT_EQ(results.at(0).at(1).toString(),
              QStringLiteral("\nLogin test results:\nSHA256 Login test failed with errorcode: 1061"));
    tests.errorCode = 0;
    // The algorithm and its name are separate fields: the first goes to the card test, the second
    // into the report text. They have to be changed together, or the report would name a hash that
    // was not used.
    helper->testHashAlgorithm = QCryptographicHash::Sha1;
    helper->testHashAlgorithmName = QStringLiteral("SHA1");
    EXPECT_TRUE(helper->signatureTest());
    EXPECT_EQ(results.at(1).at(1).toString(),
              QStringLiteral("\nSignature test results:\nSHA1 Signature test OK"));
    EXPECT_TRUE(settings->allowLogging());
    EXPECT_FALSE(settings->debugLog());
}

// The card tests switch full logging on while they run (both log settings and the APDU log) and
// leave all three as they found them, whatever the outcome.
TEST_F(Diagnostics, CardTestsLeaveTheLoggingAsTheyFoundIt) {
    testenv::DialogAnswerer answers;
    answers.choose(0);
    helper->certificateChoice();
    ASSERT_FALSE(helper->registerNumber().isEmpty());
    Settings* settings = Settings::instance();
    struct Logging {
        // The three switches are compared as one value; the defaulted operator covers a member
        // added later as well.
        bool allow;
        bool debug;
        bool apdu;
        bool operator==(const Logging&) const = default;
    };
    // Reads the current state on every call. The settings pointer is captured, while
    // apduLoggingEnabled is a global and needs no capture.
    const auto now = [settings] {
        return Logging{settings->allowLogging(), settings->debugLog(), apduLoggingEnabled};
    };
    Logging during{};
    // Takes the sample from inside the fake card test, the one moment at which the temporary
    // logging state can be seen.
    tests.during = [&] { during = now(); };
    struct Case {
        Logging before;
        int code;
        bool signature;
    };
    // The rows mix both outcomes and both kinds of test with different starting states. The first
    // starts at true, false, false: during the login test all three have to be true, and
    // afterwards true, false, false again.
    const Case cases[] = {
        {{true, false, false}, 0, false},
        {{false, true, true}, 1061, true},
        {{false, false, false}, 0, true},
        {{false, false, true}, 1061, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.before.allow << c.before.debug << c.before.apdu << " " << c.code);
        settings->setAllowLogging(c.before.allow);
        settings->setDebugLog(c.before.debug);
        apduLoggingEnabled = c.before.apdu;
        tests.errorCode = c.code;
        // Clears the sample of the previous row. If the card test were not called, during would
        // stay false, false, false and the comparison below would fail instead of passing on an
        // old value.
        during = {};
        EXPECT_EQ(c.signature ? helper->signatureTest() : helper->loginTest(), c.code == 0);
        EXPECT_TRUE(during == (Logging{true, true, true}));
        EXPECT_TRUE(now() == c.before);
    }
    // The flag and the settings belong to the process, not to the fixture, so they are set to
    // fixed values for tests that run later in it.
    apduLoggingEnabled = false;
    settings->setAllowLogging(true);
    settings->setDebugLog(false);
}

// The self-connection test of a port where something accepts the connection but never answers:
// the test gives up after its wait of 2000 ms (the aborted request ends as cancelled) and reports
// the port as failed.
TEST_F(Diagnostics, APortThatNeverAnswersIsReportedFailed) {
    // Nothing reads from or writes to the accepted connection, so the TLS handshake gets no reply
    // and only the time limit can end the request.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    tray.ports = {silent.serverPort()};
    // The log may already hold lines from earlier. Its size now marks where this run's part
    // begins, so an old line about the same port cannot satisfy the check.
    const qsizetype logStart = testenv::readFile(MessageLogger::instance()->fileName()).size();
    Settings::instance()->setAllowLogging(true);
    const Results results = run(*helper);
    EXPECT_TRUE(results.report.contains(
        QStringLiteral("Velmora ID open HTTPS ports:\nrandom port: %1 connection failed\n\n")
            .arg(silent.serverPort())))
        << results.report.toStdString();
    // The cut is made on the bytes, before the UTF-8 decoding, because logStart is a byte count
    // and not a number of characters.
    const QString log =
        QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(logStart));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Connecting to Velmora ID port %1 failed.Error: Operation canceled\n")
                         .arg(silent.serverPort())))
        << log.toStdString();
}

TEST_F(Diagnostics, TestsWithoutAChosenCertificateFailWithOnlyTheirHeader) {
    // No certificateChoice() comes before this test, so there is no registration number. The
    // report ends after its header, without an "OK" or an error code, and the fake is not called.
    QSignalSpy results(helper.get(), &DiagnosticsHelper::sendResults);
    EXPECT_FALSE(helper->loginTest());
    EXPECT_EQ(results.at(0).at(1).toString(), QStringLiteral("\nLogin test results:"));
    EXPECT_TRUE(tests.calls.isEmpty());
}

// Self-connection: a listener with a certificate for the service host name, one whose
// certificate names another host (the handshake fails, the port still answered), and a port
// on which nothing listens. A port of the setting HttpServerPort is a default port, any other a
// random one; the summary asks for a login from the menu only when no default port is open.
TEST_F(Diagnostics, SelfConnectionTestsReportAcceptedAndRefusedPorts) {
    // Each listener gets a PKI of its own, and trustCa is called for the first one alone. A
    // request can thus complete on the accepted port, while the mismatched one fails after the
    // connection was made.
    const diag::Pki good = diag::makePki(QStringLiteral("pki-good"), QStringLiteral("localhost"));
    const diag::Pki other = diag::makePki(QStringLiteral("pki-other"), QStringLiteral("other.invalid"));
    diag::trustCa(good);
    diag::TlsListener accepted(good);
    diag::TlsListener mismatched(other);
    const std::uint16_t refused = diag::closedPort();
    tray.ports = {accepted.port(), mismatched.port(), refused};
    const QString noDefault = QStringLiteral("Velmora ID has no default ports open. Use login from menu.");

    // HttpServerPort names none of the three ports in this run, so the report calls them random
    // and the summary asks for a login from the menu.
    const Results random = run(*helper);
    EXPECT_TRUE(
        random.report.contains(QStringLiteral("random port: %1 connection succeeded").arg(accepted.port())))
        << random.report.toStdString();
    EXPECT_TRUE(random.report.contains(
        QStringLiteral("random port: %1 connection succeeded").arg(mismatched.port())));
    EXPECT_TRUE(random.report.contains(QStringLiteral("random port: %1 connection failed").arg(refused)));
    // The listener counts requests that came through the handshake, which shows that the report
    // made a real request and did it once. The count goes on over both runs and is 2 at the end.
    EXPECT_EQ(accepted.requests, 1);
    // Splitting the summary checks for a whole line; contains() on the text would also accept the
    // sentence as part of a longer one.
    EXPECT_TRUE(random.summary.split('\n').contains(noDefault)) << random.summary.toStdString();
    const QString log = QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Connecting to Velmora ID port %1 succeeded.Response: {\"DriverVersion\":\"4.1.1.0\"}")
            .arg(accepted.port())))
        << log.toStdString();

    // The refused port is a configured one: a default port, although it failed.
    testenv::setUserSettings({{"HttpServerPort", QString::number(refused)}});
    // Confirms that the new setting is in force before the second run; otherwise a wrong port
    // label below could not be told from a setting that was not read.
    ASSERT_EQ(Settings::instance()->httpServerPorts(), QList<std::uint16_t>{refused});
    const Results configured = run(*helper);
    // One text for the whole section fixes the order as well: the ports appear as the tray lists
    // them, not sorted by kind. The closing blank line shows that no fourth port follows.
    EXPECT_TRUE(configured.report.contains(QStringLiteral("Velmora ID open HTTPS ports:\n"
                                                          "random port: %1 connection succeeded\n"
                                                          "random port: %2 connection succeeded\n"
                                                          "default port: %3 connection failed\n\n")
                                               .arg(accepted.port())
                                               .arg(mismatched.port())
                                               .arg(refused)))
        << configured.report.toStdString();
    // The fragment fits both port lines, "no ports open" and "no default ports open". Neither may
    // appear, although the one default port refused the connection: a default port among the
    // tray's ports is enough.
    EXPECT_FALSE(configured.summary.contains(QStringLiteral("ports open")))
        << configured.summary.toStdString();
    EXPECT_EQ(accepted.requests, 2);
}

// The summary names each problem found, in the order of the report's sections, and is "OK" when
// there is none: the update state, the service host name's address, the HTTPS certificate
// (missing, expiring within six months, expired) and the command ports. The simulated cards'
// certificates are valid for years, so no card line appears.
TEST_F(Diagnostics, SummaryLinesNameEachProblem) {
    const QString folder = testenv::freshFolder(QStringLiteral("bundles"));
    // The three bundles end on either side of the limits: 400 days is beyond six months, 150 days
    // is within them, and -10 days is in the past.
    const QSslCertificate valid = diag::makeBundle(folder + "/valid.pfx", -1, 400);
    const QSslCertificate expiring = diag::makeBundle(folder + "/expiring.pfx", -1, 150);
    const QSslCertificate expired = diag::makeBundle(folder + "/expired.pfx", -40, -10);
    ASSERT_FALSE(valid.isNull() || expiring.isNull() || expired.isNull());
    const diag::Pki pki = diag::makePki(QStringLiteral("pki"), QStringLiteral("localhost"));
    diag::TlsListener listener(pki);
    testenv::setUserSettings({{"HttpServerPort", QString::number(listener.port())}});
    // A port that is not in HttpServerPort, hence a random one. Nothing has to listen on it, since
    // the summary goes by the kind of port and not by the outcome of the connection.
    const std::uint16_t randomPort = diag::closedPort();

    // None gives the tray an empty list, RandomOnly the unconfigured port, and Default the
    // configured listener port together with the random one.
    enum Ports { None, RandomOnly, Default };
    struct Case {
        const char* name;
        VersionNumber latest;
        QDateTime checked;
        QString hostName;
        QString bundle;
        Ports ports;
        QStringList summary;
    };
    const QString day = QStringLiteral("yyyy-MM-dd");
    const QDateTime now = QDateTime::currentDateTime();
    const Case cases[] = {
        {"nothing wrong", VersionNumber("4.1.1.0"), now, "localhost", "valid.pfx", Default, {"OK"}},
        {"update, address, expiring certificate, random port only",
         VersionNumber("4.1.2.0"),
         now,
         "127.0.0.2",
         "expiring.pfx",
         RandomOnly,
         {"Velmora ID update is available.", "127.0.0.2 dns resolve error",
          "Velmora ID certificate will expire on " + expiring.expiryDate().toString(day) +
              ". Update this software soon.",
          "Velmora ID has no default ports open. Use login from menu."}},
        {"never checked, expired certificate, no port",
         VersionNumber(),
         QDateTime(),
         "localhost",
         "expired.pfx",
         None,
         {"Velmora ID updates have never been checked. Please check for updates by clicking update.",
          "Velmora ID certificate expired on " + expired.expiryDate().toString(day) +
              ". Update this software.",
          "Velmora ID has no ports open."}},
        {"no certificate",
         VersionNumber("4.1.1.0"),
         now,
         "localhost",
         "missing.pfx",
         Default,
         {"Velmora ID certificate not found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::instance()->setLatestVersion(c.latest);
        Settings::instance()->setReleaseCheckTime(c.checked);
        // "missing.pfx" was not created above, which gives the row without a certificate. The
        // manager is passed to the helper's constructor, so each row needs a helper of its own
        // instead of the fixture's.
        const auto certificates = diag::builtInBundleManager(folder + "/" + c.bundle);
        DiagnosticsHelper diagnostics(&tray, &cardBuffer, certificates.get(), &tests);
        diagnostics.setServiceHostName(c.hostName);
        diagnostics.setPublicResolver(QStringLiteral("127.0.0.1"));
        tray.ports = c.ports == None         ? QList<std::uint16_t>()
                     : c.ports == RandomOnly ? QList<std::uint16_t>{randomPort}
                                             : QList<std::uint16_t>{listener.port(), randomPort};
        const Results results = run(diagnostics);
        // Compares the whole text: an extra line, a missing one or a different order fails, and
        // "OK" must stand alone.
        EXPECT_EQ(results.summary, c.summary.join('\n')) << results.report.toStdString();
    }
}
// Opening the dialog runs the report and the card choice inside show(), so the signal counts and
// the text can be checked directly after it.
TEST_F(Diagnostics, DialogShowsTheReportAndEnablesTheTestsForAChosenCard) {
    DiagnosticsDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setServiceHostName(QStringLiteral("localhost"));
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    testenv::DialogAnswerer answers;
    // The answers are used in the order in which windows appear: the diagnostics dialog itself
    // stays open, the card choice takes the first card, and the box with the login test's outcome
    // is closed with OK.
    answers.leave().choose(0).pressMessageButton(QMessageBox::Ok);
    QSignalSpy started(&dialog, &DiagnosticsDialog::slowOperationStarted);
    QSignalSpy finished(&dialog, &DiagnosticsDialog::slowOperationFinished);
    dialog.show();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    auto* view = dialog.findChild<QTextEdit*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->toPlainText().startsWith(QStringLiteral("\nVelmora ID version: 4.1.1.0")))
        << view->toPlainText().toStdString();
    auto buttons = dialog.findChildren<QPushButton*>();
    QPushButton* login = nullptr;
    for (QPushButton* button : buttons) {
        if (button->text() == QLatin1String("Test login")) {
            login = button;
        }
        // The choice of a card has to enable both test buttons, so the check goes by the common
        // start of their texts.
        if (button->text().startsWith(QLatin1String("Test"))) {
            EXPECT_TRUE(button->isEnabled());
        }
    }
    ASSERT_NE(login, nullptr);
    for (QRadioButton* radio : dialog.findChildren<QRadioButton*>()) {
        if (radio->text() == QLatin1String("SHA1")) {
            QTest::mouseClick(radio, Qt::LeftButton);
        }
    }
    QTest::mouseClick(login, Qt::LeftButton);
    // The call ends with the id of SHA-1, which shows that the click on the radio button reached
    // the helper and not just the display.
    EXPECT_TRUE(tests.calls.value(0).endsWith(QStringLiteral(" '' %1").arg(int(QCryptographicHash::Sha1))))
        << tests.calls.join(',').toStdString();
    EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("\n\nLogin test results:\nSHA1 Login test OK")));
    EXPECT_TRUE(answers.done());
    // Saves a picture of the dialog to the folder named by the variable; when it is unset or
    // empty, nothing is written.
    if (!qEnvironmentVariableIsEmpty("DIAG_SCREENSHOT")) {
        dialog.grab().save(qEnvironmentVariable("DIAG_SCREENSHOT") + "/diagnostics.png");
    }
}

// Opened again from the tray: a fresh report replaces the earlier one and the test results after
// it; the test controls stay enabled and the hash algorithm chosen stays chosen.
TEST_F(Diagnostics, OpenedAgainTheDialogShowsAFreshReport) {
    const auto owned = makeDialog();
    DiagnosticsDialog& dialog = *owned;
    testenv::DialogAnswerer answers;
    answers.leave().choose(0);
    dialog.show();
    QRadioButton* sha1 = nullptr;
    for (QRadioButton* radio : dialog.findChildren<QRadioButton*>()) {
        // Keeps the button found so far when the current text differs, so the later buttons do not
        // reset it to null.
        sha1 = radio->text() == QLatin1String("SHA1") ? radio : sha1;
    }
    QPushButton* login = button(dialog, "Test login");
    ASSERT_TRUE(sha1 != nullptr && login != nullptr);
    QTest::mouseClick(sha1, Qt::LeftButton);
    // Queued just before the click, because the outcome box blocks the click until it is closed.
    answers.accept();
    QTest::mouseClick(login, Qt::LeftButton);
    auto* view = dialog.findChild<QTextEdit*>();
    ASSERT_TRUE(view->toPlainText().endsWith(QStringLiteral("SHA1 Login test OK")));

    // Hiding keeps the dialog object with its text, chosen card and chosen hash. The second show()
    // thus tests what is replaced and what is kept, as a new dialog could not.
    dialog.hide();
    answers.leave(); // the same card again: no choice is offered
    dialog.show();
    const QString report = view->toPlainText();
    EXPECT_TRUE(report.startsWith(QStringLiteral("\nVelmora ID version: 4.1.1.0"))) << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("Login test results:"))) << report.toStdString();
    // A count of one shows that the old report was removed; had the new one been appended, the
    // version line would appear twice.
    EXPECT_EQ(report.count(QStringLiteral("Velmora ID version: ")), 1);
    EXPECT_TRUE(login->isEnabled());
    EXPECT_TRUE(sha1->isChecked());
    EXPECT_EQ(dialog.helper()->testHashAlgorithmName, QStringLiteral("SHA1"));
}

// "Test login" and "Test sign" run their test with the chosen card's registration number and
// the chosen hash, show its outcome in a box while the loading state lasts, and append the
// test's report text after the report.
TEST_F(Diagnostics, TestButtonsShowTheOutcomeOfTheirTest) {
    DiagnosticsDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setServiceHostName(QStringLiteral("localhost"));
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    testenv::DialogAnswerer answers;
    answers.leave().choose(0);
    dialog.show();
    ASSERT_TRUE(answers.done());
    // Read back from the helper to build the expected calls below, since the number depends on the
    // simulated card.
    const QString registerNumber = dialog.helper()->registerNumber();
    ASSERT_FALSE(registerNumber.isEmpty());
    auto* view = dialog.findChild<QTextEdit*>();
    ASSERT_NE(view, nullptr);
    // The cast on the last return is needed: a lambda without a declared return type must return
    // the same type everywhere, and a bare nullptr would not be a QPushButton*.
    const auto button = [&dialog](const QString& text) {
        for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return static_cast<QPushButton*>(nullptr);
    };
    QSignalSpy started(&dialog, &DiagnosticsDialog::slowOperationStarted);
    QSignalSpy finished(&dialog, &DiagnosticsDialog::slowOperationFinished);

    struct Case {
        const char* button;
        int errorCode;
        QString call;
        QMessageBox::Icon icon;
        const char* box;
        QString reportTail;
    };
    const int sha256 = QCryptographicHash::Sha256;
    // The login test passes an empty text and the signature test passes "test". No radio button is
    // clicked here, so both use SHA-256.
    const QString login = QStringLiteral("login %1 '' %2").arg(registerNumber).arg(sha256);
    const QString sign = QStringLiteral("sign %1 'test' %2").arg(registerNumber).arg(sha256);
    const Case cases[] = {
        {"Test login", 0, login, QMessageBox::Information, "Login test executed successfully.",
         "\n\nLogin test results:\nSHA256 Login test OK"},
        {"Test login", 1061, login, QMessageBox::Warning, "Login test failed.",
         "\n\nLogin test results:\nSHA256 Login test failed with errorcode: 1061"},
        {"Test sign", 0, sign, QMessageBox::Information, "Signature test executed successfully.",
         "\n\nSignature test results:\nSHA256 Signature test OK"},
        {"Test sign", 1061, sign, QMessageBox::Warning, "Signature test failed.",
         "\n\nSignature test results:\nSHA256 Signature test failed with errorcode: 1061"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + std::to_string(c.errorCode));
        tests.errorCode = c.errorCode;
        tests.calls.clear();
        // The spies go on counting over the rows, so each row compares with the count at its
        // start: the second begins at 1 and expects 2.
        const qsizetype startedBefore = started.count();
        const qsizetype finishedBefore = finished.count();
        QPushButton* pressed = button(QLatin1String(c.button));
        ASSERT_NE(pressed, nullptr);
        ASSERT_TRUE(pressed->isEnabled());
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // No signal count can equal -1, so the check below fails if the box is not seen.
        qsizetype finishedDuringBox = -1;
        // Runs while the box is open, when its icon and the number of finished signals can still
        // be read. The click on OK closes the box and lets the mouse click below return. The
        // ASSERT leaves just this callback, not the test.
        answers.then([&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            finishedDuringBox = finished.count();
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(pressed, Qt::LeftButton);
        ASSERT_TRUE(answers.done());
        EXPECT_EQ(tests.calls, QStringList{c.call});
        EXPECT_EQ(answers.seen().last().title, QStringLiteral("Velmora ID"));
        EXPECT_EQ(answers.seen().last().texts, QStringList{QLatin1String(c.box)});
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(started.count(), startedBefore + 1);
        EXPECT_EQ(finishedDuringBox, finishedBefore); // the box comes before the end of the loading state
        EXPECT_EQ(finished.count(), finishedBefore + 1);
        EXPECT_TRUE(view->toPlainText().endsWith(c.reportTail)) << view->toPlainText().toStdString();
    }
}

// The report keeps the event loop running while it checks the ports: a click on "Test login" or
// a second opening from the tray handled then neither starts a test nor empties the report.
TEST_F(Diagnostics, ATestOrASecondOpeningDuringTheReportLeavesTheReportWhole) {
    DiagnosticsDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setServiceHostName(QStringLiteral("localhost"));
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    // Without this the test buttons would still be disabled, and a disabled button ignores the
    // click: the test would pass without trying the case.
    dialog.enableHashGroupAndTestBtns(CardCertificate()); // as an earlier opening left them
    QPushButton* login = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Test login")) {
            login = button;
        }
    }
    ASSERT_NE(login, nullptr);
    // Counts the fake tray's callbacks. The first one interrupts the report; a second would come
    // from another report, returns at once so that it cannot nest further, and makes the check for
    // exactly 1 fail.
    int interruptions = 0;
    tray.during = [&] {
        if (++interruptions > 1) {
            return;
        }
        QTest::mouseClick(login, Qt::LeftButton);
        dialog.show();
    };
    testenv::DialogAnswerer answers;
    answers.leave().choose(0);
    QSignalSpy finished(&dialog, &DiagnosticsDialog::slowOperationFinished);
    dialog.show();
    EXPECT_EQ(interruptions, 1);
    EXPECT_TRUE(tests.calls.isEmpty()) << tests.calls.join(',').toStdString();
    EXPECT_TRUE(answers.done());
    EXPECT_EQ(finished.count(), 1);
    const QString report = dialog.findChild<QTextEdit*>()->toPlainText();
    // The sections reach from the first line to the last tool's output. Zero occurrences would
    // mean an emptied or cut report, two a second report mixed into the first.
    for (const char* section : {"Velmora ID version: ", "Available readers and cards:",
                                "Velmora ID open HTTPS ports:", "tracert localhost:"}) {
        EXPECT_EQ(report.count(QLatin1String(section)), 1) << section << "\n" << report.toStdString();
    }

    // Once the report is done, the test runs.
    tray.during = nullptr;
    // The same button now has to work, which shows that the refusal ended with the report and did
    // not stay in force.
    answers.pressMessageButton(QMessageBox::Ok);
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(tests.calls.size(), 1);
    EXPECT_TRUE(answers.done());
}

// A test waits in the card's PIN dialog (a nested event loop): clicking "Test login" or "Test
// sign" again meanwhile starts nothing and shows no box; the first test ends with its own box.
TEST_F(Diagnostics, ASecondTestClickWhileATestRunsDoesNothing) {
    const auto dialog = makeDialog();
    testenv::DialogAnswerer answers;
    answers.leave().choose(0);
    dialog->show();
    ASSERT_TRUE(answers.done());
    QTextEdit* view = dialog->findChild<QTextEdit*>();
    QPushButton* login = button(*dialog, "Test login");
    QPushButton* sign = button(*dialog, "Test sign");
    ASSERT_TRUE(login != nullptr && sign != nullptr && view != nullptr);

    struct Case {
        QPushButton* first;
        const char* box;
        const char* reportTail;
    };
    const Case cases[] = {
        {login, "Login test executed successfully.", "\n\nLogin test results:\nSHA256 Login test OK"},
        {sign, "Signature test executed successfully.",
         "\n\nSignature test results:\nSHA256 Signature test OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        tests.calls.clear();
        // The answerer's list also holds the windows from the opening and from the previous row,
        // so the check looks for exactly one more.
        const qsizetype boxesBefore = answers.seen().size();
        bool clickedAgain = false;
        tests.during = [&] {
            // std::exchange returns false the first time and true afterwards. If a click did start
            // a second test, its callback would return here instead of clicking again without end,
            // and the count of calls would show it.
            if (std::exchange(clickedAgain, true)) {
                return;
            }
            QTest::mouseClick(login, Qt::LeftButton);
            QTest::mouseClick(sign, Qt::LeftButton);
            // Handles events that the clicks may have queued while the first test is still
            // running; otherwise they could take effect after it, when a new test is allowed.
            QCoreApplication::processEvents();
        };
        answers.accept();
        QTest::mouseClick(c.first, Qt::LeftButton);
        EXPECT_TRUE(answers.done());
        ASSERT_EQ(answers.seen().size(), boxesBefore + 1);
        EXPECT_EQ(answers.seen().last().texts, QStringList{QLatin1String(c.box)});
        EXPECT_EQ(tests.calls.size(), 1) << tests.calls.join(',').toStdString();
        EXPECT_TRUE(view->toPlainText().endsWith(QLatin1String(c.reportTail)))
            << view->toPlainText().toStdString();
        // The callback refers to clickedAgain, which ends with this pass of the loop, so it must
        // not remain set.
        tests.during = nullptr;
        // Afterwards both buttons take clicks again.
        EXPECT_TRUE(login->isEnabled() && sign->isEnabled());
    }
}

// The same for the helper itself, which the error report dialog drives: a test or a report
// asked for while a report runs does not start and leaves that report whole.
TEST_F(Diagnostics, HelperStartsNothingWhileItsReportRuns) {
    testenv::DialogAnswerer answers;
    answers.choose(0);
    // Chosen before the report so that the login test has a registration number: its refusal below
    // then comes from the running report and not from a missing certificate.
    helper->certificateChoice();
    ASSERT_FALSE(helper->registerNumber().isEmpty());
    // Starts as true, the opposite of the expected value, so the check also fails if the callback
    // is not reached.
    bool testResult = true;
    int interruptions = 0;
    tray.during = [&] {
        if (++interruptions > 1) {
            return;
        }
        testResult = helper->loginTest();
        helper->runDiagnostics();
    };
    // Made after the certificate choice. The refused test and the refused report must send
    // nothing, which leaves the outer report's single signal.
    QSignalSpy results(helper.get(), &DiagnosticsHelper::sendResults);
    helper->runDiagnostics();
    EXPECT_FALSE(testResult);
    EXPECT_TRUE(tests.calls.isEmpty());
    ASSERT_EQ(results.count(), 1);
    // The helper's own text begins directly with the version; the line break before it in the
    // dialog's view comes from the dialog.
    EXPECT_TRUE(results.at(0).at(1).toString().startsWith(QStringLiteral("Velmora ID version: ")));

    // Afterwards a test runs as before.
    tray.during = nullptr;
    EXPECT_TRUE(helper->loginTest());
    EXPECT_EQ(tests.calls.size(), 1);
}

// pcsc-lite takes its socket name once per process (ctest runs each test in a process of its
// own): this test points it at a stopped service before any PC/SC call.
TEST(DiagnosticsWithoutService, ReportAndSummaryTellThatTheReadersCannotBeRead) {
    // This is a plain TEST because the fixture would make its CardBuffer before the body could set
    // the socket name; here the buffer is made after it.
    const QString folder = testenv::freshFolder(QStringLiteral("pcscd"));
    const QString script =
        QFileInfo(qEnvironmentVariable("CARDSIM_ENV_SCRIPT")).absolutePath() + "/pcsc-env.sh";
    // The service is started and stopped again, so its folder has been set up but nothing answers
    // on the socket. The exit code is checked to tell a failed start from the state wanted here.
    QProcess start;
    start.start(script, {"start", folder, folder + "/conf"});
    ASSERT_TRUE(start.waitForFinished(60000));
    ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
    // The variable has to be in the environment before the objects below use PC/SC, since a later
    // change would have no effect in this process.
    qputenv("PCSCLITE_CSOCK_NAME", (folder + "/run/pcscd.comm").toLocal8Bit());
    QProcess stop;
    stop.start(script, {"stop", folder});
    ASSERT_TRUE(stop.waitForFinished(60000));

    diag::FakeTray tray;
    diag::FakeTests tests;
    CardBuffer cardBuffer;
    auto manager = closedSystemManager();
    DiagnosticsHelper helper(&tray, &cardBuffer, manager.get(), &tests);
    helper.setPublicResolver(QStringLiteral("127.0.0.1"));
    QSignalSpy chosen(&helper, &DiagnosticsHelper::sendCardCertificate);
    // Without readable readers there is no card to offer: the call must return without the signal,
    // and the report can still run after it.
    helper.certificateChoice();
    EXPECT_EQ(chosen.count(), 0);
    const Results results = run(helper);
    // The report gives the driver's error code in decimal and the PC/SC error in hexadecimal,
    // while the summary has a plain sentence. The failure is reported as text and does not end the
    // diagnostics.
    EXPECT_TRUE(
        results.report.contains(QStringLiteral("Exception in checking readers: 1007 OS error:8010001d")))
        << results.report.toStdString();
    EXPECT_TRUE(results.summary.contains(QStringLiteral("Error in reading smart cards")));
}

} // namespace diagnostics_test
