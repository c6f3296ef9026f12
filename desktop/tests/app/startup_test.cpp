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

#include <QFile>
#include <QTextStream>

namespace {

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
        QTextStream out(&printed);
        const int code = runStartup(arguments, out);
        out.flush();
        return code;
    }
    QString printed;
};

TEST_F(Startup, VersionEndsBeforeAnyReset) {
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
    EXPECT_EQ(run({"-installLUMOSmartCardProtocol", "-version"}), 1);
    EXPECT_TRUE(WindowsIntegration::instance().isLaunchProtocolRegistered());
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_EQ(run({"-uninstallLUMOSmartCardProtocol", "x"}), 1);
    EXPECT_FALSE(WindowsIntegration::instance().isLaunchProtocolRegistered());
}

TEST_F(Startup, InvalidSwitchShowsItsBoxOnce) {
    notInteractive();
    testenv::DialogAnswerer answers;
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
    EXPECT_TRUE(Settings::instance()->showLogin());
}

TEST_F(Startup, LocalCaSwitches) {
    testenv::DialogAnswerer noDialogs;
    EXPECT_EQ(run({"-configureBrowser"}), 0);
    EXPECT_EQ(run({"-installSCSCA"}), 0);
    EXPECT_FALSE(loadCaCertificate().isNull());
    EXPECT_EQ(run({"-configureBrowser"}), 0);
    EXPECT_EQ(run({"-uninstallSCSCA"}), 0);
    EXPECT_TRUE(loadCaCertificate().isNull());
}

TEST_F(Startup, RunningInstanceWithoutServerIsReported) {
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
    EXPECT_EQ(apptest::waitForRecord(recorder),
              QStringList({"2", "--open", "https://x.test/p?port=44304&a=$(id);b"}));
    Settings::instance()->setLoginLaunchCommand(QString());
}

} // namespace
