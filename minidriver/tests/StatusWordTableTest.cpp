/*
 * Checks how card status words are turned into entries of category, severity, Windows status and
 * message. The table is empty until a first lookup fills it, so one test lets two threads race for
 * that lookup and needs a process in which nothing has touched the table yet. The other tests
 * compare lookups with fixed expectations, including a table size that lookups must not change.
 */
#include "StatusWordTable.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Runs first in its own process (ctest runs each case alone): two threads make the first lookup.
TEST(StatusWordTableConcurrent, TwoFirstLookupsGetCompleteEntries) {
    // A table that is already filled would leave nothing to race for, so the test stops here.
    ASSERT_EQ(StatusWordTable::MapSize(), 0u);
    // Each thread writes its own entry and both are read after the joins, which leaves the table
    // as the state the threads share.
    StatusWordEntry a;
    StatusWordEntry b;
    std::thread t1([&] { a = StatusWordTable::Lookup(0x6985); });
    std::thread t2([&] { b = StatusWordTable::Lookup(0x6110); });
    t1.join();
    t2.join();
    EXPECT_EQ(a.status, SCARD_W_CARD_NOT_AUTHENTICATED);
    // The full length shows that the entry was not handed out while still being built.
    EXPECT_EQ(a.message.size(), 457u);
    EXPECT_EQ(b.message, "Data bytes still waiting in the card: 16");
    EXPECT_EQ(StatusWordTable::MapSize(), 10u);
}

TEST(StatusWordTable, Outcomes) {
    struct Case {
        std::uint16_t sw;
        const char* category;
        std::int32_t severity;
        DWORD status;
        const char* message;
    };
    // Some messages end with the low byte of the status word in decimal: 0x6110 gives 16, 0x6C20
    // gives 32, 0x9001 and 0x6701 give 1. A low byte of zero adds nothing, as in 0x6100. Words
    // without a match share one message and SCARD_E_UNEXPECTED.
    const Case cases[] = {
        {0x9000, "CommonError", 0, 0, "Command processed without error"},
        {0x9001, "CommonError", 0, 0, "Command processed without error1"},
        {0x6110, "GetResponseError", 1, 0, "Data bytes still waiting in the card: 16"},
        {0x6100, "GetResponseError", 1, 0, "Data bytes still waiting in the card: "},
        {0x6C20, "GetResponseError", 1, 0, "if Le > Licc = 32"},
        {0x6982, "GetResponseError", 2, SCARD_W_SECURITY_VIOLATION, "Security status not satisfied"},
        {0x6701, "CommonError", 3, SCARD_E_INVALID_PARAMETER, "Incorrect length. Lc > 30.1"},
        {0x6986, "SignError", 3, SCARD_E_UNSUPPORTED_FEATURE,
         "Command not allowed (use of SHA-1 has been prohibited by the cryptographic environment parameters "
         "data "
         "object)"},
        {0x6A84, "SignError", 2, SCARD_W_SECURITY_VIOLATION,
         "Signature counter exceeds maximum allowed value."},
        {0x6A86, "SignError", 3, SCARD_E_INVALID_PARAMETER, "Incorrect P1, P2. Must be 9Eh 9Ah"},
        {0x6A88, "SignError", 3, SCARD_E_FILE_NOT_FOUND, "Referenced data not found"},
        {0x6A82, "Unknown", 3, SCARD_E_UNEXPECTED, "Unknown error code"},
        {0x63C2, "Unknown", 3, SCARD_E_UNEXPECTED, "Unknown error code"},
        {0x6D00, "Unknown", 3, SCARD_E_UNEXPECTED, "Unknown error code"},
    };
    for (const Case& c : cases) {
        const StatusWordEntry e = StatusWordTable::Lookup(c.sw);
        // The entry carries the word that was asked for, even an unknown one.
        EXPECT_EQ(e.sw, c.sw);
        EXPECT_EQ(e.category, c.category) << std::hex << c.sw;
        EXPECT_EQ(e.severity, c.severity) << std::hex << c.sw;
        EXPECT_EQ(e.status, c.status) << std::hex << c.sw;
        EXPECT_EQ(e.message, c.message) << std::hex << c.sw;
    }
    // Unknown words and differing low bytes must not have added entries.
    EXPECT_EQ(StatusWordTable::MapSize(), 10u);
    EXPECT_EQ(StatusWordTable::Lookup(0x6985), StatusWordTable::Lookup(0x6985));
}

TEST(StatusWordTable, SignErrorMessageIsUtf8) {
    const std::string m = StatusWordTable::Lookup(0x6985).message;
    // The size counts bytes, not characters; the dash and the apostrophe searched for below take
    // three bytes each.
    EXPECT_EQ(m.size(), 457u);
    EXPECT_NE(m.find("PSO\xE2\x80\x93Hash"), std::string::npos);
    EXPECT_NE(m.find("SE\xE2\x80\x99s DST"), std::string::npos);
}

} // namespace
