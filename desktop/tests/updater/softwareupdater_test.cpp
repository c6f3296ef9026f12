// The software updater against a local HTTPS update service (tests/updater/data/updateservice.py)
// with test CAs made for the run: the silent and the interactive check, the download, the
// signature, signer and version checks of the package (osslsigncode, msitools) and the start of
// the recording installer program in place of Windows Installer.

#include "core/messagelogger.h"
#include "core/settings.h"
#include "dialogs/settingsdialog.h"
#include "dialogs/softwareupdater.h"
#include "server/certificateprovisioning.h"
#include "support/dialoganswerer.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/stat.h>

// Drives a real updater object against a local service process and judges it from outside. A test
// writes the service's answer or package into a state folder, runs the event loop until something
// observable happens, then reads the service's request log, the process-wide message log and the
// file the recording installer writes. Before a test body runs, the fixture sets up fresh
// settings, the provisioning file and the environment variables, because the updater and the child
// processes take their instructions from there. This constant must be initialised before main: the
// test environment's SetUp reads the flag when it chooses between QApplication and
// QCoreApplication.
[[maybe_unused]] const bool g_widgets = testenv::requireWidgets();

namespace {

// The signer subject that the tests write into the provisioning file. A package whose signature
// verifies but whose signer has another subject must still be refused.
const QString kMaker = QStringLiteral("/C=FI/O=Velmora Oy/CN=Velmora Oy");

// VELMORA_TEST_DATA has to be set by whoever starts the program. When it is unset, the variable
// reads as an empty string and the path becomes "/" plus the name.
QString dataFile(const QString& name) {
    return qEnvironmentVariable("VELMORA_TEST_DATA") + "/" + name;
}

// Processes events until the condition holds; false when it did not within a generous deadline
// (a hang guard, not a timing check).
bool waitFor(const std::function<bool()>& condition, int seconds = 60) {
    QDeadlineTimer deadline(seconds * 1000);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // processing events, and one that became true in the last round still counts even if the time
    // ran out during that round.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Replies, timers, dialogs and process output are delivered through this thread's event
        // loop, so a plain sleep here would keep the awaited thing from happening. The call
        // returns early when no event is pending; 50 ms is just the upper bound of one round.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// toHex gives lower-case digits, and the result is compared as text with the sha256 line in the
// installer's record, so the case matters.
QByteArray sha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Replaces an existing value. A child process gets a copy of the environment when it starts, so a
// variable must be set before the program that reads it is launched.
void setEnv(const char* name, const QString& value) {
    ::setenv(name, QFile::encodeName(value).constData(), 1);
}

// The update service as a child process on an ephemeral loopback port.
class UpdateService {
public:
    // Needs <certificate>.pem and <certificate>.key in the pki folder. The state folder is the
    // channel in both directions: the tests put check.json, download and mode there, and the
    // service leaves requests.jsonl.
    UpdateService(const QString& pki, const QString& certificate) : state_(testenv::freshFolder("service")) {
        process_.setProgram("python3");
        process_.setArguments({dataFile("updateservice.py"), "--cert", pki + "/" + certificate + ".pem",
                               "--key", pki + "/" + certificate + ".key", "--state", state_});
        // Error output goes straight to the test's own output, while standard output stays
        // readable here because the port number arrives on it.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        // A started process is not yet a listening one, so this also waits for the complete line
        // that carries the port. On failure the constructor just records it and returns, leaving
        // port_ at 0; the test body goes on running.
        if (!process_.waitForStarted(60000) || !waitFor([&] { return process_.canReadLine(); })) {
            ADD_FAILURE() << "the update service did not start";
            return;
        }
        port_ = process_.readLine().trimmed().toInt();
    }
    ~UpdateService() {
        process_.kill();
        // Waits without a time limit. The kill signal cannot be ignored by the child, so the wait
        // ends, and no service outlives its object.
        process_.waitForFinished(-1);
    }

    QString baseAddress() const { return QStringLiteral("https://127.0.0.1:%1/").arg(port_); }
    // Overwrites the previous answer, so one running service can serve several cases in turn.
    void answerCheck(const QByteArray& json) const { testenv::writeFile(state_ + "/check.json", json); }
    // Copies the package into the state folder. The mode selects how the download is sent; the
    // tests use "length", "chunked" and "stall". A misspelt package name gives an empty download
    // instead of an error, because readFile returns empty bytes for a file it cannot open.
    void offer(const QString& file, const QByteArray& mode = "length") const {
        testenv::writeFile(state_ + "/download", testenv::readFile(file));
        testenv::writeFile(state_ + "/mode", mode);
    }
    QList<QJsonObject> requests() const {
        QList<QJsonObject> list;
        // The log is read anew on each call, one JSON object per line. Splitting "a\nb\n" gives a
        // third, empty piece, which is skipped below; a log that does not exist yet gives an empty
        // list.
        for (const QByteArray& line : testenv::readFile(state_ + "/requests.jsonl").split('\n')) {
            if (!line.isEmpty()) {
                list.append(QJsonDocument::fromJson(line).object());
            }
        }
        return list;
    }
    // The path must match exactly, including the leading slash, as in "/api/CheckUpdate".
    int count(const QString& path) const {
        int n = 0;
        for (const QJsonObject& request : requests()) {
            n += request["path"].toString() == path ? 1 : 0;
        }
        return n;
    }

private:
    QString state_;
    QProcess process_;
    int port_ = 0;
};

// The certificates and packages are shared by the whole suite, while settings, provisioning and
// installer record are made anew for each test. Helpers that look at the log or the record rely on
// SetUp having placed logStart_ and record_ first.
class SoftwareUpdaterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made once per test run by the ctest fixture (VELMORA_TEST_PKI); a program started by
        // hand makes its own. The tests only read it.
        const QString shared = qEnvironmentVariable("VELMORA_TEST_PKI");
        // One package stands for the complete set: if three-part-signed.msi is not in the shared
        // folder, the folder is passed over and a new set is made.
        if (!shared.isEmpty() && QFileInfo::exists(shared + "/three-part-signed.msi")) {
            pki_ = new QString(shared);
        } else {
            pki_ = new QString(testenv::freshFolder("pki"));
            QProcess make;
            make.setProcessChannelMode(QProcess::ForwardedChannels);
            make.start("sh", {dataFile("makepki.sh"), *pki_});
            // Allows five minutes. The exit code is looked at once the script has finished in
            // time, so a script that cannot be started also fails here.
            ASSERT_TRUE(make.waitForFinished(300000) && make.exitCode() == 0) << "makepki.sh failed";
        }
        // The test TLS root joins the trusted roots; the updater itself changes nothing of TLS.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Added to the existing roots rather than replacing them, and set as the process default,
        // so it applies to connections that pick up the default configuration afterwards. It must
        // therefore happen before a test makes its updater.
        configuration.addCaCertificates(*pki_ + "/tls-ca.pem");
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }

