// The directory files of the card as the readers split and parse them.
#include <gtest/gtest.h>

#include "hexbuild.h"
#include "scardoperations/pkcs15files.h"

using namespace testdata;

namespace directories_test {

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

// The outer tag selects the list: A0 private keys, A4 certificates, A8 authentication objects.
// Inside, 30 04 04 02 44 02 holds the path 44 02. The zero bytes at the end are filler and must
// end the reading without a log line.
TEST(ObjectDirectory, ListsAndFiller) {
    // Declared outside the lambda so that the result outlives the capture of the log.
    ObjectDirectory od;
    const std::string log = captureStderr([&] {
        od = parseObjectDirectoryFile(hex("A0 06 30 04 04 02 44 02 A4 06 30 04 04 02 44 03 "
                                          "A8 06 30 04 04 02 44 01 00 00 00"));
    });
    EXPECT_EQ(od.privateKeys, std::vector<Bytes>{hex("44 02")});
    EXPECT_EQ(od.certificates, std::vector<Bytes>{hex("44 03")});
    EXPECT_EQ(od.authObjects, std::vector<Bytes>{hex("44 01")});
    EXPECT_TRUE(od.dataObjects.empty() && od.trustedCertificates.empty() && od.usefulCertificates.empty());
    EXPECT_EQ(log, "");
}

// A1 is a tag with no list here (161), A4 holds an OctetString directly where a Sequence is
// expected (164), and BF 21 is a two-byte tag reported by its first byte (191). None of them stops
// the loop: the A5, A6 and A7 entries that follow are still stored.
TEST(ObjectDirectory, UnhandledEntriesAreLoggedAndLeftOut) {
    ObjectDirectory od;
    const std::string log = captureStderr([&] {
        od = parseObjectDirectoryFile(
            hex("A1 06 30 04 04 02 44 09 A4 04 04 02 44 03 BF 21 00 "
                "A5 06 30 04 04 02 44 04 A6 06 30 04 04 02 44 05 A7 06 30 04 04 02 44 06"));
    });
    EXPECT_TRUE(od.certificates.empty());
    EXPECT_EQ(od.trustedCertificates, std::vector<Bytes>{hex("44 04")});
    EXPECT_EQ(od.usefulCertificates, std::vector<Bytes>{hex("44 05")});
    EXPECT_EQ(od.dataObjects, std::vector<Bytes>{hex("44 06")});
    EXPECT_NE(log.find("[INFO] Tag 161 not handled\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Element 164 wasn't of expected format\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] Tag starting with 191 not handled\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("No subnode"), std::string::npos); // a debug aid, not written at INFO
}

TEST(Directories, EmptyFiles) {
    // The second file has a well-formed private key entry behind a leading 00. It must not be
    // found, because a zero byte where a tag is expected ends the directory in all four readers.
    for (const Bytes& file : {Bytes{}, hex("00 A0 06 30 04 04 02 44 02")}) {
        EXPECT_TRUE(parseObjectDirectoryFile(file).privateKeys.empty());
        EXPECT_TRUE(parseCertificateDirectoryFile(file).empty());
        EXPECT_TRUE(parsePrivateKeyDirectoryFile(file).empty());
        EXPECT_TRUE(parseAuthObjectDirectoryFile(file).empty());
    }
}

// The header promises 6 bytes and only 5 follow. A cut-off element is an error, unlike filler, so
// no partial directory is returned.
TEST(Directories, TruncatedElementFailsTheFile) {
    EXPECT_THROW(parseObjectDirectoryFile(hex("A0 06 30 04 04 02 44")), InternalException);
}

// Three parts: attributes with the label AUTH, a Sequence with the identifier 45, and under A1 the
// path 3F 00 50 15 31 inside two further Sequences.
const Bytes cdfEntry =
    hex("30 1A 30 06 0C 04 41 55 54 48 30 03 04 01 45 A1 0B 30 09 30 07 04 05 3F 00 50 15 31");

TEST(CertificateDirectory, Entries) {
    // Reading ends at the 00, so the FF after it is not taken for the start of another element.
    const auto entries = parseCertificateDirectoryFile(cat({cdfEntry, cdfEntry, hex("00 FF")}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, hex("45"));
    EXPECT_EQ(entries[0].path, hex("3F 00 50 15 31"));
}

// Here one bad entry costs the whole file, even after a good one, while the private key and
// authentication directories skip it with a warning. The two positions tell the checks apart: 681
// for a wrong outer tag, 703 for an entry with A0 in the place of A1.
TEST(CertificateDirectory, MalformedEntryFailsTheDirectory) {
    EXPECT_EQ(errorOf([] {
                  parseCertificateDirectoryFile(cat({cdfEntry, hex("A0 00")}));
              }),
              "Internal exception at scardoperations:681; CD wasn't of expected format");
    EXPECT_EQ(errorOf([] { parseCertificateDirectoryFile(hex("30 09 30 00 30 03 04 01 45 A0 00")); }),
              "Internal exception at scardoperations:703; CD wasn't of expected format");
}

const Bytes commonObject = hex("30 03 04 01 01");
// Tag 30 marks an RSA key: identifier 45, an empty usage bit string, key reference 01 and a
// modulus length of 08 00, that is 2048 bits.
const Bytes rsaKey = tlv("30", {commonObject, hex("30 09 04 01 45 03 01 00 02 01 01"),
                                hex("A1 0B 30 09 30 03 04 01 01 02 02 08 00")});
// Tag A0 marks an elliptic curve key. It has identifier 46 and key reference 02, and its A1 part
// holds only the path, without a key length.
const Bytes ecKey =
    tlv("A0", {commonObject, hex("30 09 04 01 46 03 01 00 02 01 02"), hex("A1 07 30 05 30 03 04 01 02")});

// Good and bad entries alternate: an RSA key, a Sequence that ends after its first element, an EC
// key, an entry with the unknown tag A1, then filler. Both good keys must survive in their
// original order.
TEST(PrivateKeyDirectory, BadEntriesAreSkippedWithAWarning) {
    std::vector<PrivateKeyChoice> keys;
    const std::string log = captureStderr([&] {
        keys = parsePrivateKeyDirectoryFile(
            cat({rsaKey, tlv("30", {commonObject}), ecKey, tlv("A1", {commonObject}), hex("00 00")}));
    });
    ASSERT_EQ(keys.size(), 2u);
    // The index of the variant tells the key type, 0 for RSA and 1 for EC, so reordering its
    // alternatives would change what these numbers mean.
    EXPECT_EQ(keys[0].index(), 0u);
    EXPECT_EQ(keys[1].index(), 1u);
    EXPECT_EQ(commonKeyAttributesOf(keys[1]).keyReference, hex("02"));
    // The prefix stops before the position number because the two entries fail at different places
    // in the parser.
    EXPECT_EQ(countOf(log, "[WARNING] Could not parse private key: Internal exception at asn1parsing:"), 2)
        << log;
    EXPECT_NE(log.find("asn1parsing:910; Unexpected tag"), std::string::npos);
}

// An entry with tag A1 is another kind of object and passes silently, while 30 02 30 00 has the
// right tag but lacks its fields and gives the one warning. The second pin shows that reading goes
// on after it.
TEST(AuthObjectDirectory, OtherTypesAreIgnoredAndBadEntriesSkipped) {
    const Bytes pin = tlv("30", {hex("30 00 30 03 04 01 01"),
                                 tlv("A1", {hex("30 0D 03 02 06 40 0A 01 01 02 01 04 02 01 0C")})});
    std::vector<AuthObjectRecord> records;
    const std::string log = captureStderr([&] {
        records = parseAuthObjectDirectoryFile(cat({pin, hex("A1 02 30 00"), hex("30 02 30 00"), pin}));
    });
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(countOf(log, "[WARNING] Could not parse auth obj: "), 1) << log;
}

TEST(TokenInfoFile, TrailingBytesIgnored) {
    // There is no serial number: after version 0 come the manufacturer A, the label B and an empty
    // flag string, which is enough for the required fields.
    const Bytes info = hex("30 11 02 01 00 0C 01 41 80 01 42 03 01 00 A2 03 05 01 00");
    // The A2 list is malformed: dropped, the record still parses; bytes after the element are not read.
    const CIAInfo parsed = parseTokenInfoFile(cat({info, hex("FF FF 01")}));
    EXPECT_EQ(parsed.label, "B");
    EXPECT_FALSE(parsed.supportedAlgorithms);
}

} // namespace directories_test
