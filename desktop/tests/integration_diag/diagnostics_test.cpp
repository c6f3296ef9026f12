#include "diagsupport.h"

#include "Card/cardbuffer.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "dialogs/diagnosticsdialog.h"
#include "dialogs/diagnosticshelper.h"
#include "server/certificatemanager.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

namespace diagnostics_test {

std::unique_ptr<CertificateManager> closedSystemManager() {
    CertificateManager::Config config;
    config.useInClosedSystem = true; // no request to the partner service
    return std::make_unique<CertificateManager>(std::move(config));
}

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
    diag::FakeTray tray;
    diag::FakeTests tests;
    CardBuffer cardBuffer;
    std::unique_ptr<CertificateManager> manager = closedSystemManager();
    std::unique_ptr<DiagnosticsHelper> helper;
};

TEST_F(Diagnostics, ReportListsEverySimulatedCardAndTheLoopbackChecks) {
    const Results results = run(*helper);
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
    answers.choose(1);
    QSignalSpy chosen(helper.get(), &DiagnosticsHelper::sendCardCertificate);
    helper->certificateChoice();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_TRUE(answers.done());
    const auto certificate = chosen.at(0).at(0).value<CardCertificate>();
    EXPECT_FALSE(helper->registerNumber().isEmpty());
    EXPECT_EQ(helper->registerNumber(), certificate.serialNumber());

    // The tests use the chosen number; the logging settings come back as they were.
    Settings* settings = Settings::instance();
    settings->setAllowLogging(true);
    settings->setDebugLog(false);
    tests.errorCode = 1061;
    QSignalSpy results(helper.get(), &DiagnosticsHelper::sendResults);
    EXPECT_FALSE(helper->loginTest());
    EXPECT_EQ(
        tests.calls.value(0),
        QStringLiteral("login %1 '' %2").arg(helper->registerNumber()).arg(int(QCryptographicHash::Sha256)));
    EXPECT_EQ(results.at(0).at(1).toString(),
              QStringLiteral("\nLogin test results:\nSHA256 Login test failed with errorcode: 1061"));
    tests.errorCode = 0;
    helper->testHashAlgorithm = QCryptographicHash::Sha1;
    helper->testHashAlgorithmName = QStringLiteral("SHA1");
    EXPECT_TRUE(helper->signatureTest());
    EXPECT_EQ(results.at(1).at(1).toString(),
              QStringLiteral("\nSignature test results:\nSHA1 Signature test OK"));
    EXPECT_TRUE(settings->allowLogging());
    EXPECT_FALSE(settings->debugLog());
}

TEST_F(Diagnostics, TestsWithoutAChosenCertificateFailWithOnlyTheirHeader) {
    QSignalSpy results(helper.get(), &DiagnosticsHelper::sendResults);
    EXPECT_FALSE(helper->loginTest());
    EXPECT_EQ(results.at(0).at(1).toString(), QStringLiteral("\nLogin test results:"));
    EXPECT_TRUE(tests.calls.isEmpty());
}

// Self-connection: a listener with a certificate for the service host name, one whose
// certificate names another host (the handshake fails, the port still answered), and a port
// on which nothing listens.
TEST_F(Diagnostics, SelfConnectionTestsReportAcceptedAndRefusedPorts) {
    const diag::Pki good = diag::makePki(QStringLiteral("pki-good"), QStringLiteral("localhost"));
    const diag::Pki other = diag::makePki(QStringLiteral("pki-other"), QStringLiteral("other.invalid"));
    diag::trustCa(good);
    diag::TlsListener accepted(good);
    diag::TlsListener mismatched(other);
    const std::uint16_t refused = diag::closedPort();
    const QList<std::uint16_t> defaults = Settings::instance()->httpServerPorts();
    tray.ports = {accepted.port(), mismatched.port(), refused};

    const Results results = run(*helper);
    EXPECT_TRUE(
        results.report.contains(QStringLiteral("random port: %1 connection succeeded").arg(accepted.port())))
        << results.report.toStdString();
    EXPECT_TRUE(results.report.contains(
        QStringLiteral("random port: %1 connection succeeded").arg(mismatched.port())));
    EXPECT_TRUE(results.report.contains(QStringLiteral("random port: %1 connection failed").arg(refused)));
    EXPECT_EQ(accepted.requests, 1);
    EXPECT_TRUE(results.summary.contains(
        QStringLiteral("Velmora ID has no default ports open. Use login from menu.")));
    const QString log = QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Connecting to Velmora ID port %1 succeeded.Response: {\"DriverVersion\":\"4.1.1.0\"}")
            .arg(accepted.port())))
        << log.toStdString();
}