    void SetUp() override {
        settings_ = files_.open();
        // The folder is new for each test, so a missing record file means that no installer has
        // written anything during this test.
        record_ = testenv::freshFolder("record") + "/installer.log";
        setEnv("VELMORA_INSTALLER_PROGRAM", dataFile("recordinstaller.sh"));
        setEnv("UPDATER_TEST_RECORD", record_);
        ::unsetenv("VELMORA_OSSLSIGNCODE");
        // Writes a complete provisioning file of two lines, the trust anchor and the expected
        // signer. Tests of incomplete provisioning overwrite it before they download.
        provision(QStringLiteral("UpdateTrustAnchor=") + *pki_ +
                  "/code-ca.pem\nUpdateSignerSubject=" + kMaker + "\n");
        Settings::instance()->setAllowLogging(true);
        Settings::instance()->setDebugLog(true);
        // The log file is shared by the tests of this process, so its present size marks where
        // this test's messages begin. Without the mark, an outcome logged by an earlier test would
        // satisfy waitForInstallOutcome at once.
        logStart_ = testenv::readFile(MessageLogger::instance()->fileName()).size();
    }
    // One test points this variable at a script that swaps the package. Removing it keeps that
    // script out of later tests, also when the test ended early.
    void TearDown() override { ::unsetenv("VELMORA_OSSLSIGNCODE"); }

