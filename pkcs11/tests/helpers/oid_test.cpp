/*
 * Checks the Oid class from both directions: decoding DER content bytes and building from numbers
 * or arc bytes. Both ways lead to the same inner form, a list of arcs as big-endian bytes without
 * superfluous zeros, on which equality and text output rest. A decoded object also keeps its
 * original encoding. One table covers valid encodings and another the failures, each with its
 * exact message; the remaining tests cover comparisons and the lookups of algorithms and curves.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Oid.h"
#include "core/internalexception.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct DecodeCase {
    const char* name;
    // Holds the content bytes alone, without the DER tag and length.
    Bytes der;
    std::vector<Bytes> arcs;
    std::string text;
};

class OidDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(OidDecode, DecodesArcsAndText) {
    const auto& c = GetParam();
    const Oid oid = Oid::fromDer(c.der);
    EXPECT_EQ(oid.arcs(), c.arcs);
    EXPECT_EQ(oid.toString(), c.text);
    // The encoding must come back byte for byte as it was given.
    EXPECT_EQ(oid.encoding(), c.der);
    std::ostringstream out;
    out << oid;
    EXPECT_EQ(out.str(), c.text);
}

// The first value v packs two arcs as 40 * first + second, with first limited to 2. So 0x2A = 42
// gives 1.2, and 0x88 0x37 = 8 * 128 + 55 = 1079 gives 2 and 1079 - 80 = 999. Later arcs use seven
// bits per byte: 0x86 0x48 = 6 * 128 + 72 = 840, stored as 0x03 0x48. The arc in the last case is
// 2 * 128^9 = 2^64, one more than 64 bits can hold, so the text shows a placeholder while the arc
// bytes stay exact.
INSTANTIATE_TEST_SUITE_P(
    Table, OidDecode,
    testing::Values(DecodeCase{"RsaEncryption",
                               {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01},
                               {{0x01}, {0x02}, {0x03, 0x48}, {0x01, 0xBB, 0x8D}, {0x01}, {0x01}, {0x01}},
                               "1.2.840.113549.1.1.1"},
                    DecodeCase{"KeyUsage", {0x55, 0x1D, 0x0F}, {{0x02}, {0x05}, {0x1D}, {0x0F}}, "2.5.29.15"},
                    DecodeCase{"FirstArcTwoLargeSecond", {0x88, 0x37}, {{0x02}, {0x03, 0xE7}}, "2.999"},
                    DecodeCase{"FirstArcZero", {0x00}, {{0x00}, {0x00}}, "0.0"},
                    // v = 256: the second arc 176 is kept minimal, without a leading zero byte.
                    DecodeCase{"SecondArcLosesTopByte", {0x82, 0x00}, {{0x02}, {0xB0}}, "2.176"},
                    DecodeCase{"Secp384r1",
                               {0x2B, 0x81, 0x04, 0x00, 0x22},
                               {{0x01}, {0x03}, {0x84}, {0x00}, {0x22}},
                               "1.3.132.0.34"},
                    DecodeCase{"NineByteArc",
                               {0x2A, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
                               {{0x01}, {0x02}, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
                               "1.2.<too large to show>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Oid, DecodedEqualsBuiltFromNumbers) {
    const Oid decoded = Oid::fromDer(Bytes{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});
    // The object built from numbers has no encoding, yet the two are equal, so equality must not
    // take the encoding into account.
    EXPECT_EQ(decoded, Oid::fromNumbers({1, 2, 840, 113549, 1, 1, 1}));
    // This holds only because both sides store 176 as the single byte 0xB0. A leading zero left
    // over from decoding 256 would make them differ.
    EXPECT_EQ(Oid::fromDer(Bytes{0x82, 0x00}), Oid::fromNumbers({2, 176}));
    EXPECT_FALSE(decoded == Oid::fromNumbers({1, 2, 840, 113549, 1, 1}));
}

struct FailCase {
    const char* name;
    std::function<void()> run;
    std::string message;
};

class OidFailures : public testing::TestWithParam<FailCase> {};

TEST_P(OidFailures, ThrowsInternalException) {
    try {
        GetParam().run();
        FAIL() << "no exception";
    } catch (const InternalException& e) {
        const std::string text = e.what();
        // The line number after the file name is left out of the comparison, so moving code in the
        // class does not break the test.
        EXPECT_TRUE(text.starts_with("Internal exception at Oid:")) << text;
        EXPECT_TRUE(text.ends_with("; " + GetParam().message)) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OidFailures,
                         testing::Values(FailCase{"NoData", [] { Oid::fromDer(Bytes{}); },
                                                  "No OID data to read"},
                                         FailCase{"Incomplete",
                                                  [] {
                                                      // 0x88 has its top bit set, which announces a
                                                      // further byte, but the data ends there.
                                                      Oid::fromDer(Bytes{0x06, 0x88});
                                                  },
                                                  "Incomplete OID component"},
                                         FailCase{"EmptyArcs", [] { Oid::fromArcs({}); }, "Empty oid"},
                                         FailCase{"EmptyComponent",
                                                  [] {
                                                      Oid::fromArcs({{0x01}, {}});
                                                  },
                                                  "Empty oid component"},
                                         FailCase{"FirstArcThree",
                                                  [] {
                                                      Oid::fromNumbers({3, 1});
                                                  },
                                                  "First arc of oid greater than 2"},
                                         FailCase{"FirstArcTwoBytes",
                                                  [] {
                                                      // The arc would be 1 as a number, but the first arc
                                                      // must be a single byte, so the padded form is
                                                      // refused.
                                                      Oid::fromArcs({{0x00, 0x01}});
                                                  },
                                                  "First arc of oid greater than 2"},
                                         FailCase{"SecondArcForty",
                                                  [] {
                                                      // With a first arc of 1, a second arc of 40 would
                                                      // encode as 1 * 40 + 40 = 80, the same value as 2.0.
                                                      // That is why the second arc stops at 39 here.
                                                      Oid::fromNumbers({1, 40});
                                                  },
                                                  "First arc of oid not 2, and second arc greater than 39"},
                                         FailCase{"WideArc",
                                                  [] {
                                                      // 0x100000000 is 2^32, one more than fits in 32
                                                      // bits. It can be stored as arc bytes, and the
                                                      // failure comes from toArcs().
                                                      Oid::fromNumbers({1, 2, 0x100000000ULL}).toArcs();
                                                  },
                                                  "OID component larger than 32 bits"},
                                         FailCase{"UnknownAlgorithm",
                                                  [] {
                                                      keyAlgorithmFromOid(Oid::fromNumbers({1, 2, 3}));
                                                  },
                                                  "Unrecognized algorithm oid: 1.2.3"},
                                         FailCase{"UnknownCurve",
                                                  [] {
                                                      // The last arc is one above that of secp384r1, which
                                                      // the lookup does know. The message carries the full
                                                      // OID as text.
                                                      curveFromOid(Oid::fromNumbers({1, 3, 132, 0, 35}));
                                                  },
                                                  "Unrecognized ECC curve: 1.3.132.0.35"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Oid, BuildsFromNumbers) {
    // Under a first arc of 2 the second has no limit of 39, since no larger first arc exists to be
    // confused with it.
    EXPECT_NO_THROW(Oid::fromNumbers({2, 40}));
    // Zero takes one zero byte, not an empty list, because an empty arc is refused as a component.
    // The values 255, 256 and 65536 sit where the number of bytes changes.
    EXPECT_EQ(toArcBytes(0), Bytes{0x00});
    EXPECT_EQ(toArcBytes(255), Bytes{0xFF});
    EXPECT_EQ(toArcBytes(256), (Bytes{0x01, 0x00}));
    EXPECT_EQ(toArcBytes(840), (Bytes{0x03, 0x48}));
    EXPECT_EQ(toArcBytes(65536), (Bytes{0x01, 0x00, 0x00}));
    EXPECT_EQ(toArcBytes(113549), (Bytes{0x01, 0xBB, 0x8D}));
    const Oid oid = Oid::fromNumbers({2, 5, 29, 256});
    EXPECT_EQ(oid.arcs().back(), (Bytes{0x01, 0x00}));
    EXPECT_EQ(oid.toArcs(), (std::vector<std::uint32_t>{2, 5, 29, 256}));
    EXPECT_EQ(Oid::fromNumbers({1, 2, 840, 113549}).toArcs(),
              (std::vector<std::uint32_t>{1, 2, 840, 113549}));
    // Building from numbers does not produce DER, so code that needs the encoding must start from
    // a decoded object.
    EXPECT_TRUE(oid.encoding().empty());
}

TEST(Oid, TextAndComparisons) {
    EXPECT_EQ(Oid().toString(), "<Oid not initialized>");
    const Oid card = Oid::fromNumbers({1, 2, 246, 517, 4, 1, 4});
    EXPECT_TRUE(card.equalsText("1.2.246.517.4.1.4"));
    // The right text is a prefix of this one, so the comparison must cover the full length.
    EXPECT_FALSE(card.equalsText("1.2.246.517.4.1.40"));
    EXPECT_TRUE(card.hasAtLeastAsManyArcs(Oid::fromNumbers({1, 2, 246})));
    EXPECT_FALSE(Oid::fromNumbers({1, 2}).hasAtLeastAsManyArcs(card));
}

TEST(Oid, AlgorithmAndCurveTables) {
    EXPECT_EQ(keyAlgorithmFromOid(Oid::fromNumbers({1, 2, 840, 113549, 1, 1, 1})), PublicKeyAlgorithm::RSA);
    EXPECT_EQ(keyAlgorithmFromOid(Oid::fromNumbers({1, 2, 840, 10045, 2, 1})), PublicKeyAlgorithm::EC);
    for (std::uint64_t i = 1; i <= 7; ++i) {
        // The last arcs 1 to 7 map to the enum values 0 to 6, so the first seven entries of
        // EcCurve must keep their order.
        EXPECT_EQ(static_cast<int>(curveFromOid(Oid::fromNumbers({1, 2, 840, 10045, 3, 1, i}))),
                  static_cast<int>(i - 1));
    }
    // The lookup also works on a decoded OID: 0x81 0x04 is 1 * 128 + 4 = 132, which gives
    // 1.3.132.0.34.
    EXPECT_EQ(curveFromOid(Oid::fromDer(Bytes{0x2B, 0x81, 0x04, 0x00, 0x22})), EcCurve::secp384r1);
}

TEST(FormatMessage, FillsPlaceholder) {
    EXPECT_EQ(formatMessage("Unrecognized ECC curve: {}", "1.2"), "Unrecognized ECC curve: 1.2");
}

} // namespace
