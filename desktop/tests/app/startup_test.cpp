// The start-up after the switches: ending switches, the interactive-logon check, resets, the
// hand-over to a running instance and the missing system tray.

#include "SCSInterface/localca.h"
#include "app/apptesthelpers.h"
#include "app/startup.h"
#include "core/settings.h"
#include "core/windowsintegration.h"
#include "platform/platformroot.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTextStream>

namespace {

// Calls runStartup with argument lists and checks its exit code, its printed text, the dialogs it
// showed and what it left behind in settings, registration and certificate stores. A marker file
// under the platform root makes the logon count as not interactive; SetUp and TearDown both remove
// it. Dialog answerers and the stub of a running instance have to exist before run is called,
// because the start-up meets them while it runs. Settings are shared by the whole process, so
// tests set the values they depend on.
class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::privateRuntimeFolder();
        QFile::remove(winapi::platformRoot() + "/security/interactive");
    }
    void TearDown() override { QFile::remove(winapi::platformRoot() + "/security/interactive"); }
    static void notInteractive() {
        testenv::writeFile(winapi::platformRoot() + "/security/interactive", "0\n");
    }
    int run(const QStringList& arguments) {
        // Output is appended to the fixture's string, so after two runs in one test it holds the
        // text of both.
        QTextStream out(&printed);
        const int code = runStartup(arguments, out);
        out.flush();
        return code;
    }
    QString printed;
};

TEST_F(Startup, VersionEndsBeforeAnyReset) {
    // A reset turns this back to true, as ResetThenNoTrayHere shows. Still finding false at the
    // end therefore proves that "-version" ended the start-up before the reset noted earlier was
    // carried out.
    Settings::instance()->setShowLogin(false);
    testenv::DialogAnswerer answers;
    answers.accept();
    EXPECT_EQ(run({"-reset", "-version"}), 0);
    EXPECT_TRUE(printed.startsWith("Velmora ID 4.1.1.0\n")) << printed.toStdString();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen().first().title, "Velmora ID");
    EXPECT_FALSE(Settings::instance()->showLogin());
}

TEST_F(Startup, NotInteractiveEndsSilentlyAfterTheRegistrySwitches) {
    notInteractive();
    testenv::DialogAnswerer noDialogs;
    // The registry switch swallows the argument after it, so "-version" is not read here and
    // nothing is printed. The registration is made although the logon check then ends the start-up
    // with 1.
    EXPECT_EQ(run({"-installLUMOSmartCardProtocol", "-version"}), 1);
    EXPECT_TRUE(WindowsIntegration::instance().isLaunchProtocolRegistered());
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_EQ(run({"-uninstallLUMOSmartCardProtocol", "x"}), 1);
    EXPECT_FALSE(WindowsIntegration::instance().isLaunchProtocolRegistered());
}

TEST_F(Startup, InvalidSwitchShowsItsBoxOnce) {
    notInteractive();
    testenv::DialogAnswerer answers;
    // Two answers for two invalid switches: "-bogus" is unknown and "-launch" has no value after
    // it. "-devmode" between them is valid and brings no box.
    answers.accept().accept();
    EXPECT_EQ(run({"-bogus", "-devmode", "-launch"}), 1);
    ASSERT_EQ(answers.seen().size(), 2);
    EXPECT_TRUE(answers.seen().first().texts.contains("Invalid command line parameters."));
}

TEST_F(Startup, ResetThenNoTrayHere) {
    Settings::instance()->setShowLogin(false);
    testenv::DialogAnswerer answers;
    answers.accept();
    // The offscreen platform has no system tray.
    EXPECT_EQ(run({"-reset"}), 1);
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(answers.seen().first().texts.contains("Could not detect any system tray on this system."));
    // The reset had already been carried out when the missing tray ended the start-up with 1.
    EXPECT_TRUE(Settings::instance()->showLogin());
}

// The certificates of an NSS database: nickname and trust of each, and the PEM of one.
QStringList nssCertificates(const QString& database) {
    QProcess list;
    list.start("certutil", {"-L", "-d", "sql:" + database});
    list.waitForFinished(60000);
    QStringList rows;
    // A row is text, blanks and a trust field with two commas, whose parts may be empty. "Some CA
    // C,," gives "Some CA" and "C,,", which is returned as "Some CA C,,".
    static const QRegularExpression row(QStringLiteral("^(.*\\S)\\s+(\\S*,\\S*,\\S*)\\s*$"));
    for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch match = row.match(line);
        if (match.hasMatch() && !line.startsWith("Certificate Nickname")) {
            rows << match.captured(1) + " " + match.captured(2);
        }
    }
    return rows;
}

QSslCertificate nssCertificate(const QString& database, const QString& nickname) {
    QProcess exported;
    exported.start("certutil", {"-L", "-d", "sql:" + database, "-n", nickname, "-a"});
    exported.waitForFinished(60000);
    // With "-a" certutil prints the certificate as PEM. If it prints none, the result is a null
    // certificate, which differs from the CA compared with it.
    return QSslCertificate(exported.readAllStandardOutput(), QSsl::Pem);
}