    static void provision(const QString& content) {
        const QString path = CertificateProvisioning::defaultPath();
        testenv::writeFile(path, content.toUtf8());
        // Narrows the file to its owner after writing, because a provisioning file that others can
        // read is refused and a new file's permissions depend on the umask.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Also stores the service's address in the test's settings. The caller must keep the returned
    // pointer for as long as the service is needed, since destroying it kills the process.
    std::unique_ptr<UpdateService> startService(const QString& certificate = "tls-server") {
        auto service = std::make_unique<UpdateService>(*pki_, certificate);
        settings_->setUpdateServerAddress(service->baseAddress());
        return service;
    }

    QString logSinceStart() const {
        // logStart_ counts bytes, so the bytes are cut before they are decoded; in decoded text
        // the offset would be wrong after the first non-ASCII character.
        return QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(logStart_));
    }
    // Waits for the end of the download's start attempt; true when the installer was started.
    bool waitForInstallOutcome() {
        // A timeout is itself a test failure. A test that expects false therefore cannot pass
        // merely because nothing happened: the log has to show that the start attempt was reached
        // and refused.
        EXPECT_TRUE(waitFor([&] {
            const QString log = logSinceStart();
            return log.contains("Update process started") || log.contains("Failed to start update process");
        })) << logSinceStart().toStdString();
        return logSinceStart().contains("Update process started");
    }
    // An empty list means that no installer has written its record. A started installer leaves two
    // lines, its arguments and the hash of the package, and tests wait for both because it runs as
    // a separate process.
    QStringList installerRecords() {
        QStringList lines;
        for (const QByteArray& line : testenv::readFile(record_).split('\n')) {
            if (!line.isEmpty()) {
                lines.append(QString::fromUtf8(line));
            }
        }
        return lines;
    }

    static QString* pki_;
    // Declared before settings_, so it is destroyed after the Settings object that it opened.
    testenv::SettingsFiles files_;
    std::unique_ptr<Settings> settings_;
    QString record_;
    // Byte offset into the log file. Tests with several cases move it forward before each case so
    // that they see that case's messages alone.
    qsizetype logStart_ = 0;
};

QString* SoftwareUpdaterTest::pki_ = nullptr;

// The hour is not waited for: after checking the timer's setup, the test raises the timer's
// timeout by name and follows the resulting request to the service.
TEST_F(SoftwareUpdaterTest, NewUpdaterSendsNothingUntilItsHourlyTimerFiresAndDescribesTheSystem) {
    auto service = startService();
    service->answerCheck(R"({"LatestVersion": "4.1.2.0", "ReleaseDate": "2026-01-15"})");
    settings_->setLanguage("fi");
    SoftwareUpdater updater(settings_.get());
    QSignalSpy announced(&updater, &SoftwareUpdater::updateAvailable);
    EXPECT_EQ(updater.checkAddress().toString(), service->baseAddress() + "api/CheckUpdate");
    EXPECT_EQ(updater.downloadAddress().toString(), service->baseAddress() + "api/DownloadLatest");
    EXPECT_TRUE(updater.timer()->isActive());
    EXPECT_EQ(updater.timer()->interval(), 3600000);
    EXPECT_FALSE(updater.timer()->isSingleShot());
    // More than half an hour must remain, which shows that the timer was started with the updater
    // while leaving ample slack for a slow machine.
    EXPECT_GT(updater.timer()->remainingTime(), 3600000 / 2);

    const QJsonObject body = QJsonDocument::fromJson(updater.requestBody()).object();
    EXPECT_EQ(body["Language"].toString(), "fi");
    EXPECT_EQ(body["OS"].toString(), "Win");
    EXPECT_TRUE(body.contains("OSVersion") && body.contains("OSVersionCode"));
    // Exactly the four fields checked above, so a field added to the request makes this fail.
    EXPECT_EQ(body.size(), 4);

    // Whatever the construction queued has run once this later zero-time event has come.
    bool flushed = false;
    QTimer::singleShot(0, [&flushed] { flushed = true; });
    ASSERT_TRUE(waitFor([&] { return flushed; }));
    EXPECT_EQ(announced.count(), 0);

    // The hour is up. No check time is stored, so the tick asks the service; a request the
    // updater had sent before would have gone out ahead of this one.
    ASSERT_TRUE(QMetaObject::invokeMethod(updater.timer(), "timeout"));
    ASSERT_TRUE(waitFor([&] { return announced.count() == 1; }));
    EXPECT_EQ(announced.at(0).at(0).toString(), "4.1.2.0");
    const QList<QJsonObject> requests = service->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["path"].toString(), "/api/CheckUpdate");
    EXPECT_EQ(requests[0]["body"].toString().toUtf8(), updater.requestBody());
}

