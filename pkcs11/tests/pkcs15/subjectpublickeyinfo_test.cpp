/*
 * Feeds hand-built public key structures to parseSubjectPublicKeyInfo and compares the extracted
 * key or the exception text. The algorithm identifier decides how the bit string is read: RSA
 * contents are parsed further into modulus and exponent, while EC contents are kept as raw bytes.
 * That split explains why the same malformed content can fail for one algorithm and pass for the
 * other.
 */
#include <gtest/gtest.h>
#include <ostream>

#include "hexbuild.h"
#include "parsing/subjectpublickeyinfo.h"

using namespace testdata;

namespace subjectpublickeyinfo_test {

const Bytes rsaAlgorithm = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00");
// The EC public key identifier, followed by the curve P-256 as its parameter.
const Bytes ecAlgorithm = hex("30 13 06 07 2A 86 48 CE 3D 02 01 06 08 2A 86 48 CE 3D 03 01 07");

// An empty extra adds no bytes, so the default gives the plain two-element sequence.
Bytes spki(const Bytes& algorithm, const Bytes& bitString, const Bytes& extra = {}) {
    return tlv("30", {algorithm, bitString, extra});
}

struct Variant {
    const char* name;
    Bytes der;
    std::string error; // empty: parses; "..." prefix: the text ends so
    // Rows that expect an error leave the default, which the test does not read in that case.
    std::variant<SubjectPublicKey, Bytes> expected = SubjectPublicKey{};
};

void PrintTo(const Variant& value, std::ostream* out) {
    *out << value.name;
}

class SpkiVariants : public testing::TestWithParam<Variant> {};

TEST_P(SpkiVariants, Parse) {
    const auto& v = GetParam();
    SubjectPublicKeyInfo info;
    const std::string error = errorOf([&] { parseSubjectPublicKeyInfo(parseRoot(v.der), info); });
    // With the "..." prefix only the end of the message has to match, which leaves the position at
    // its front unchecked.
    if (v.error.rfind("...", 0) == 0) {
        EXPECT_TRUE(error.ends_with(v.error.substr(3))) << error;
        return;
    }
    if (!v.error.empty()) {
        EXPECT_EQ(error, v.error);
        return;
    }
    ASSERT_EQ(error, "no exception");
    // The alternative is checked first, because std::get on the wrong one would throw instead of
    // reporting a mismatch.
    ASSERT_EQ(info.publicKey.index(), v.expected.index());
    if (const auto* rsa = std::get_if<SubjectPublicKey>(&v.expected)) {
        // The sign byte of the DER integer stays in the modulus: 00 C0 FF EE, not C0 FF EE.
        EXPECT_EQ(std::get<SubjectPublicKey>(info.publicKey).modulus, rsa->modulus);
        EXPECT_EQ(std::get<SubjectPublicKey>(info.publicKey).publicExponent, rsa->publicExponent);
    } else {
        EXPECT_EQ(std::get<Bytes>(info.publicKey), std::get<Bytes>(v.expected));
    }
}

// Bit string contents open with the number of unused bits. In Rsa, 0E is 14 bytes: that count, the
// header 30 0B and two integers of 6 and 5 bytes. An extra byte after the inner sequence and an
// extra integer inside it are caught by different checks, hence the different texts. EC bytes are
// not examined as a point, so three bytes or none are accepted, but unused bits are refused for
// both algorithms.
INSTANTIATE_TEST_SUITE_P(
    Table, SpkiVariants,
    testing::Values(
        Variant{"Rsa", spki(rsaAlgorithm, hex("03 0E 00 30 0B 02 04 00 C0 FF EE 02 03 01 00 01")), "",
                SubjectPublicKey{hex("00 C0 FF EE"), hex("01 00 01")}},
        Variant{"RsaTrailingByte",
                spki(rsaAlgorithm, hex("03 0F 00 30 0B 02 04 00 C0 FF EE 02 03 01 00 01 00")),
                "Internal exception at asn1parsing:544; Public key contains unexpected additional bytes"},
        Variant{"RsaThirdInteger",
                spki(rsaAlgorithm, hex("03 11 00 30 0E 02 04 00 C0 FF EE 02 03 01 00 01 02 01 05")),
                "Internal exception at asn1parsing:1029; Unexpected additional element: Sequence/Int"},
        Variant{"RsaUnusedBits", spki(rsaAlgorithm, hex("03 0E 01 30 0B 02 04 00 C0 FF EE 02 03 01 00 01")),
                "Internal exception at asn1parsing:525; Public key size is not whole bytes"},
        Variant{"EcUnusedBits", spki(ecAlgorithm, hex("03 03 01 04 02")),
                "Internal exception at asn1parsing:525; Public key size is not whole bytes"},
        Variant{"EcOddLength", spki(ecAlgorithm, hex("03 04 00 04 01 02")), "", Bytes{0x04, 0x01, 0x02}},
        Variant{"EcEmpty", spki(ecAlgorithm, hex("03 01 00")), "", Bytes{}},
        Variant{"RsaEmpty", spki(rsaAlgorithm, hex("03 01 00")), "...; Insufficient data to read tag"},
        Variant{"RsaNotSequence", spki(rsaAlgorithm, hex("03 04 00 02 01 05")),
                "Internal exception at asn1parsing:52; Got Int, expected Sequence"},
        Variant{"Ed25519", spki(hex("30 05 06 03 2B 65 70"), hex("03 03 00 01 02")),
                "...; Unrecognized algorithm oid: 1.3.101.112"},
        Variant{"ElementAfterBits", spki(ecAlgorithm, hex("03 02 00 04"), hex("05 00")),
                "Internal exception at asn1parsing:1029; Unexpected additional element: Sequence/Null"},
        Variant{"MissingBits", tlv("30", {ecAlgorithm}),
                "Internal exception at asn1parsing:196; Nodes exhausted"},
        Variant{"KeyNotBitString", spki(ecAlgorithm, hex("04 01 04")),
                "Internal exception at asn1parsing:52; Got OctetString, expected BitString"}),
    [](const auto& info) { return info.param.name; });

} // namespace subjectpublickeyinfo_test
