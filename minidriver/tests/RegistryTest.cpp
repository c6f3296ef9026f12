// The file-backed registry reads.
#include "platform/Registry.h"
#include "AdServiceFixture.h"
#include "platform/CryptoApi.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Outcome of one read; text stays empty unless the read succeeded with a REG_SZ value.
struct Read {
    LONG status;
    DWORD type;
    std::u16string text;
};

// Reads through a buffer of 64 units, so a test value can have at most 63 characters and its
// terminator.
Read Get(const char16_t* key, const char16_t* value, DWORD flags = RRF_RT_REG_SZ) {
    char16_t buffer[64] = {};
    DWORD bytes = sizeof(buffer);
    DWORD type = REG_NONE;
    const LONG status = RegGetValueW(HKEY_LOCAL_MACHINE, key, value, flags, &type, buffer, &bytes);
    // The byte count includes the terminator: "default" comes back as 16 bytes, and 16 / 2 - 1
    // gives its 7 characters. The checks on status and type keep this arithmetic away from failed
    // reads and DWORD data.
    return {status, type, status == 0 && type == REG_SZ ? std::u16string(buffer, bytes / 2 - 1) : u""};
}

TEST(Registry, ReadsTypedValuesWithoutRegardToLetterCase) {
    MinidriverRoot root;
    // Inside the quoted string the file holds a doubled backslash, escaped quotes and an escaped
    // t, which must come back as one backslash, plain quotes and a tab.
    root.WriteHive("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                   "; a comment\r\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\VelmoraID]\r\n"
                   "\"ADRSURL\"=\"a\\\\b \\\"q\\\" \\t\xC3\xA4\"\r\n"
                   "\"Level\"=dword:0000002a\r\n"
                   "@=\"default\"\r\n");
    // Key paths match in any letter case and with leading, doubled or trailing backslashes. Level
    // exists but is a dword, so asking for a string gives ERROR_UNSUPPORTED_TYPE and not
    // ERROR_FILE_NOT_FOUND. The last row shows that a parent key does not answer for its subkey's
    // values.
    const struct {
        const char16_t* key;
        const char16_t* value;
        DWORD flags;
        LONG status;
        std::u16string text;
    } cases[] = {
        {u"SOFTWARE\\Velmora\\VelmoraID\\", u"ADRSURL", RRF_RT_REG_SZ, 0, u"a\\b \"q\" \t\u00e4"},
        {u"software\\velmora\\velmoraid", u"adrsurl", RRF_RT_REG_SZ, 0, u"a\\b \"q\" \t\u00e4"},
        {u"\\SOFTWARE\\\\Velmora\\VelmoraID", u"ADRSURL", RRF_RT_REG_SZ, 0, u"a\\b \"q\" \t\u00e4"},
        {u"SOFTWARE\\Velmora\\VelmoraID", u"", RRF_RT_REG_SZ, 0, u"default"},
        {u"SOFTWARE\\Velmora\\VelmoraID", u"Level", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, u""},
        {u"SOFTWARE\\Velmora\\VelmoraID", u"Level", RRF_RT_REG_DWORD, 0, u""},
        {u"SOFTWARE\\Velmora\\VelmoraID", u"Missing", RRF_RT_REG_SZ, static_cast<LONG>(ERROR_FILE_NOT_FOUND),
         u""},
        {u"SOFTWARE\\Velmora", u"ADRSURL", RRF_RT_REG_SZ, static_cast<LONG>(ERROR_FILE_NOT_FOUND), u""},
    };
    for (const auto& c : cases) {
        const Read r = Get(c.key, c.value, c.flags);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.text);
    }
}

TEST(Registry, ReportsTheSizeNeeded) {
    MinidriverRoot root;
    root.SetAddresses("0123456789");
    DWORD bytes = 0;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora\\VelmoraID", u"ADRSURL", RRF_RT_REG_SZ,
                           nullptr, nullptr, &bytes),
              0);
    // Ten characters and the terminator take 11 * 2 = 22 bytes.
    EXPECT_EQ(bytes, 22u);
    char16_t small[4];
    // The count is both input and output, so it is set back to the buffer's 8 bytes; the failed
    // read then replaces it with the 22 needed.
    bytes = sizeof(small);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora\\VelmoraID", u"ADRSURL", RRF_RT_REG_SZ,
                           nullptr, small, &bytes),
              static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(bytes, 22u);
}

TEST(Registry, MissingHiveIsEmptyAndMalformedOnesAreRefused) {
    MinidriverRoot root;
    // No hive has been written yet, which counts as an empty registry and not as a damaged one.
    EXPECT_EQ(Get(u"SOFTWARE", u"x").status, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    // The first two texts never define x and still give ERROR_BADDB, so a malformed hive is
    // refused as such before a missing value is reported.
    for (const char* hive : {
             "\"ADRSURL\"=\"outside a key\"\n",
             "[HKEY_CURRENT_USER\\SOFTWARE]\n",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"x\"=\"unterminated\n",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"x\"=\"bad \\q escape\"\n",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"x\"=dword:123\n",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"x\"=\"\xff\xfe\"\n",
         }) {
        root.WriteHive(hive);
        EXPECT_EQ(Get(u"SOFTWARE", u"x").status, ERROR_BADDB) << hive;
    }
    // One byte over the limit; semicolons only form a comment, which leaves the size as the reason
    // for the refusal.
    root.WriteHive(std::string(kRegistryHiveMaxBytes + 1, ';'));
    EXPECT_EQ(Get(u"SOFTWARE", u"x").status, ERROR_BADDB);
}

} // namespace