TEST_F(SoftwareUpdaterTest, SilentCheckStoresTheAnswerAndAnnouncesTheNewerVersion) {
    auto service = startService();
    service->answerCheck(R"({"LatestVersion": "4.1.2.0", "ReleaseDate": "2026-01-15"})");
    SoftwareUpdater updater(settings_.get());
    QSignalSpy announced(&updater, &SoftwareUpdater::updateAvailable);

    updater.updateCheck(); // no check time stored yet
    ASSERT_TRUE(waitFor([&] { return announced.count() == 1; }));
    EXPECT_EQ(announced.at(0).at(0).toString(), "4.1.2.0");

    const QList<QJsonObject> requests = service->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["path"].toString(), "/api/CheckUpdate");
    EXPECT_EQ(requests[0]["headers"].toObject()["content-type"].toString(), "application/json");
    EXPECT_EQ(requests[0]["body"].toString().toUtf8(), updater.requestBody());

    // Reads the user's settings file itself instead of asking settings_, which proves that the
    // answer was written out and not just held in memory.
    const auto stored = testenv::SettingsFiles::readWithConfigParser(files_.userFile());
    EXPECT_EQ(stored.value("LatestVersion"), "4.1.2.0");
    EXPECT_EQ(stored.value("ReleaseDate"), "2026-01-15");
    const QDateTime checked = QDateTime::fromString(stored.value("ReleaseCheckTime"), "yyyy-MM-dd HH:mm:ss");
    EXPECT_TRUE(checked.isValid());
    EXPECT_LE(checked.secsTo(QDateTime::currentDateTime()), 600);
}

TEST_F(SoftwareUpdaterTest, HourlyTickReusesAnAnswerYoungerThanTwoDays) {
    auto service = startService();
    service->answerCheck(R"({"LatestVersion": "4.1.3.0", "ReleaseDate": "2026-02-01"})");
    settings_->setReleaseDate(QDate(2026, 1, 15));

    struct Case {
        const char* name;
        qint64 ageSeconds;
        bool asksService;
    };
    // Two days less a minute is still fresh (a minute of slack for a slow machine).
    for (const Case& c : {Case{"one day", 86400, false}, Case{"just under two days", 2 * 86400 - 60, false},
                          Case{"two days and a second", 2 * 86400 + 1, true}}) {
        SCOPED_TRACE(c.name);
        // Put back for each case, because an answered check replaces the stored version and its
        // time.
        settings_->setLatestVersion(VersionNumber("4.1.2.0"));
        settings_->setReleaseCheckTime(QDateTime::currentDateTime().addSecs(-c.ageSeconds));
        // One service handles all three cases, so its request count is compared with the count at
        // the start of the case.
        const int before = service->count("/api/CheckUpdate");
        SoftwareUpdater updater(settings_.get());
        QSignalSpy announced(&updater, &SoftwareUpdater::updateAvailable);
        updater.updateCheck();
        if (c.asksService) {
            ASSERT_TRUE(waitFor([&] { return announced.count() == 1; }));
            EXPECT_EQ(announced.at(0).at(0).toString(), "4.1.3.0");
            EXPECT_EQ(service->count("/api/CheckUpdate"), before + 1);
            continue;
        }
        // There is deliberately no waiting here: the signal must already have been emitted when
        // updateCheck returns.
        ASSERT_EQ(announced.count(), 1); // at once, from the stored answer
        EXPECT_EQ(announced.at(0).at(0).toString(), "4.1.2.0");
        // A check asked for after the tick, and answered: a request of the tick would have gone
        // out before it, so the service has seen this one request only.
        updater.checkForUpdateRequest(true);
        ASSERT_TRUE(waitFor([&] { return announced.count() == 2; }));
        EXPECT_EQ(announced.at(1).at(0).toString(), "4.1.3.0");
        EXPECT_EQ(service->count("/api/CheckUpdate"), before + 1);
    }
}

