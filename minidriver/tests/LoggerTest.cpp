/*
 * Checks the text that the minidriver's loggers produce: a log file below a redirected root
 * folder, console lines, and the mismatch report of CheckResult. The file tests share a fixture
 * that points an environment variable at a private temporary tree and reads the log back raw, so
 * line ends and escapes are compared byte by byte. The console tests capture standard output
 * instead and match whole lines.
 */
#include "common/Logger.h"
#include "ResultCheck.h"
#include "VirtualFiles.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class FileLog : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep the trees of cases that run in parallel processes apart.
        root_ = fs::temp_directory_path() / ("md-log-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run with the same process id may have left a log behind, and since the logger
        // appends, its lines would spoil the counts.
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("VELMORA_MINIDRIVER_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VELMORA_MINIDRIVER_ROOT");
        fs::remove_all(root_);
    }
    // The drive letter becomes a plain folder below the root. SetUp does not create this path, so
    // a test that expects a log must create it first.
    fs::path LogFolder() const { return root_ / "C" / "Program Files" / "Velmora-ID-minidriver" / "Log"; }
    std::string ReadLog() const {
        // Binary mode keeps CR LF as written; a log that does not exist reads as an empty string.
        std::ifstream in(LogFolder() / "Velmora-ID-minidriver.log", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root_;
};

TEST_F(FileLog, MissingFolderWritesNothingAndCreatesNothing) {
    EXPECT_NE(LogToFile("CardAcquireContext", "Entering the function"), 0);
    EXPECT_FALSE(fs::exists(root_ / "C"));
}

TEST_F(FileLog, LinesAreAppendedLiterally) {
    fs::create_directories(LogFolder());
    EXPECT_EQ(LogToFile("CardReadFile", "100%s done %d"), 0);
    EXPECT_EQ(LogToFile("CardReadFile", "100%s done %d"), 0);
    const std::string log = ReadLog();
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[CardReadFile\] 100%s done %d\r\n)");
    const auto begin = std::sregex_iterator(log.begin(), log.end(), line);
    // Two matches show that the second call appended instead of replacing, and that the percent
    // sequences were not taken as a format.
    EXPECT_EQ(std::distance(begin, std::sregex_iterator()), 2) << log;
}

TEST_F(FileLog, HostTextsCannotForgeLines) {
    fs::create_directories(LogFolder());
    EXPECT_EQ(EscapeControlCharacters("line\r\nforged [x] [y] z\x1b[0m"),
              "line\\x0d\\x0aforged [x] [y] z\\x1b[0m");
    CARD_DATA data{};
    PBYTE buffer = nullptr;
    DWORD size = 0;
    CardReadFile(&data, "ms\ncp", "card\r\n[2000-01-01 00:00:00] [DllMain] forged", 0, &buffer, &size);
    const std::string log = ReadLog();
    EXPECT_NE(
        log.find("pszDirectoryName:'ms\\x0acp', pszFileName:'card\\x0d\\x0a[2000-01-01 00:00:00] [DllMain] "
                 "forged'"),
        std::string::npos)
        << log;
    // The directory name holds one line feed and the file name another, so unescaped they would
    // raise this count from 3 to 5.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3); // entry, parameter and exit lines
}

TEST_F(FileLog, LineFeedsOfOwnTextsAreWrittenAsInATextModeFile) {
    fs::create_directories(LogFolder());
    // Unlike the host's texts, a line feed in the driver's own message stays a line break and is
    // widened to CR LF.
    LogToFile("CardSignData", "first part \n second part");
    EXPECT_NE(ReadLog().find("] [CardSignData] first part \r\n second part\r\n"), std::string::npos);
}

TEST_F(FileLog, DoesNotFollowALinkInPlaceOfTheLogFile) {
    fs::create_directories(LogFolder());
    const fs::path target = root_ / "elsewhere";
    { std::ofstream(target) << ""; }
    fs::create_symlink(target, LogFolder() / "Velmora-ID-minidriver.log");
    // The call has to fail and the link's target has to stay at zero bytes, so nothing is written
    // through the link.
    EXPECT_NE(LogToFile("DllMain", "Started with reason code: 1"), 0);
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST(ConsoleLog, LineShape) {
    testing::internal::CaptureStdout();
    ConsoleLogInfo("one");
    ConsoleLogDebug("two");
    ConsoleLogWarning("three {} %s");
    ConsoleLogError("four");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::regex shape(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{7}\] \[(INFO|DEBUG|WARNING|ERROR)\] [^\n]*\n)");
    std::string rest = out;
    std::smatch m;
    int lines = 0;
    // match_continuous ties each match to the start of the remaining text, so stray output between
    // two lines ends the loop early and shows in both the count and the rest.
    while (std::regex_search(rest, m, shape, std::regex_constants::match_continuous)) {
        ++lines;
        rest = m.suffix();
    }
    EXPECT_EQ(lines, 4) << out;
    EXPECT_TRUE(rest.empty()) << out;
    EXPECT_NE(out.find("] [WARNING] three {} %s\n"), std::string::npos);
}

TEST(CheckResult, MismatchNamesBothCodes) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CheckResult(SCARD_E_INVALID_PARAMETER, SCARD_E_INVALID_PARAMETER, ""));
    EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());

    testing::internal::CaptureStdout();
    EXPECT_FALSE(CheckResult(SCARD_E_INVALID_PARAMETER, 0, ""));
    // A code without a known name is still reported with both hexadecimal values.
    EXPECT_FALSE(CheckResult(0x12345678, 1, "a pin check"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] [ERROR] 'Result: SCARD_E_INVALID_PARAMETER '0x80100004' != '0x0' <- "
                       "Expected(SCARD_S_SUCCESS)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("] [ERROR] 'Result: error unmapped (errorMAp) '0x12345678' != '0x1' <- "
                       "Expected(a pin check)\n"),
              std::string::npos)
        << out;
}

} // namespace
