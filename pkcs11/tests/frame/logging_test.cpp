/*
 * Checks the logger through what it writes to stderr. A table of callables is run under capture,
 * and the whole output is matched against a pattern with a timestamp, a level and the text, or
 * against nothing for suppressed levels. Further tests cover the threshold, the UTC timestamp,
 * patterns that do not fit their arguments, and whole lines under concurrent writers.
 */
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/logging.h"

namespace {

const std::string timePrefix = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{7}\] )";

// The callable must not throw, since the capture would then stay open, and GoogleTest allows one
// stderr capture at a time.
template <typename F>
std::string captureStderr(F&& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

struct LineCase {
    const char* name;
    std::function<void()> log;
    std::string expected; // regular expression of the whole output
};

class LoggerLines : public testing::TestWithParam<LineCase> {};

TEST_P(LoggerLines, WritesExactLine) {
    const auto& c = GetParam();
    const std::string out = captureStderr(c.log);
    // The match covers the whole output, so an empty pattern means that nothing at all may be
    // written.
    EXPECT_TRUE(std::regex_match(out, std::regex(c.expected))) << "output: [" << out << "]";
}

// Braces count only in a pattern: they are kept as they are in an argument or in a finished text
// given to logInfo. The pattern {0} ({0:#x}) prints one argument twice, so 288 also appears as
// 0x120.
INSTANTIATE_TEST_SUITE_P(
    Levels, LoggerLines,
    testing::Values(
        LineCase{"Warning", [] { logWarning("Not implemented"); },
                 timePrefix + R"(\[WARNING\] Not implemented\n)"},
        LineCase{"Info", [] { logInfo("Select root"); }, timePrefix + R"(\[INFO\] Select root\n)"},
        LineCase{"Error", [] { logError("Unknown exception"); },
                 timePrefix + R"(\[ERROR\] Unknown exception\n)"},
        LineCase{"Fatal", [] { logFatal("Unknown attribute 1f"); },
                 timePrefix + R"(\[FATAL\] Unknown attribute 1f\n)"},
        LineCase{"HexArgument", [] { logActiveProtocol("ACTIVE PROTOCOL: {:x}", 2); },
                 timePrefix + R"(\[INFO\] ACTIVE PROTOCOL: 2\n)"},
        LineCase{"PrefixedHex", [] { logUnknownAttributeType("Unknown attribute type {0} ({0:#x}).", 288); },
                 timePrefix + R"(\[WARNING\] Unknown attribute type 288 \(0x120\)\.\n)"},
        LineCase{"TwoTexts", [] { logCardAtr("Card ATR/ATS: {} ({}).", "3b7f", "FINEID"); },
                 timePrefix + R"(\[INFO\] Card ATR/ATS: 3b7f \(FINEID\)\.\n)"},
        LineCase{"ExceptionWhat", [] { logExceptionWhat("Exception: {}", "bad {} thing"); },
                 timePrefix + R"(\[ERROR\] Exception: bad \{\} thing\n)"},
        LineCase{"FinishedTextKeepsBraces", [] { logInfo("Reader {x} {}"); },
                 timePrefix + R"(\[INFO\] Reader \{x\} \{\}\n)"},
        LineCase{"SignedValue", [] { logCardType("CARD TYPE: {}", -1); },
                 timePrefix + R"(\[INFO\] CARD TYPE: -1\n)"},
        LineCase{"TraceSuppressed", [] { logFileLength("File length: {}.", 500); }, ""},
        LineCase{"DebugSuppressed", [] { logDebug("Entering Initialize"); }, ""},
        LineCase{"TraceFinishedSuppressed", [] { logTrace("No match."); }, ""},
        // A suppressed line formats nothing, so even a broken pattern is harmless.
        LineCase{"SuppressedNotFormatted", [] { logOaepParams("MGF: {} {} {}", 1, 2); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Logger, ThresholdIsInfo) {
    // Info is the lowest level that is written. Trace and debug lines fall below it, as the
    // suppressed cases in the table show.
    EXPECT_EQ(logThreshold, 2);
}

std::string utcDateNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Writes into the caller's struct, unlike std::gmtime, which returns shared storage.
    gmtime_r(&now, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

TEST(Logger, TimeIsUtcWithSevenFractionDigits) {
    const std::string before = utcDateNow();
    const std::string text = logging_detail::currentTimeText();
    const std::string after = utcDateNow();
    // This must be an ASSERT: it ends the test on a malformed text before the first ten characters
    // are taken as the date.
    ASSERT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{7})"))) << text;
    // The date is the UTC calendar date (either side of a midnight between the readings).
    const std::string date = text.substr(0, 10);
    EXPECT_TRUE(date == before || date == after) << text;
}

TEST(Logger, MismatchedPatternThrows) {
    // The pattern has two placeholders for one argument. At a level that is written, the error
    // surfaces as an exception at run time, in contrast to the suppressed line in the table.
    EXPECT_THROW(logActiveProtocol("ACTIVE PROTOCOL: {} {}", 2), fmt::format_error);
}

TEST(Logger, ConcurrentLinesDoNotInterleave) {
    const std::string out = captureStderr([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i) {
                    // Each thread repeats a letter of its own 40 times, so a line mixed from two
                    // threads cannot match the pattern below.
                    logAttributeProblem("{} is read-only.", std::string(40, static_cast<char>('a' + t)));
                }
            });
        }
        // The threads are joined inside the captured callable, so all their lines are written
        // before the capture is read.
        for (auto& thread : threads) {
            thread.join();
        }
    });
    // There is no line end in this pattern because std::getline removes it.
    const std::regex line(timePrefix + R"(\[ERROR\] (a{40}|b{40}|c{40}|d{40}) is read-only\.)");
    std::istringstream lines(out);
    std::string text;
    int count = 0;
    while (std::getline(lines, text)) {
        ASSERT_TRUE(std::regex_match(text, line)) << text;
        ++count;
    }
    // Four threads with 200 lines each give 800. The count finds lost lines, which the pattern
    // check alone would miss.
    EXPECT_EQ(count, 800);
}

} // namespace