TEST_F(SoftwareUpdaterTest, InteractiveCheckShowsTheOutcome) {
    auto service = startService();
    struct Case {
        const char* answer;
        const char* title;
        const char* text;
        bool stored;
    };
    const Case cases[] = {
        {R"({"LatestVersion": "4.2.0", "ReleaseDate": "2026-01-15"})", "Velmora ID",
         "Unable to check updates.", false},
        {R"({"LatestVersion": "4.2.0.0", "ReleaseDate": "2026-13-01"})", "Velmora ID",
         "Unable to check updates.", false},
        {"not json", "Velmora ID", "Unable to check updates.", false},
        {R"({"LatestVersion": "4.1.1.0", "ReleaseDate": "2025-06-01"})", "Velmora ID",
         "No updates available.", true},
        {R"({"LatestVersion": "4.1.1.1", "ReleaseDate": "2025-07-01"})", "Velmora ID \u2013 Update",
         "Update to version 4.1.1.1?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Fresh settings for each case; otherwise a version stored by one case would make the
        // validity check of the next one meaningless.
        auto settings = testenv::SettingsFiles().open();
        settings->setUpdateServerAddress(service->baseAddress());
        service->answerCheck(c.answer);
        SoftwareUpdater updater(settings.get());
        testenv::DialogAnswerer answers;
        // "No" on the question; OK on the information boxes.
        answers.then([](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            // A No button is what tells the update question from the information boxes. No must be
            // its default, so that a stray Enter does not begin a download.
            if (box->button(QMessageBox::No) != nullptr) {
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
                EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "Yes");
                box->button(QMessageBox::No)->click();
            } else {
                EXPECT_EQ(box->button(QMessageBox::Ok)->text(), "OK");
                box->button(QMessageBox::Ok)->click();
            }
        });
        updater.checkForUpdate();
        ASSERT_TRUE(waitFor([&] { return answers.done(); }));
        ASSERT_EQ(answers.seen().size(), 1);
        EXPECT_EQ(answers.seen()[0].title, c.title);
        EXPECT_TRUE(answers.seen()[0].texts.contains(c.text))
            << answers.seen()[0].texts.join('|').toStdString();
        EXPECT_EQ(settings->latestVersion().isValid(), c.stored);
        EXPECT_EQ(service->count("/api/DownloadLatest"), 0); // "No" downloads nothing
    }
}

// The tray keeps one updater while update notifications are on. An update service address the
// user saves in the settings dialog is the one that the tray's "Update" asks next, at once.
TEST_F(SoftwareUpdaterTest, AddressSavedInTheSettingsDialogIsUsedByTheNextCheck) {
    auto before = startService();
    before->answerCheck(R"({"LatestVersion": "4.1.1.0", "ReleaseDate": "2025-06-01"})");
    // Made directly and not through startService, which would already have switched the settings
    // to this second address.
    auto after = std::make_unique<UpdateService>(*pki_, "tls-server");
    after->answerCheck(R"({"LatestVersion": "4.1.2.0", "ReleaseDate": "2026-01-15"})");
    SoftwareUpdater updater(settings_.get());
    {
        // "Update" before the change asks the address saved then.
        testenv::DialogAnswerer answers;
        answers.accept();
        updater.checkForUpdate();
        ASSERT_TRUE(waitFor([&] { return answers.done(); }));
        EXPECT_EQ(answers.seen().value(0).texts, QStringList{"No updates available."});
        EXPECT_EQ(before->count("/api/CheckUpdate"), 1);
    }

    SettingsDialog dialog(settings_.get(), nullptr, QSslCertificate());
    dialog.show();
    QLineEdit* address = nullptr;
    // The field is recognised by its present content. The address contains the port chosen for
    // this run, so it is a distinctive text to look for.
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
        if (edit->text() == before->baseAddress()) {
            address = edit;
        }
    }
    ASSERT_NE(address, nullptr);
    address->clear();
    QTest::keyClicks(address, after->baseAddress());
    QPushButton* save = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        save = button->text() == QLatin1String("Save") ? button : save;
    }
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    // A closed dialog shows that the save went through; a dialog left open would mean the new
    // address had not been taken.
    ASSERT_FALSE(dialog.isVisible());
    ASSERT_EQ(settings_->updateServerAddress(), after->baseAddress());

    testenv::DialogAnswerer answers;
    answers.pressMessageButton(QMessageBox::No);
    // This is the same updater that was built before the change, so it has to take the address
    // from the settings at the time of the check. The counts below show one request at each
    // service.
    updater.checkForUpdate();
    ASSERT_TRUE(waitFor([&] { return answers.done(); }));
    EXPECT_EQ(answers.seen().value(0).texts, QStringList{"Update to version 4.1.2.0?"});
    EXPECT_EQ(after->count("/api/CheckUpdate"), 1);
    EXPECT_EQ(before->count("/api/CheckUpdate"), 1);
    EXPECT_EQ(updater.checkAddress().toString(), after->baseAddress() + "api/CheckUpdate");
    EXPECT_EQ(updater.downloadAddress().toString(), after->baseAddress() + "api/DownloadLatest");
}

