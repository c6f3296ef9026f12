/*
 * Checks the table that maps result codes to names and the functions that read it. Some tests look
 * up single codes through GetHResultName, others walk the whole of HResultNameMap and check its
 * order, name forms and row counts, so a regenerated table that differs is noticed. LogHResultName
 * is checked through captured stdout. The last table test reads the map from several threads at
 * once, which needs no lock as long as lookups leave the map unchanged.
 */
#include "errorMAp/errorMAp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(HResultNameMap, NamedRows) {
    struct Case {
        std::uint32_t code;
        const char* name;
    };
    // E_NOTIMPL and E_FAIL appear twice because both of their codes are rows of the table, so a
    // lookup by either code gives the same name.
    const Case cases[] = {
        {0, "SCARD_S_SUCCESS"},
        {1, "ERROR_INVALID_FUNCTION"},
        {2, "ERROR_FILE_NOT_FOUND"},
        {5, "ERROR_ACCESS_DENIED"},
        {87, "ERROR_INVALID_PARAMETER"},
        {1306, "ERROR_REVISION_MISMATCH"},
        {15864, "STORE_ERROR_LICENSE_REVOKED"},
        {0x00090312, "SEC_I_CONTINUE_NEEDED"},
        {0x00091012, "CRYPT_I_NEW_PROTECTION_REQUIRED"},
        {0x80010123, "CO_E_FAILEDTOIMPERSONATE"},
        {0x8001013F, "CO_E_ACNOTINITIALIZED"},
        {0x8004021B, "TPC_E_UNKNOWN_PROPERTY"},
        {0x80000001, "E_NOTIMPL"},
        {0x80004001, "E_NOTIMPL"},
        {0x80000008, "E_FAIL"},
        {0x80004005, "E_FAIL"},
        {0x80070005, "E_ACCESSDENIED"},
        {0x8000FFFF, "E_UNEXPECTED"},
        {0x80090016, "NTE_BAD_KEYSET"},
        {0x80100003, "SCARD_E_INVALID_HANDLE"},
        {0x80100004, "SCARD_E_INVALID_PARAMETER"},
        {0x8010000C, "SCARD_E_NO_SMARTCARD"},
        {0x8010000D, "SCARD_E_UNKNOWN_CARD"},
        {0x8010001F, "SCARD_E_UNEXPECTED"},
        {0x80100022, "SCARD_E_UNSUPPORTED_FEATURE"},
        {0x80100024, "SCARD_E_FILE_NOT_FOUND"},
        {0x80100030, "SCARD_E_NO_KEY_CONTAINER"},
        {0x80100069, "SCARD_W_REMOVED_CARD"},
        {0x8010006B, "SCARD_W_WRONG_CHV"},
        {0x8010006C, "SCARD_W_CHV_BLOCKED"},
        {0x80460008, "IORING_E_COMPLETION_QUEUE_TOO_FULL"},
        {0xC0EA000A, "ERROR_CLIP_LICENSE_DEVICE_ID_MISMATCH"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetHResultName(c.code), c.name) << std::hex << c.code;
    }
}

TEST(HResultNameMap, Misses) {
    // 0x80091012, 0x80040200, 0x80040202 and 0x80040211 are codes that one header gave to names
    // whose codes are others (CRYPT_I_NEW_PROTECTION_REQUIRED, CO_E_ access-check names).
    for (std::uint32_t code : {0x80070002u, 258u, 10004u, 0x80100000u, 0xFFFFFFFFu, 0xC0EA000Bu, 0x80091012u,
                               0x80040200u, 0x80040202u, 0x80040211u}) {
        EXPECT_EQ(GetHResultName(code), "error unmapped (errorMAp)") << std::hex << code;
    }
    // An empty map misses even for code 0, which the real table holds, so the lookup has to cope
    // with a search that finds nothing at all.
    EXPECT_EQ(LookupHResultName({}, 0), "error unmapped (errorMAp)");
}

