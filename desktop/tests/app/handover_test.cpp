// A second start of the program hands its launch request to the running instance.

#include "app/apptesthelpers.h"
#include "core/settings.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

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
    Settings::instance()->setCustomLaunchCommands(
        {{"portal", recorder.program + " {URL}", "https://x.test/login?port={PORT}&next=$(id);x", "Portal"}});
    apptest::InstanceStub instance(54984);
    const Started started = runProgram({"-launch", "lumosmartcard://portal", "-installSCSCA"},
                                       QProcessEnvironment::systemEnvironment());
    Settings::instance()->setCustomLaunchCommands({});
    EXPECT_EQ(started.exitCode, 0) << started.output.toStdString();
    EXPECT_EQ(apptest::waitForRecord(recorder),
              QStringList({"1", "https://x.test/login?port=54984&next=$(id);x"}));
    // "-installSCSCA" after the URL was not read.
    EXPECT_FALSE(started.output.contains("scsca"));
}

TEST(SecondStart, CustomLaunchProgramGetsTheUrlAsOneArgument) {
    apptest::privateRuntimeFolder();
    const apptest::Recorder recorder = apptest::makeRecorder();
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
    const apptest::Recorder recorder = apptest::makeRecorder();
    apptest::InstanceStub instance(44304, 2);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DEFAULT_BROWSER", recorder.program);
    for (const QString& url : {QStringLiteral("lumosmartcard://https://x.test/\" -installSCSCA \""),
                               QStringLiteral("lumosmartcard:javascript:alert(1)")}) {
        const Started started = runProgram({"-launch", url}, environment);
        // Handed over (exit code 0), but nothing opened.
        EXPECT_EQ(started.exitCode, url.contains('"') ? 1 : 0) << started.output.toStdString();
    }
    EXPECT_FALSE(QFile::exists(recorder.recordFile));
}

} // namespace