// The service offers a newer version on purpose: if the connection were accepted, the user would
// see the update question and not the error.
TEST_F(SoftwareUpdaterTest, ServiceFailingCertificateOrHostNameChecksIsNotTrusted) {
    for (const char* certificate : {"other-server", "wrongname-server"}) {
        SCOPED_TRACE(certificate);
        auto service = startService(certificate);
        service->answerCheck(R"({"LatestVersion": "4.1.2.0", "ReleaseDate": "2026-01-15"})");
        SoftwareUpdater updater(settings_.get());
        testenv::DialogAnswerer answers;
        answers.accept();
        updater.checkForUpdate();
        ASSERT_TRUE(waitFor([&] { return answers.done(); }));
        EXPECT_TRUE(answers.seen()[0].texts.contains("Unable to check updates."));
        EXPECT_FALSE(settings_->latestVersion().isValid());
        EXPECT_TRUE(service->requests().isEmpty()); // the handshake failed before any request
    }
}

TEST_F(SoftwareUpdaterTest, AddressesOtherThanHttpsAreNotUsed) {
    struct Case {
        const char* address;
        bool accepted;
    };
    for (const Case& c : {Case{"https://update.velmora.fi/", true}, Case{"http://127.0.0.1:8080/", true},
                          Case{"http://localhost/", true}, Case{"http://[::1]:9/", true},
                          Case{"http://update.velmora.fi/", false}, Case{"ftp://update.velmora.fi/", false},
                          Case{"https://user:pw@update.velmora.fi/", false}, Case{"update.velmora.fi", false},
                          Case{"", false}}) {
        EXPECT_EQ(SoftwareUpdater::isAcceptableServiceAddress(c.address), c.accepted) << c.address;
    }
    // A plain-http address of another host: the check does not go out and reads as a failure.
    settings_->setUpdateServerAddress("http://update.example/");
    SoftwareUpdater updater(settings_.get());
    testenv::DialogAnswerer answers;
    answers.accept();
    updater.checkForUpdate();
    ASSERT_TRUE(waitFor([&] { return answers.done(); }));
    EXPECT_TRUE(answers.seen()[0].texts.contains("Unable to check updates."));
}

