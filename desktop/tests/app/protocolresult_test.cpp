// The outcome of a URL-scheme switch as start-up reports it: a failed registry step is a warning,
// success an information line; each of the seven statuses of an installation counts, and only
// the last deletion's status of a removal.

#include "app/startup.h"
#include "core/messagelogger.h"
#include "core/registryresult.h"
#include "core/settings.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const QString kFailed = QStringLiteral(
    "|   Warning   | Something went wrong while installing or uninstalling protocols using command line!\n");
const QString kDone = QStringLiteral(
    "| Information | Installing or unstalling protocols using command line is done successfully.\n");

TEST(ProtocolSwitchOutcome, FailuresAreWarningsAndSuccessIsInformation) {
    Settings::instance()->setAllowLogging(true);
    struct Case {
        const char* name;
        bool install;
        int failedStatus; // 1 to 7: which status fails (with 2, "file not found"); 0: none
        const QString& logged;
    };
    const Case cases[] = {
        {"installed", true, 0, kDone},
        {"install, first step failed", true, 1, kFailed},
        {"install, value failed", true, 7, kFailed},
        {"removed", false, 0, kDone},
        {"removal failed", false, 1, kFailed},
        // A removal reports the last deletion only.
        {"removal, an earlier status set", false, 4, kDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryResult result;
        result.ok = true;
        std::uint32_t* statuses[] = {&result.status1, &result.status2, &result.status3, &result.status4,
                                     &result.status5, &result.status6, &result.status7};
        if (c.failedStatus > 0) {
            *statuses[c.failedStatus - 1] = 2;
        }
        const qsizetype start = testenv::readFile(MessageLogger::instance()->fileName()).size();
        for (const bool post : {false, true}) {
            reportProtocolCommandResult(post, c.install, c.install ? &result : nullptr,
                                        c.install ? nullptr : &result);
        }
        const QString log =
            QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(start));
        EXPECT_EQ(log.count(c.logged), 2) << log.toStdString();
        EXPECT_EQ(log.count(QLatin1Char('\n')), 2) << log.toStdString();
    }
}

} // namespace