TEST_F(Startup, LocalCaSwitches) {
    // A Firefox profile in the private HOME, for "-configureBrowser" to give the CA to.
    const QString firefox = QDir::homePath() + "/.mozilla/firefox";
    const QString profile = firefox + "/startup.default";
    // Leftovers of an earlier run go first, so that certutil creates an empty database and the
    // list before the installation can be expected to be empty.
    QDir(profile).removeRecursively();
    QDir().mkpath(profile);
    // IsRelative=1 makes Path count from the folder of profiles.ini, which leads to the profile
    // created above.
    testenv::writeFile(firefox + "/profiles.ini",
                       "[Profile0]\nName=default\nIsRelative=1\nPath=startup.default\n");
    QProcess made;
    made.start("certutil", {"-N", "-d", "sql:" + profile, "--empty-password"});
    ASSERT_TRUE(made.waitForFinished(60000));
    ASSERT_EQ(made.exitCode(), 0);

    testenv::DialogAnswerer noDialogs;
    // No CA yet: nothing to give.
    EXPECT_EQ(run({"-configureBrowser"}), 0);
    EXPECT_TRUE(nssCertificates(profile).isEmpty());

    EXPECT_EQ(run({"-installSCSCA"}), 0);
    const QSslCertificate ca = loadCaCertificate();
    ASSERT_FALSE(ca.isNull());
    EXPECT_EQ(run({"-configureBrowser"}), 0);
    const QStringList trusted = nssCertificates(profile);
    ASSERT_EQ(trusted.size(), 1) << trusted.join('|').toStdString();
    // In NSS "C" in the first place trusts the CA to issue server certificates; the empty second
    // and third places give no trust for mail or code signing. The four characters " C,," are cut
    // off below to get the nickname.
    EXPECT_TRUE(trusted.first().endsWith(" C,,")) << trusted.first().toStdString();
    const QString nickname = trusted.first().chopped(4);
    EXPECT_EQ(nssCertificate(profile, nickname), ca);

    EXPECT_EQ(run({"-uninstallSCSCA"}), 0);
    EXPECT_TRUE(loadCaCertificate().isNull());
    // Without this file later tests find no Firefox profile to configure.
    QFile::remove(firefox + "/profiles.ini");
}

TEST_F(Startup, RunningInstanceWithoutServerIsReported) {
    // Given 0, the stub stands for an instance that runs but has no command port to name.
    apptest::InstanceStub instance(0);
    ASSERT_TRUE(instance.listening());
    testenv::DialogAnswerer answers;
    answers.accept();
    EXPECT_EQ(run({}), 1);
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(answers.seen().first().texts.contains(
        "Cannot get port from other instance. Korttiajurin alustus epäonnistui"));
}

TEST_F(Startup, RunningInstanceWithoutRequestEndsQuietly) {
    // The instance has a port, but "-devmode" asks for nothing to be handed over, so the start-up
    // ends with 1 and without a box.
    apptest::InstanceStub instance(44304);
    testenv::DialogAnswerer noDialogs;
    EXPECT_EQ(run({"-devmode"}), 1);
}

TEST_F(Startup, CustomLaunchIsHandedToTheRunningInstancesPort) {
    const apptest::Recorder recorder = apptest::makeRecorder();
    Settings::instance()->setLoginLaunchCommand(recorder.program + " --open {URL}");
    apptest::InstanceStub instance(44304);
    testenv::DialogAnswerer noDialogs;
    EXPECT_EQ(run({"-launchWithCustomCommand", "https://x.test/p?port={PORT}&a=$(id);b"}), 0);
    // The record starts with the number of arguments. The address arrives as one argument with
    // {PORT} replaced by 44304, and "$(id);b" arrives literally, so no shell has interpreted the
    // command.
    EXPECT_EQ(apptest::waitForRecord(recorder),
              QStringList({"2", "--open", "https://x.test/p?port=44304&a=$(id);b"}));
    Settings::instance()->setLoginLaunchCommand(QString());
}

TEST_F(Startup, PostIsHandedToTheRunningInstancesPort) {
    // Sent once when the first send is answered; a failed send is tried again after the pause.
    const QList<QList<QByteArray>> answers = {{"200 OK"}, {"503 Service Unavailable", "200 OK"}};
    for (const QList<QByteArray>& statuses : answers) {
        apptest::PostServer server(statuses);
        apptest::InstanceStub instance(44304);
        testenv::DialogAnswerer noDialogs;
        EXPECT_EQ(run({"-post", server.address()}), 0);
        // One port is expected for each scripted status: a single "44304" for the first list, and
        // two for the second, where 503 is followed by 200.
        EXPECT_EQ(server.ports(), QStringList(statuses.size(), "44304")) << statuses.first().toStdString();
    }
}

} // namespace
