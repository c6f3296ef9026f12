// A second start of the program hands its launch request to the running instance.

#include "SCSInterface/localca.h"
#include "app/apptesthelpers.h"
#include "app/startup.h"
#include "core/settings.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTextStream>

namespace {

struct Started {
    int exitCode = -1;
    QString output;
};

// Runs the program with the arguments; the test's event loop runs meanwhile.
Started runProgram(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VELMORA_PROGRAM), arguments);
    EXPECT_TRUE(program.waitForStarted(10000));
    QSignalSpy finished(&program, &QProcess::finished);
    // Waiting through the spy keeps this thread's event loop turning, which a blocking
    // waitForFinished would not. After a timeout the program is killed and the failure recorded,
    // but a result is still returned.
    if (!finished.wait(60000)) {
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "the program did not end";
    }
    return {program.exitCode(), QString::fromUtf8(program.readAll())};
}

TEST(SecondStart, CustomLaunchCommandGetsTheUrlAsOneArgument) {
    apptest::privateRuntimeFolder();
    const apptest::Recorder recorder = apptest::makeRecorder();
    // The recorder's path reaches the started program through the settings alone; the command line
    // names just the entry "portal".
    Settings::instance()->setCustomLaunchCommands(
        {{"portal", recorder.program + " {URL}", "https://x.test/login?port={PORT}&next=$(id);x", "Portal"}});
    apptest::InstanceStub instance(54984);
    const Started started = runProgram({"-launch", "lumosmartcard://portal", "-installSCSCA"},
                                       QProcessEnvironment::systemEnvironment());
    // The settings object is shared by the tests of this process, so the entry is removed before
    // the checks.
    Settings::instance()->setCustomLaunchCommands({});
    EXPECT_EQ(started.exitCode, 0) << started.output.toStdString();
    // The record starts with the argument count. "1" followed by the whole URL, with $(id) and ;
    // unchanged and {PORT} replaced by the stub's 54984, shows that no shell expanded or split it.
    EXPECT_EQ(apptest::waitForRecord(recorder),
              QStringList({"1", "https://x.test/login?port=54984&next=$(id);x"}));
    // "-installSCSCA" after the URL was not read.
    EXPECT_FALSE(started.output.contains("scsca"));
}

TEST(SecondStart, CustomLaunchProgramGetsTheUrlAsOneArgument) {
    apptest::privateRuntimeFolder();
    const apptest::Recorder recorder = apptest::makeRecorder();
    // The quotes keep the program's path in one piece. {URL} sits inside a longer argument here,
    // so the URL has to be filled in after "--url=" without breaking that argument up: two
    // arguments are expected, not three.
    Settings::instance()->setLoginLaunchCommand("\"" + recorder.program + "\" --url={URL} last");
    apptest::InstanceStub instance(44304);
    const Started started =
        runProgram({"-launch", "lumosmartcard://https://x.test/a?p={PORT_WITH_CUSTOM_COMMAND}&q=$(id)|y"},
                   QProcessEnvironment::systemEnvironment());
    Settings::instance()->setLoginLaunchCommand(QString());
    EXPECT_EQ(started.exitCode, 0) << started.output.toStdString();
    EXPECT_EQ(apptest::waitForRecord(recorder),
              QStringList({"2", "--url=https://x.test/a?p=44304&q=$(id)|y", "last"}));
}

TEST(SecondStart, RefusedUrlLaunchesNothing) {
    apptest::privateRuntimeFolder();
    // The start's browser is the test: every web and script address it would open is kept.
    apptest::UrlRecorder https("https");
    apptest::UrlRecorder http("http");
    apptest::UrlRecorder script("javascript");
    const struct {
        QString url;
        int exitCode; // 1: refused while reading the switches, nothing to hand over
        QStringList opened;
    } cases[] = {
        {"lumosmartcard://https://x.test/a?p={PORT}", 0, {"https://x.test/a?p=44304"}},
        {"lumosmartcard://https://x.test/\" -installSCSCA \"", 1, {}},
        {"lumosmartcard:javascript:alert(1)", 0, {}},
        {"lumosmartcard:http:alert(1)", 0, {}},
    };
    for (const auto& c : cases) {
        // A new stub for each case, since one serves a single connection. In the case that hands
        // nothing over, its destructor waits until the stub's 20 s limit has passed.
        apptest::InstanceStub instance(44304);
        testenv::DialogAnswerer noDialogs;
        QString printed;
        QTextStream out(&printed);
        // Runs the start inside this process, unlike runProgram, because the URL handlers
        // registered above exist only here.
        EXPECT_EQ(runStartup({"-launch", c.url}, out), c.exitCode) << c.url.toStdString();
        QStringList opened;
        // Joined by scheme, not by time of opening; that is enough while a case expects at most
        // one URL.
        for (const QUrl& url : https.urls + http.urls + script.urls) {
            opened << url.toString();
        }
        EXPECT_EQ(opened, c.opened) << c.url.toStdString();
        // The recorders outlive the case, so a URL left here would be counted again in the next
        // one.
        https.urls.clear();
        http.urls.clear();
        script.urls.clear();
    }
    // The second URL carries "-installSCSCA" behind a quote. Had that text been read as a switch
    // of its own, a CA certificate could now be present.
    EXPECT_TRUE(loadCaCertificate().isNull());
}

} // namespace
