// The login and signature tests of the diagnostics against the simulated cards.

#include "commandsupport.h"

#include "integration_card/simulatedcards.h"
#include "server/testhelpers.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace diagnostics_test {

// Evaluated during static initialisation, so the call is made before any test runs.
const bool g_widgets = testenv::requireWidgets();

// Each test gets an environment of its own, with new servers and the excluded readers cleared by
// the previous one's destructor.
class DiagnosticsTests : public ::testing::Test {
protected:
    void SetUp() override { env = std::make_unique<command::CommandEnvironment>(); }
    std::unique_ptr<command::CommandEnvironment> env;
};

TEST_F(DiagnosticsTests, LoginTestSignsWithPin1) {
    env->showOnly({2});
    // The answers must be queued before the call: signForLoginTest returns only after its PIN
    // dialog has ended.
    testenv::DialogAnswerer answers;
    answers.typePin(QString::fromLatin1(sim::kPin1));
    // The caller owns the returned message, hence the unique_ptr.
    std::unique_ptr<DriverMessage> result(env->commandInterface().signForLoginTest(QString(), "test", 4));
    EXPECT_EQ(result->ErrorCode, 0);
    EXPECT_EQ(result->ReaderMode, "Normal");
    EXPECT_TRUE(result->OSErrorCode.isEmpty());
    EXPECT_TRUE(result->Signature.isEmpty()) << "the signature is not kept";
    EXPECT_TRUE(answers.done());
}

TEST_F(DiagnosticsTests, SignatureTestOnAnIdentityCardSignsTwice) {
    env->showOnly({0});
    testenv::DialogAnswerer answers;
    // Each of the two signatures opens its own PIN2 dialog, so one queued PIN would leave the
    // second dialog unanswered.
    answers.typePin(QString::fromLatin1(sim::kPin2)).typePin(QString::fromLatin1(sim::kPin2));
    std::unique_ptr<DriverMessage> result(env->commandInterface().signForSignatureTest(QString(), "test", 4));
    EXPECT_EQ(result->ErrorCode, 0) << result->OSErrorCode.toStdString();
    EXPECT_EQ(result->ReaderMode, "Normal");
    EXPECT_TRUE(answers.done());
}

TEST_F(DiagnosticsTests, FailuresAreReportedAndLogged) {
    {
        // This choice of card also holds for the second block, which sets none itself.
        env->showOnly({2});
        servertest::LogTail log;
        testenv::DialogAnswerer answers;
        answers.cancel();
        std::unique_ptr<DriverMessage> result(env->commandInterface().signForLoginTest(QString(), "test", 2));
        // A cancelled PIN dialog gives 1002, and the reader mode stays empty because nothing was
        // signed.
        EXPECT_EQ(result->ErrorCode, 1002);
        EXPECT_TRUE(result->ReaderMode.isEmpty());
        EXPECT_TRUE(log.text().contains("signData failed, errorcode:1002"));
        EXPECT_TRUE(log.text().contains("external error code:"));
    }
    {
        // Another holder's number: no card fits and no PIN is asked.
        servertest::LogTail log;
        // No answerer exists in this block, so the call has to return before any dialog opens. The
        // error is 1001, unlike the 1002 of a cancel, and its log line is worded differently from
        // that of the login test.
        std::unique_ptr<DriverMessage> result(
            env->commandInterface().signForSignatureTest("000000-0000", "test", 4));
        EXPECT_EQ(result->ErrorCode, 1001);
        EXPECT_TRUE(log.text().contains("signData failed, error code: 1001"));
    }
}

} // namespace diagnostics_test
