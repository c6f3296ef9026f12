/*
 * Checks how parseCIAInfo reads the token information record of a smart card, and how
 * parseSupportedAlgorithms turns a bit string into flags. Records are put together by tokenInfo
 * from ready-made elements, so a test can drop, repeat or reorder fields. Required fields in the
 * wrong place raise an error that gives the tag found. From the first optional field after
 * cardflags on, the reader is lenient: what it cannot use is left unread and the record still
 * parses.
 */
#include <gtest/gtest.h>
#include <ostream>

#include "hexbuild.h"
#include "parsing/ciainfo.h"

using namespace testdata;

namespace ciainfo_test {

// Algorithm entries: ECDSA-SHA256 computing signatures, RSA-PKCS deciphering, with objId and algRef.
const Bytes ecdsaEntry = tlv("30", {hex("02 01 01 02 02 10 44 05 00 03 02 01 40")});
// Read in order: reference 02, algorithm 01, NULL parameters, operations, then the two optional
// fields objId 2A (1.2) and algRef 07. The operations 03 02 02 24 have 2 unused bits, and 24 is
// 0010 0100, so bits 2 and 5 are set: verifyChecksum and decipher.
const Bytes rsaEntry = tlv("30", {hex("02 01 02 02 01 01 05 00 03 02 02 24 06 01 2A 02 01 07")});

// The version always comes first and the other parts are appended as raw bytes. A part therefore
// need not be one whole element: it may hold two, or two parts may together form one, as 18 0F and
// the 15 characters of the time do below.
Bytes tokenInfo(std::initializer_list<Bytes> afterVersion) {
    Bytes content = hex("02 01 01");
    for (const auto& part : afterVersion) {
        content.insert(content.end(), part.begin(), part.end());
    }
    return tlv("30", {content});
}

const Bytes serial = hex("04 03 30 31 32");
const Bytes manufacturer = tlv("0C", {text("VELMORA")});
// The context tag 80 replaces the UTF8 tag, so the content is the text itself without an inner
// header.
const Bytes label = tlv("80", {text("HENKILOKORTTI")});
// Six of the eight bits are unused, which leaves the two bits 0 and 1 of 40, read as {false,
// true}.
const Bytes cardflags = hex("03 02 06 40");
const Bytes algorithms = tlv("A2", {ecdsaEntry, rsaEntry});

TEST(CIAInfo, FullRecord) {
    CIAInfo info;
    parseCIAInfo(parseRoot(tokenInfo({serial, manufacturer, label, cardflags, hex("30 00"), algorithms})),
                 info);
    EXPECT_EQ(info.version, hex("01"));
    ASSERT_TRUE(info.serialNumber);
    EXPECT_EQ(*info.serialNumber, text("012"));
    EXPECT_EQ(info.manufacturerID, "VELMORA");
    EXPECT_EQ(info.label, "HENKILOKORTTI");
    EXPECT_EQ(info.cardflags, (std::vector<bool>{false, true}));
    // The element 30 00 has no content, so only its presence is recorded.
    EXPECT_TRUE(info.seInfo);
    EXPECT_FALSE(info.extraSeInfo);
    ASSERT_TRUE(info.supportedAlgorithms);
    ASSERT_EQ(info.supportedAlgorithms->size(), 2u);

    const auto& ecdsa = (*info.supportedAlgorithms)[0];
    EXPECT_EQ(ecdsa.reference, hex("01"));
    EXPECT_EQ(ecdsa.algorithm, hex("10 44"));
    EXPECT_EQ(ecdsa.parameters, hex("05 00"));
    EXPECT_TRUE(ecdsa.supportedOperations.computeSignature);
    EXPECT_FALSE(ecdsa.supportedOperations.computeChecksum);
    EXPECT_FALSE(ecdsa.supportedOperations.decipher);
    // The ECDSA entry ends after its operations, so both trailing optionals must stay empty
    // without failing the entry.
    EXPECT_FALSE(ecdsa.objId);
    EXPECT_FALSE(ecdsa.algRef);

    const auto& rsa = (*info.supportedAlgorithms)[1];
    EXPECT_TRUE(rsa.supportedOperations.verifyChecksum);
    EXPECT_TRUE(rsa.supportedOperations.decipher);
    EXPECT_FALSE(rsa.supportedOperations.computeSignature);
    ASSERT_TRUE(rsa.objId);
    EXPECT_EQ(rsa.objId->toString(), "1.2");
    EXPECT_EQ(rsa.algRef, hex("07"));
}

// serial and algorithmCount are looked at only when the row parses. The count separates a missing
// list (-1) from a list that is present but has no entries (0).
struct Variant {
    const char* name;
    Bytes der;
    std::string error; // empty: parses
    bool serial = true;
    int algorithmCount = -1; // -1: no list
};

void PrintTo(const Variant& value, std::ostream* out) {
    *out << value.name;
}

class CIAInfoVariants : public testing::TestWithParam<Variant> {};

TEST_P(CIAInfoVariants, Parse) {
    const auto& v = GetParam();
    CIAInfo info;
    const std::string error = errorOf([&] { parseCIAInfo(parseRoot(v.der), info); });
    // A failing row ends here, so nothing is read from the partly filled record.
    if (!v.error.empty()) {
        EXPECT_EQ(error, v.error);
        return;
    }
    ASSERT_EQ(error, "no exception");
    EXPECT_EQ(info.serialNumber.has_value(), v.serial);
    if (v.algorithmCount < 0) {
        EXPECT_FALSE(info.supportedAlgorithms);
    } else {
        ASSERT_TRUE(info.supportedAlgorithms);
        EXPECT_EQ(info.supportedAlgorithms->size(), static_cast<std::size_t>(v.algorithmCount));
    }
}

// A missing required field shows up as a complaint about its successor: without the label the
// reader meets the BitString of cardflags. The rows ending in -1 show the lenient part. An A1
// element ahead of the list is not skipped, so the A2 behind it is not reached, and one bad entry
// discards the entire list, including the good entry before it. Callers cannot tell either case
// from a card that has no list.
INSTANTIATE_TEST_SUITE_P(
    Table, CIAInfoVariants,
    testing::Values(
        Variant{"NoSerial", tokenInfo({manufacturer, label, cardflags, algorithms}), "", false, 2},
        Variant{"NoManufacturer", tokenInfo({serial, label, cardflags, algorithms}),
                "Internal exception at asn1parsing:52; Got UNKNOWN TAG 80, expected UTF8"},
        Variant{"NoLabel", tokenInfo({serial, manufacturer, cardflags}),
                "Internal exception at asn1parsing:52; Got BitString, expected UNKNOWN TAG 80"},
        Variant{"NoCardflags", tokenInfo({serial, manufacturer, label}),
                "Internal exception at asn1parsing:196; Nodes exhausted"},
        Variant{"WrongOuterTag", tlv("31", {hex("02 01 01")}),
                "Internal exception at asn1parsing:52; Got UNKNOWN TAG 31, expected Sequence"},
        Variant{"EmptyAlgorithmList", tokenInfo({serial, manufacturer, label, cardflags, hex("A2 00")}), "",
                true, 0},
        Variant{"TwoSeInfos",
                tokenInfo({serial, manufacturer, label, cardflags, hex("30 00 30 00"), algorithms}), "", true,
                2},
        Variant{"RecordInfoBeforeAlgorithms",
                tokenInfo({serial, manufacturer, label, cardflags, hex("A1 03 80 01 01"), algorithms}), "",
                true, -1},
        Variant{"TrailingFieldsIgnored",
                tokenInfo({serial, manufacturer, label, cardflags, algorithms, hex("18 0F"),
                           text("20250101120000Z")}),
                "", true, 2},
        Variant{"EntryWithExtraElement",
                tokenInfo({serial, manufacturer, label, cardflags,
                           tlv("A2", {ecdsaEntry,
                                      tlv("30", {hex("02 01 01 02 02 10 44 05 00 03 02 01 40 05 00")})})}),
                "", true, -1},
        Variant{"EntryWithOtherTagForObjId",
                tokenInfo({serial, manufacturer, label, cardflags,
                           tlv("A2", {tlv("30", {hex("02 01 01 02 02 10 44 05 00 03 02 01 40 0C 00")})})}),
                "", true, -1}),
    [](const auto& info) { return info.param.name; });

TEST(CIAInfo, SupportedOperationBits) {
    SupportedAlgorithms flags;
    // Five unused bits leave three, 1 1 0. Bits 0 and 1 set the first two flags, and flags beyond
    // the end of the string are false and not an error.
    parseSupportedAlgorithms(parseRoot(hex("03 02 05 C0")), flags);
    EXPECT_TRUE(flags.computeChecksum);
    EXPECT_TRUE(flags.computeSignature);
    EXPECT_FALSE(flags.verifyChecksum || flags.verifySignature || flags.encipher || flags.decipher ||
                 flags.hash || flags.generateKey);

    // All 16 bits are used here; the first byte FF fills the eight flags, and the 80 after it sets
    // a ninth bit that has no flag.
    SupportedAlgorithms all;
    parseSupportedAlgorithms(parseRoot(hex("03 03 00 FF 80")), all); // bit 8 is ignored
    EXPECT_TRUE(all.computeChecksum && all.verifySignature && all.hash && all.generateKey);
}

} // namespace ciainfo_test
