#include "Card/pcsccontext.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "support/processresult.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

QString pcscEnv() {
    return QFileInfo(qEnvironmentVariable("CARDSIM_ENV_SCRIPT")).absolutePath() + "/pcsc-env.sh";
}

// pcsc-lite takes its socket name once per process, so this runs before any other PC/SC call
// of its process (ctest runs each test in a process of its own).
TEST(ServiceStopped, ContextGivesNoReaderFoundWithoutALogLine) {
    const QString folder = testenv::freshFolder(QStringLiteral("pcscd"));
    ASSERT_EQ(testenv::runProgram(pcscEnv(), {"start", folder, folder + "/conf"}).failure, QString());
    qputenv("PCSCLITE_CSOCK_NAME", (folder + "/run/pcscd.comm").toLocal8Bit());
    {
        PcscContext running; // the service answers
    }
    ASSERT_EQ(testenv::runProgram(pcscEnv(), {"stop", folder}).failure, QString());

    const QString logFile = MessageLogger::instance()->fileName();
    const QByteArray before = testenv::readFile(logFile);
    try {
        PcscContext context;
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::NoReaderFound);
        EXPECT_EQ(e.detail(), QStringLiteral("8010001d"));
    }
    EXPECT_EQ(testenv::readFile(logFile), before);
}

} // namespace
