/*
 * Tests hexadecimal renderings, conversions between UTF-8, UTF-16 and Latin-1, the splitting of
 * wide multi-strings and a few shared constants. Well-formed text is compared with iconv as an
 * independent reference, ill-formed text with results written by hand. The helpers that view
 * UTF-16 strings as bytes rely on a little-endian host, to match the UTF-16LE named to iconv.
 */
#include "common/TextUtils.h"
#include "TestBytes.h"
#include "common/SharedConstants.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace {

// Converts with the C library's iconv; the reference for well-formed input.
std::string IconvConvert(const std::string& input, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv_open failed");
    }
    std::string in = input;
    // Four output bytes per input byte exceed what the conversions used here need; UTF-8 to UTF-16
    // at most doubles the size, for example.
    std::string out(input.size() * 4 + 16, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rv = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    // Closed before the result is checked, so the descriptor is also released when the conversion
    // throws.
    iconv_close(cd);
    if (rv == static_cast<size_t>(-1)) {
        throw std::runtime_error("iconv failed");
    }
    // iconv has lowered outLeft to the unused space, and the difference is the length written.
    out.resize(out.size() - outLeft);
    return out;
}

std::string U16Bytes(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::u16string FromU16Bytes(const std::string& bytes) {
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
}

TEST(HexRenderings, Examples) {
    const Bytes ab = Hex("0AFF");
    EXPECT_EQ(BytesToHex(ab.data(), ab.size()), "0aff");
    // HexDump does not pad and puts a blank after each byte, the last one included; the spaced
    // form pads to two digits and has no trailing blank.
    EXPECT_EQ(HexDump(ab), "a ff ");
    EXPECT_EQ(BytesToSpacedHex(ab), "0a ff");

    EXPECT_EQ(BytesToHex(nullptr, 0), "");
    const Bytes id(16, 0xAB);
    EXPECT_EQ(BytesToHex(id.data(), id.size()).size(), 32u);
    EXPECT_EQ(HexDump(Hex("05")), "5 ");
    EXPECT_EQ(HexDump(Hex("10")), "10 ");
    EXPECT_EQ(BytesToSpacedHex(Hex("07")), "07");
    EXPECT_EQ(BytesToSpacedHex(Bytes{}), "");
}

TEST(WideToUtf8, DropsIllFormedUnits) {
    struct Case {
        std::u16string input;
        std::string expected;
    };
    // A lone low surrogate is dropped by itself, but a high surrogate without its partner takes
    // the next unit with it, so D800 followed by C gives nothing. The valid pair D83D DE00 is
    // U+1F600 and becomes four bytes. The literals are split because B and C would otherwise be
    // read as part of the hexadecimal escape.
    const Case cases[] = {
        {u"A\xDC00"
         u"B",
         "AB"},
        {u"\xD800"
         u"C",
         ""},
        {u"x\xD83D", "x"},
        {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideToUtf8(c.input), c.expected);
    }
}

TEST(TextConversions, AgreeWithIconvOnWellFormedText) {
    const std::string samples[] = {"",
                                   "plain ASCII",
                                   "Äänekoski ÅÖ",
                                   "\xE2\x82\xAC uro",
                                   "\xF0\x9F\x98\x80 x",
                                   "\xE4\xB8\xAD\xE6\x96\x87",
                                   std::string("nul\0inside", 10)};
    // Each sample is checked in both directions, and the wide result is also turned back by iconv,
    // so two matching errors in the own converters cannot cancel out.
    for (const std::string& utf8 : samples) {
        const std::u16string wide = FromU16Bytes(IconvConvert(utf8, "UTF-8", "UTF-16LE"));
        EXPECT_EQ(Utf8ToWide(utf8), wide) << utf8;
        EXPECT_EQ(WideToUtf8(wide), utf8) << utf8;
        EXPECT_EQ(IconvConvert(U16Bytes(Utf8ToWide(utf8)), "UTF-16LE", "UTF-8"), utf8);
    }
}

TEST(Latin1ToUtf8, EveryByteAgreesWithIconv) {
    Bytes all;
    // The counter is an int because a byte would wrap from 255 to 0 and never end the loop. It
    // starts at 1, so the zero byte is not compared.
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<BYTE>(b));
    }
    EXPECT_EQ(Latin1ToUtf8(all), IconvConvert(std::string(all.begin(), all.end()), "ISO-8859-1", "UTF-8"));
    EXPECT_EQ(Latin1ToUtf8(Hex("C4")), "\xC3\x84");
}

TEST(Utf8ToWide, DropsIllFormedSequences) {
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              u"ab");
    // A lead byte without its continuation byte is dropped, not replaced by a substitute
    // character.
    EXPECT_EQ(Utf8ToWide("\xC3"), u"");
}

TEST(SplitWideMultiString, Texts) {
    // The literal's own terminator supplies the second NUL that closes the list.
    const char16_t two[] = u"A\0B\0";
    EXPECT_EQ(SplitWideMultiString(two), (std::vector<std::u16string>{u"A", u"B"}));
    const char16_t empty[] = u"\0";
    EXPECT_TRUE(SplitWideMultiString(empty).empty());
    EXPECT_TRUE(SplitWideMultiString(nullptr).empty());
}

TEST(SharedConstants, Values) {
    EXPECT_EQ(Base64Alphabet.size(), 64u);
    EXPECT_EQ(SignatureSchemeMap.at(2).name, "DST_RSASSA_PKCS1_v1_5");
    EXPECT_EQ(SignatureSchemeMap.at(2).keyBits, 3072u);
    EXPECT_EQ(HashParameterMap.at("SHA-384").algorithmReference, 0x50u);
    EXPECT_EQ(HashParameterMap.at("SHA-512").digestBits, 512u);
}

} // namespace