TEST_F(SoftwareUpdaterTest, SignedPackageIsVerifiedAndStartedOnceAfterTheUsersConsent) {
    auto service = startService();
    service->answerCheck(R"({"LatestVersion": "4.1.2.0", "ReleaseDate": "2026-01-15"})");
    const QString signedPackage = *pki_ + "/signed.msi";
    service->offer(signedPackage);
    SoftwareUpdater updater(settings_.get());
    testenv::DialogAnswerer answers;
    answers.pressMessageButton(QMessageBox::Yes);
    updater.checkForUpdate();

    ASSERT_TRUE(waitForInstallOutcome()) << logSinceStart().toStdString();
    // The log message can come before the separate installer process has written its two lines, so
    // the record is waited for as well.
    ASSERT_TRUE(waitFor([&] { return installerRecords().size() == 2; }));
    const QString installer = settings_->dataDir() + "/Update/VelmoraIDLatest.msi";
    // The hash proves that the file handed to the installer has the same bytes as the package the
    // service offered, and the exact list rules out a second start.
    EXPECT_EQ(installerRecords(),
              (QStringList{"args: /i " + installer + " /passive KEEPOLDSETTINGS=true",
                           "sha256: " + QString::fromLatin1(sha256Hex(testenv::readFile(signedPackage)))}));
    EXPECT_EQ(updater.installerFileName(), installer);
    EXPECT_TRUE(
        logSinceStart().contains("install: msiexec /i " + installer + " /passive KEEPOLDSETTINGS=true"));
    EXPECT_TRUE(logSinceStart().contains("launch installer " + installer));

    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(installer).absolutePath()).constData(), &folder), 0);
    // The download folder must be closed to group and others, so that another account cannot
    // exchange the package between the checks and the start.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(service->count("/api/DownloadLatest"), 1);
}

TEST_F(SoftwareUpdaterTest, PackagesThatFailTheChecksAreNotStarted) {
    auto service = startService();
    struct Case {
        const char* package;
        const char* reason;
    };
    // The cases fail at different checks: the first two at the signature, the third at the
    // signer's subject although its signature verifies, the last at the version. Matching the
    // logged reason makes sure that the intended check did the refusing.
    for (const Case& c :
         {Case{"unsigned.msi", "does not verify"}, Case{"foreign-signed.msi", "does not verify"},
          Case{"stranger-signed.msi", "signed by another signer"},
          Case{"old-signed.msi", "lower than the running one"}}) {
        SCOPED_TRACE(c.package);
        // Moves the mark past the previous case, whose failure message would otherwise be taken
        // for the outcome of this one.
        logStart_ = testenv::readFile(MessageLogger::instance()->fileName()).size();
        service->offer(*pki_ + "/" + c.package);
        SoftwareUpdater updater(settings_.get());
        // Begins at the download, without the version check and the question to the user.
        updater.downloadLatest();
        EXPECT_FALSE(waitForInstallOutcome());
        EXPECT_TRUE(logSinceStart().contains(c.reason)) << logSinceStart().toStdString();
        EXPECT_TRUE(installerRecords().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(updater.installerFileName())); // nothing unchecked is left behind
    }
}

// A missing fourth part counts as zero, and an equal version is not a lower one, so the package
// passes. This differs from the service's check answer, where a three-part version is refused.
TEST_F(SoftwareUpdaterTest, ThreePartPackageVersionOfTheRunningReleaseIsStarted) {
    auto service = startService();
    service->offer(*pki_ + "/three-part-signed.msi"); // 4.1.1 = the running 4.1.1.0
    SoftwareUpdater updater(settings_.get());
    updater.downloadLatest();
    EXPECT_TRUE(waitForInstallOutcome());
    EXPECT_TRUE(waitFor([&] { return installerRecords().size() == 2; }));
}