TEST_F(Diagnostics, DialogShowsTheReportAndEnablesTheTestsForAChosenCard) {
    DiagnosticsDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setServiceHostName(QStringLiteral("localhost"));
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    testenv::DialogAnswerer answers;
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
    EXPECT_TRUE(tests.calls.value(0).endsWith(QStringLiteral(" '' %1").arg(int(QCryptographicHash::Sha1))))
        << tests.calls.join(',').toStdString();
    EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("\n\nLogin test results:\nSHA1 Login test OK")));
    EXPECT_TRUE(answers.done());
    if (!qEnvironmentVariableIsEmpty("DIAG_SCREENSHOT")) {
        dialog.grab().save(qEnvironmentVariable("DIAG_SCREENSHOT") + "/diagnostics.png");
    }
}

// The report keeps the event loop running while it checks the ports: a click on "Test login" or
// a second opening from the tray handled then neither starts a test nor empties the report.
TEST_F(Diagnostics, ATestOrASecondOpeningDuringTheReportLeavesTheReportWhole) {
    DiagnosticsDialog dialog(&tray, &cardBuffer, manager.get(), &tests);
    dialog.helper()->setServiceHostName(QStringLiteral("localhost"));
    dialog.helper()->setPublicResolver(QStringLiteral("127.0.0.1"));
    dialog.enableHashGroupAndTestBtns(CardCertificate()); // as an earlier opening left them
    QPushButton* login = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Test login")) {
            login = button;
        }
    }
    ASSERT_NE(login, nullptr);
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
    for (const char* section : {"Velmora ID version: ", "Available readers and cards:",
                                "Velmora ID open HTTPS ports:", "tracert localhost:"}) {
        EXPECT_EQ(report.count(QLatin1String(section)), 1) << section << "\n" << report.toStdString();
    }

    // Once the report is done, the test runs.
    tray.during = nullptr;
    answers.pressMessageButton(QMessageBox::Ok);
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(tests.calls.size(), 1);
    EXPECT_TRUE(answers.done());
}

// The same for the helper itself, which the error report dialog drives: a test or a report
// asked for while a report runs does not start and leaves that report whole.
TEST_F(Diagnostics, HelperStartsNothingWhileItsReportRuns) {
    testenv::DialogAnswerer answers;
    answers.choose(0);
    helper->certificateChoice();
    ASSERT_FALSE(helper->registerNumber().isEmpty());
    bool testResult = true;
    int interruptions = 0;
    tray.during = [&] {
        if (++interruptions > 1) {
            return;
        }
        testResult = helper->loginTest();
        helper->runDiagnostics();
    };
    QSignalSpy results(helper.get(), &DiagnosticsHelper::sendResults);
    helper->runDiagnostics();
    EXPECT_FALSE(testResult);
    EXPECT_TRUE(tests.calls.isEmpty());
    ASSERT_EQ(results.count(), 1);
    EXPECT_TRUE(results.at(0).at(1).toString().startsWith(QStringLiteral("Velmora ID version: ")));

    // Afterwards a test runs as before.
    tray.during = nullptr;
    EXPECT_TRUE(helper->loginTest());
    EXPECT_EQ(tests.calls.size(), 1);
}

// pcsc-lite takes its socket name once per process (ctest runs each test in a process of its
// own): this test points it at a stopped service before any PC/SC call.
TEST(DiagnosticsWithoutService, ReportAndSummaryTellThatTheReadersCannotBeRead) {
    const QString folder = testenv::freshFolder(QStringLiteral("pcscd"));
    const QString script =
        QFileInfo(qEnvironmentVariable("CARDSIM_ENV_SCRIPT")).absolutePath() + "/pcsc-env.sh";
    QProcess start;
    start.start(script, {"start", folder, folder + "/conf"});
    ASSERT_TRUE(start.waitForFinished(60000));
    ASSERT_EQ(start.exitCode(), 0) << start.readAllStandardError().toStdString();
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
    helper.certificateChoice();
    EXPECT_EQ(chosen.count(), 0);
    const Results results = run(helper);
    EXPECT_TRUE(
        results.report.contains(QStringLiteral("Exception in checking readers: 1007 OS error:8010001d")))
        << results.report.toStdString();
    EXPECT_TRUE(results.summary.contains(QStringLiteral("Error in reading smart cards")));
}

} // namespace diagnostics_test