TEST(HResultNameMap, Shape) {
    ASSERT_FALSE(HResultNameMap.empty());
    // The map is ordered by code, so its two ends are the lowest and the highest code.
    EXPECT_EQ(HResultNameMap.begin()->first, 0u);
    EXPECT_EQ(std::next(HResultNameMap.begin())->first, 1u);
    EXPECT_EQ(HResultNameMap.rbegin()->first, 0xC0EA000Au);
    std::size_t scard = 0;
    std::size_t nte = 0;
    for (const auto& [code, name] : HResultNameMap) {
        // The lower bound is met by E_FAIL, which has exactly six characters.
        EXPECT_GE(name.size(), 6u) << name;
        EXPECT_LE(name.size(), 78u) << name;
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"), std::string::npos) << name;
        EXPECT_NE(name, "SEVERITY_ERROR");
        EXPECT_NE(name, "S_OK");
        // WAIT_TIMEOUT is the Windows name for 258, one of the codes that must miss above.
        EXPECT_NE(name, "WAIT_TIMEOUT");
        // In the Windows headers such names mark the bounds of a code range and do not name an
        // error of their own.
        EXPECT_FALSE(name.ends_with("_FIRST") || name.ends_with("_LAST")) << name;
        // Code 0 has to be left out, since SCARD_S_SUCCESS holds no ERROR. The text is searched
        // for anywhere in the name because of rows such as STORE_ERROR_LICENSE_REVOKED.
        if (code < 0x10000 && code > 1) {
            EXPECT_NE(name.find("ERROR"), std::string::npos) << name;
        }
        // This is the range in which HRESULTs wrap plain Win32 codes. The table does not repeat
        // the Win32 names there: 2 is ERROR_FILE_NOT_FOUND, but 0x80070002 is a miss.
        if (code >= 0x80070000 && code <= 0x8007FFFF) {
            EXPECT_TRUE(name.starts_with("E_") || name.starts_with("WININET_E_")) << name;
        }
        // The bool adds 0 or 1, so the sum is the number of names with the prefix.
        scard += name.starts_with("SCARD_");
        nte += name.starts_with("NTE_");
    }
    EXPECT_EQ(scard, 67u);
    EXPECT_EQ(nte, 56u);
}

// A name goes with the one code its header defines; only the nine common E_ names also keep their
// old 16-bit era code.
TEST(HResultNameMap, EachNameHasOneCode) {
    // The lower code comes first in each pair, because the walk below collects codes in ascending
    // order and vectors compare element by element.
    const std::map<std::string, std::vector<std::uint32_t>> twoCodes{
        {"E_NOTIMPL", {0x80000001, 0x80004001}},      {"E_OUTOFMEMORY", {0x80000002, 0x8007000E}},
        {"E_INVALIDARG", {0x80000003, 0x80070057}},   {"E_NOINTERFACE", {0x80000004, 0x80004002}},
        {"E_POINTER", {0x80000005, 0x80004003}},      {"E_HANDLE", {0x80000006, 0x80070006}},
        {"E_ABORT", {0x80000007, 0x80004004}},        {"E_FAIL", {0x80000008, 0x80004005}},
        {"E_ACCESSDENIED", {0x80000009, 0x80070005}},
    };
    std::map<std::string, std::vector<std::uint32_t>> codesByName;
    for (const auto& [code, name] : HResultNameMap) {
        codesByName[name].push_back(code);
    }
    for (const auto& [name, codes] : codesByName) {
        const auto expected = twoCodes.find(name);
        if (expected != twoCodes.end()) {
            EXPECT_EQ(codes, expected->second) << name;
        } else {
            // The list cannot be empty, since an entry is created only together with its first
            // code, so back() is valid. For a repeated name it shows the highest code.
            EXPECT_EQ(codes.size(), 1u) << name << " also at " << std::hex << codes.back();
        }
    }
}

// The generated table's size: rows of the three packaged sources, with the closing SEVERITY_ERROR
// row dropped for code 1. A regenerated table that loses or gains rows shows here (and in the
// README's count of what the packaged sources still lack).
TEST(HResultNameMap, Counts) {
    EXPECT_EQ(HResultNameRowCount, 5777u);
    EXPECT_EQ(HResultNameMap.size(), 5776u);
    std::size_t dns = 0;
    std::size_t peerdist = 0;
    for (const auto& [code, name] : HResultNameMap) {
        // The name and the code range must both fit for a row to count, so a row of this family
        // that moved out of its range leaves the sum short.
        dns += name.starts_with("DNS_ERROR_") && code >= 9000 && code <= 9996;
        peerdist += name.starts_with("PEERDIST_ERROR_") && code >= 4050 && code <= 4066;
    }
    EXPECT_EQ(dns, 146u);
    EXPECT_EQ(peerdist, 17u);
}