TEST_F(SoftwareUpdaterTest, MissingProvisioningStartsNothing) {
    auto service = startService();
    service->offer(*pki_ + "/signed.msi");
    // Each content lacks one of the two entries. The offered package is a good one, so the missing
    // entry is what stops the start.
    for (const QString& content : {QString("UpdateSignerSubject=" + kMaker + "\n"),
                                   QString("UpdateTrustAnchor=" + *pki_ + "/code-ca.pem\n")}) {
        logStart_ = testenv::readFile(MessageLogger::instance()->fileName()).size();
        provision(content);
        SoftwareUpdater updater(settings_.get());
        updater.downloadLatest();
        EXPECT_FALSE(waitForInstallOutcome());
        EXPECT_TRUE(installerRecords().isEmpty());
    }
    // A provisioning file that others can read is not used.
    logStart_ = testenv::readFile(MessageLogger::instance()->fileName()).size();
    provision(QStringLiteral("UpdateTrustAnchor=") + *pki_ + "/code-ca.pem\nUpdateSignerSubject=" + kMaker +
              "\n");
    // Must follow provision, which sets the permissions back to the owner alone. The content is
    // complete here, leaving the permissions as the sole reason for refusal.
    QFile::setPermissions(CertificateProvisioning::defaultPath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    SoftwareUpdater updater(settings_.get());
    updater.downloadLatest();
    EXPECT_FALSE(waitForInstallOutcome());
    EXPECT_TRUE(logSinceStart().contains("not private")) << logSinceStart().toStdString();
    EXPECT_TRUE(installerRecords().isEmpty());
}

TEST_F(SoftwareUpdaterTest, PackageSwappedAfterTheCheckIsNotStarted) {
    auto service = startService();
    service->offer(*pki_ + "/signed.msi");
    SoftwareUpdater updater(settings_.get());
    setEnv("VELMORA_OSSLSIGNCODE", dataFile("swapafterverify.sh"));
    setEnv("UPDATER_TEST_SWAP_SOURCE", *pki_ + "/unsigned.msi");
    // The target is known once the updater exists, and the variables must be in place before
    // downloadLatest, since the verification program inherits them when it is started.
    setEnv("UPDATER_TEST_SWAP_TARGET", updater.installerFileName());
    updater.downloadLatest();
    EXPECT_FALSE(waitForInstallOutcome());
    // The offered package is correctly signed, so this message shows that the file was compared
    // again after the signature check.
    EXPECT_TRUE(logSinceStart().contains("replaced after the download")) << logSinceStart().toStdString();
    EXPECT_TRUE(installerRecords().isEmpty());
}

TEST_F(SoftwareUpdaterTest, DownloadOfUnknownSizeIsRefusedWithOneMessage) {
    auto service = startService();
    // A chunked reply carries no total length. The package itself is valid, so the unknown size is
    // what leads to the refusal.
    service->offer(*pki_ + "/signed.msi", "chunked");
    SoftwareUpdater updater(settings_.get());
    testenv::DialogAnswerer answers; // a second box would fail the test
    answers.accept();
    updater.downloadLatest();
    ASSERT_TRUE(waitFor([&] { return answers.done(); })) << logSinceStart().toStdString();
    EXPECT_TRUE(answers.seen()[0].texts.contains("Update not found in server."));
    EXPECT_EQ(answers.seen()[0].title, "Velmora ID");
    // Let the rest of the reply arrive, if any did.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Counted after the extra event rounds, so a second message caused by late data would be
    // noticed.
    EXPECT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(logSinceStart().contains("file not found"));
    EXPECT_FALSE(logSinceStart().contains("launch installer"));
    EXPECT_FALSE(QFileInfo::exists(updater.installerFileName()));
    EXPECT_TRUE(installerRecords().isEmpty());
}

TEST_F(SoftwareUpdaterTest, CancellingTheProgressDialogAbortsTheDownload) {
    auto service = startService();
    service->offer(*pki_ + "/signed.msi", "stall");
    SoftwareUpdater updater(settings_.get());
    updater.downloadLatest();
    ASSERT_TRUE(waitFor([&] {
        // A value above zero means that part of the package has arrived, so the cancel hits a
        // download in progress; in "stall" mode it does not complete by itself in the meantime.
        return updater.progressDialog() != nullptr && updater.progressDialog()->value() > 0;
    })) << logSinceStart().toStdString();
    EXPECT_EQ(updater.progressDialog()->labelText(), "Downloading Velmora ID update.");
    EXPECT_TRUE(updater.progressDialog()->isVisible());
    QPushButton* cancel = nullptr;
    // Takes the dialog's button without comparing its label, so the test does not depend on that
    // wording.
    for (QPushButton* button : updater.progressDialog()->findChildren<QPushButton*>()) {
        cancel = button;
    }
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(waitFor([&] { return logSinceStart().contains("Update download cancelled."); }));
    for (int i = 0; i < 20; ++i) {
        // Gives a late reply the chance to do harm: without these rounds, the checks below could
        // pass before a wrongly continued download had reached the installer.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(logSinceStart().contains("launch installer"));
    EXPECT_FALSE(QFileInfo::exists(updater.installerFileName()));
    EXPECT_TRUE(installerRecords().isEmpty());
}

} // namespace
