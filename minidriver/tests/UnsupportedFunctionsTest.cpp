/*
 * Calls card module functions that do no work here and checks the status each returns and the
 * trace it leaves. The first test runs a table of calls through one loop, with and without a card
 * context. The second points the log root at a temporary folder, makes one call, then reads the
 * log file back. The environment variable and the folder have to be in place before that call.
 */
#include "UnsupportedFunctions.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TEST(UnsupportedFunctions, StatusByKind) {
    CARD_DATA noContext{};
    CARD_DATA withContext{};
    // A nonzero hSCardCtx is the sole difference from noContext, so a differing status can come
    // from this field alone.
    withContext.hSCardCtx = 7;
    // Lambdas without captures convert to the plain function pointer, which gives calls with
    // different parameters one shape. The fixed status is read just when byContext is false, so
    // the 0 in the other rows is a filler.
    struct Case {
        const char* name;
        DWORD (*call)(PCARD_DATA);
        bool byContext;
        DWORD fixed;
    };
    const Case cases[] = {
        {"CardWriteFile", [](PCARD_DATA d) { return CardWriteFile(d, nullptr, nullptr, 0, nullptr, 0); },
         true, 0},
        {"CardCreateContainerEx",
         [](PCARD_DATA d) { return CardCreateContainerEx(d, 0, 0, 0, 0, nullptr, 0); }, true, 0},
        {"CspGetDHAgreement", [](PCARD_DATA d) { return CspGetDHAgreement(d, nullptr, nullptr, nullptr); },
         true, 0},
        {"CardImportSessionKey",
         [](PCARD_DATA d) { return CardImportSessionKey(d, 0, nullptr, nullptr, nullptr, 0, nullptr, 0); },
         true, 0},
        {"CardGetChallenge", [](PCARD_DATA d) { return CardGetChallenge(d, nullptr, nullptr); }, false,
         SCARD_E_UNSUPPORTED_FEATURE},
        {"CardChangeAuthenticatorEx",
         [](PCARD_DATA d) {
             return CardChangeAuthenticatorEx(d, 0, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr);
         },
         false, SCARD_E_UNSUPPORTED_FEATURE},
        {"CardDestroyKey", [](PCARD_DATA d) { return CardDestroyKey(d, 0); }, false, SCARD_E_UNEXPECTED},
        {"CspUnpadData", [](PCARD_DATA) { return CspUnpadData(nullptr, nullptr, nullptr); }, false,
         SCARD_E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        if (c.byContext) {
            EXPECT_EQ(c.call(&noContext), SCARD_E_INVALID_PARAMETER) << c.name;
            EXPECT_EQ(c.call(nullptr), SCARD_E_INVALID_PARAMETER) << c.name;
            EXPECT_EQ(c.call(&withContext), SCARD_E_UNSUPPORTED_FEATURE) << c.name;
        } else {
            // These calls answer the same with null card data as with a usable context.
            EXPECT_EQ(c.call(nullptr), c.fixed) << c.name;
            EXPECT_EQ(c.call(&withContext), c.fixed) << c.name;
        }
    }
}

TEST(UnsupportedFunctions, EntryLineOnly) {
    // The process id keeps test processes that run at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("md-stub-" + std::to_string(::getpid()));
    const fs::path folder = root / "C" / "Program Files" / "Velmora-ID-minidriver" / "Log";
    fs::create_directories(folder);
    ::setenv("VELMORA_MINIDRIVER_ROOT", root.c_str(), 1);
    testing::internal::CaptureStdout();
    CardGetChallenge(nullptr, nullptr, nullptr);
    EXPECT_TRUE(testing::internal::GetCapturedStdout().empty());
    ::unsetenv("VELMORA_MINIDRIVER_ROOT");
    std::ifstream in(folder / "Velmora-ID-minidriver.log");
    std::stringstream log;
    log << in.rdbuf();
    // The log text is already copied into the stream, so the folder can go before the checks and
    // is removed even when they fail.
    fs::remove_all(root);
    const std::string text = log.str();
    EXPECT_NE(text.find("] [CardGetChallenge] Entering the function\r\n"), std::string::npos) << text;
    // One newline means one log line: the entry is logged and nothing after it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

} // namespace