TEST(HResultNameMap, ResultsAreCopies) {
    std::string name = GetHResultName(0);
    // Changing the returned string must not reach the table or the shared text for misses, so both
    // kinds of result are altered and then looked up again.
    name[0] = 'X';
    std::string miss = GetHResultName(0xFFFFFFFF);
    miss.clear();
    EXPECT_EQ(GetHResultName(0), "SCARD_S_SUCCESS");
    EXPECT_EQ(GetHResultName(0xFFFFFFFF), "error unmapped (errorMAp)");
}

// Run under ThreadSanitizer (build-tsan) as well: lookups from many threads need no lock. Every
// thread looks up every code of the table and a neighbour of each that the table may lack,
// starting at a different place, and must get what one thread got before them.
TEST(HResultNameMapConcurrent, LookupsFromManyThreads) {
    const std::size_t before = HResultNameMap.size();
    std::vector<std::pair<std::uint32_t, std::string>> expected;
    for (const auto& [code, name] : HResultNameMap) {
        expected.emplace_back(code, name);
        // The highest code is 0xC0EA000A, so adding one cannot wrap to zero. A neighbour that is
        // itself a row, as 1 is for code 0, is expected under its own name; the others exercise
        // the miss path.
        const std::uint32_t next = code + 1;
        const auto found = HResultNameMap.find(next);
        expected.emplace_back(next, found != HResultNameMap.end() ? found->second : kUnmappedHResultName);
    }
    expected.emplace_back(0xFFFFFFFFu, kUnmappedHResultName);
    constexpr std::size_t threadCount = 8;
    // Each thread writes only its own slot, and the vector keeps its size while they run, so the
    // counters need no atomics.
    std::vector<std::size_t> failures(threadCount, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threadCount; ++t) {
        // The index is captured by value because the loop changes it while the thread runs. The
        // two vectors may be captured by reference, since the threads are joined before either
        // goes away.
        threads.emplace_back([t, &failures, &expected] {
            // The starts are spread evenly over the list. With 5776 rows it holds 2 * 5776 + 1 =
            // 11553 entries, so thread 1 starts at 11553 / 8 = 1444, and the modulo below wraps
            // each thread round to the entries before its start.
            const std::size_t start = t * expected.size() / threadCount;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const auto& [code, name] = expected[(start + i) % expected.size()];
                if (GetHResultName(code) != name) {
                    ++failures[t];
                }
            }
        });
    }
    // The joins must come before the counters are read, and a std::thread destroyed while still
    // joinable would terminate the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < threadCount; ++t) {
        EXPECT_EQ(failures[t], 0u) << "thread " << t;
    }
    // A lookup that inserted missing codes, as operator[] of a map does, would have made the table
    // grow.
    EXPECT_EQ(HResultNameMap.size(), before);
    // The expectations themselves: a known name, a miss.
    EXPECT_EQ(expected.back().second, "error unmapped (errorMAp)");
    EXPECT_NE(std::find(expected.begin(), expected.end(),
                        std::pair<std::uint32_t, std::string>(0x8010000C, "SCARD_E_NO_SMARTCARD")),
              expected.end());
}

TEST(LogHResultName, WarningLine) {
    testing::internal::CaptureStdout();
    LogHResultName("", 0x8010006B);
    LogHResultName("Card said: ", 0x80100000);
    // The prefix is plain text: placeholders in it stay as they are, and no blank is added between
    // it and the name.
    LogHResultName("{} %s no blank", 5);
    // The length 11 is given because a plain C string would end at the zero byte; that byte has to
    // come through to the log.
    LogHResultName(std::string("nul\0inside ", 11), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] [WARNING] SCARD_W_WRONG_CHV\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] [WARNING] Card said: error unmapped (errorMAp)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] [WARNING] {} %s no blankERROR_ACCESS_DENIED\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("] [WARNING] nul\0inside SCARD_S_SUCCESS\n", 38)), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
}

} // namespace
