/*
 * Tests the parsing of DER structures, password references and card serial numbers, with bytes
 * written by hand and with structures made by the openssl tool. DER input goes through parseAll
 * into a TLV tree, from which the parser under test fills a struct owned by the caller. Failures
 * are compared by the text that messageOf takes from the exception, so the wording of the messages
 * is part of what is checked. The byte constants near the top are shared by the hand-written
 * cases, whose length bytes must be changed together with the contents.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/conversions.h"
#include "core/internalexception.h"
#include "helpers/SerialNumber.h"
#include "parsing/asn1parsing.h"
#include "parsing/asn1types.h"
#include "processhelpers.h"

namespace asn1_test {

namespace fs = std::filesystem;

TLVNode parseAll(const Bytes& bytes) {
    const std::uint8_t* pos = bytes.data();
    return TLVNode::parse(pos, bytes.data() + bytes.size());
}

// Returns the message of the exception thrown by f, without the part up to the first "; ". A text
// with no separator, such as "bad variant access", comes back whole. If nothing is thrown, the
// result "no exception" makes the comparison with an expected message fail.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        const auto separator = text.find("; ");
        return separator == std::string::npos ? text : text.substr(separator + 2);
    }
    return "no exception";
}

// A whole OID element of 11 bytes: tag, length 9 and content. In the content 0x60 is 96 = 2 * 40 +
// 16, giving 2.16, and 0x86 0x48 is 6 * 128 + 72 = 840.
const Bytes sha256Oid{0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const Bytes digest32(32, 0xA5);
// 34 bytes with tag and length. It reads digest32 during its own initialization and so has to be
// defined after it.
const Bytes octets32 = concat({{0x04, 0x20}, digest32});

struct DigestInfoCase {
    const char* name;
    Bytes der;
    std::string error; // empty: parses
    bool hasNull = false;
};

class DigestInfos : public testing::TestWithParam<DigestInfoCase> {};

TEST_P(DigestInfos, Parse) {
    const auto& c = GetParam();
    const TLVNode node = parseAll(c.der);
    DigestInfo info;
    if (!c.error.empty()) {
        EXPECT_EQ(messageOf([&] { parseDigestInfo(node, info); }), c.error);
        return;
    }
    parseDigestInfo(node, info);
    EXPECT_EQ(info.digestAlgorithm.algorithm.toString(), "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(hashAlgorithmFor(info.digestAlgorithm.algorithm), HASH_SHA256);
    EXPECT_EQ(info.digest, digest32);
    // Parameters keep their tag and length, so an encoded NULL (05 00) differs from absent
    // parameters.
    if (c.hasNull) {
        EXPECT_EQ(info.digestAlgorithm.parameters, (Bytes{0x05, 0x00}));
    } else {
        EXPECT_FALSE(info.digestAlgorithm.parameters.has_value());
    }
}

// The lengths follow from the parts: with NULL the algorithm holds 11 + 2 = 13 (0x0D) bytes and
// the whole 2 + 13 + 34 = 49 (0x31); without it they are 0x0B and 0x2F. The failing rows have
// matching lengths too, so their errors come from the structure and not from a broken length.
// ImplicitOid cuts off the OID's own tag and length and puts 80 09 in their place.
INSTANTIATE_TEST_SUITE_P(
    Table, DigestInfos,
    testing::Values(
        DigestInfoCase{"WithNull", concat({{0x30, 0x31, 0x30, 0x0D}, sha256Oid, {0x05, 0x00}, octets32}), "",
                       true},
        DigestInfoCase{"WithoutNull", concat({{0x30, 0x2F, 0x30, 0x0B}, sha256Oid, octets32}), "", false},
        DigestInfoCase{"OnlyDigest", concat({{0x30, 0x22}, octets32}), "Got OctetString, expected Sequence"},
        DigestInfoCase{"OnlyAlgorithm", concat({{0x30, 0x0F, 0x30, 0x0D}, sha256Oid, {0x05, 0x00}}),
                       "Nodes exhausted"},
        DigestInfoCase{"ExtraElement",
                       concat({{0x30, 0x33, 0x30, 0x0D}, sha256Oid, {0x05, 0x00}, octets32, {0x05, 0x00}}),
                       "Unexpected additional element: Sequence/Null"},
        DigestInfoCase{"NotASequence", concat({{0x31, 0x2F, 0x30, 0x0B}, sha256Oid, octets32}),
                       "Got UNKNOWN TAG 31, expected Sequence"},
        DigestInfoCase{"NullForAlgorithm", concat({{0x30, 0x24, 0x05, 0x00}, octets32}),
                       "Got Null, expected Sequence"},
        DigestInfoCase{"ImplicitOid",
                       concat({{0x30, 0x2F, 0x30, 0x0B, 0x80, 0x09},
                               Bytes(sha256Oid.begin() + 2, sha256Oid.end()),
                               octets32}),
                       "Got UNKNOWN TAG 80, expected Oid"},
        DigestInfoCase{"TwoParameters",
                       concat({{0x30, 0x33, 0x30, 0x0F}, sha256Oid, {0x05, 0x00, 0x05, 0x00}, octets32}),
                       "Unexpected additional element: Sequence/Sequence/Null"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AlgorithmIdentifiers, Standalone) {
    AlgorithmIdentifier id;
    parseAlgorithmIdentifier(parseAll(concat({{0x30, 0x0B}, sha256Oid})), id);
    EXPECT_FALSE(id.parameters.has_value());
    parseAlgorithmIdentifier(parseAll(concat({{0x30, 0x10}, sha256Oid, {0x04, 0x03, 0x01, 0x02, 0x03}})), id);
    EXPECT_EQ(id.parameters, (Bytes{0x04, 0x03, 0x01, 0x02, 0x03}));
    // The path in the message starts at the node given to the parser: Sequence/Null here, but
    // Sequence/Sequence/Null for the same extra element inside a DigestInfo.
    EXPECT_EQ(messageOf([&] {
                  parseAlgorithmIdentifier(
                      parseAll(concat({{0x30, 0x0F}, sha256Oid, {0x05, 0x00, 0x05, 0x00}})), id);
              }),
              "Unexpected additional element: Sequence/Null");
    EXPECT_EQ(messageOf([&] { parseAlgorithmIdentifier(parseAll({0x30, 0x00}), id); }), "Nodes exhausted");
}

TEST(Asn1Types, PasswordReferences) {
    struct Case {
        Bytes bytes;
        std::uint8_t reference;
        bool local;
    };
    // Bit 0x80 marks a local reference and is removed from the number: 0x81 gives 1 and local,
    // while 0x11 stays 0x11 and is not local. Leading zero bytes are skipped, but a non-zero one,
    // as in 01 81 below, is an error.
    for (const auto& c : {Case{{0x81}, 1, true}, Case{{0x00, 0x81}, 1, true}, Case{{0x11}, 0x11, false},
                          Case{{0x00, 0x00, 0x02}, 2, false}}) {
        const PasswordReference r = parsePasswordReference(c.bytes);
        EXPECT_EQ(r.reference, c.reference);
        EXPECT_EQ(r.local, c.local);
    }
    EXPECT_EQ(messageOf([] { parsePasswordReference(Bytes{}); }), "Password identifier empty");
    EXPECT_EQ(messageOf([] {
                  parsePasswordReference(Bytes{0x01, 0x81});
              }),
              "Password identifier longer than expected");
}

TEST(Asn1Types, AuthenticationParametersFromPassword) {
    // The flag makes this reference local although bit 0x80 is clear, and a missing path becomes
    // 3F 00. In the next check the bit does the same with the flag false.
    EXPECT_EQ(AuthenticationParameters::fromPassword(Bytes{0x01}, true, std::nullopt),
              AuthenticationParameters(1, true, {0x3F, 0x00}));
    EXPECT_EQ(AuthenticationParameters::fromPassword(Bytes{0x82}, false, Bytes{0x3F, 0x00, 0x50, 0x15}),
              AuthenticationParameters(2, true, {0x3F, 0x00, 0x50, 0x15}));
    // An empty path is not a missing one: it stays empty.
    EXPECT_EQ(AuthenticationParameters::fromPassword(Bytes{0x03}, false, Bytes{}),
              AuthenticationParameters(3, false, {}));
}

TEST(Asn1Types, BytesToUint) {
    EXPECT_EQ(bytesToUint(Bytes{0x10, 0x41}), 0x1041u);
    // Five bytes do not fit in 32 bits: the leading 01 is lost and the low four bytes give 1.
    EXPECT_EQ(bytesToUint(Bytes{0x01, 0x00, 0x00, 0x00, 0x01}), 1u);
    EXPECT_EQ(bytesToUint(Bytes{}), 0u);
}

TEST(Asn1Types, AlgorithmParameters) {
    // The parameters are an encoded OID that names the curve: 0x2B is 43 = 1 * 40 + 3, 0x81 0x04
    // is 128 + 4 = 132, then 0 and 0x22 = 34.
    AlgorithmIdentifier ec{Oid::fromNumbers({1, 2, 840, 10045, 2, 1}),
                           Bytes{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}};
    EXPECT_EQ(algorithmParameters(ec).toString(), "1.3.132.0.34");
    AlgorithmIdentifier rsa{Oid::fromNumbers({1, 2, 840, 113549, 1, 1, 1}), Bytes{0x05, 0x00}};
    EXPECT_EQ(messageOf([&] { algorithmParameters(rsa); }), "bad variant access");
    AlgorithmIdentifier none{Oid::fromNumbers({1, 2, 3}), std::nullopt};
    EXPECT_EQ(messageOf([&] { algorithmParameters(none); }), "No parameters found");
}

// A 16-digit PAN with its Luhn check digit, in BCD behind its digit count.
Bytes pan(const std::string& digits) {
    // 16 digits become 18 characters with the count in front, and so 9 bytes: 16 41 11 and so on.
    // The loop takes characters in pairs, so count and digits together need an even length.
    const std::string text = std::to_string(digits.size()) + digits;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>((text[i] - '0') << 4 | (text[i + 1] - '0')));
    }
    return bytes;
}

TEST(SerialNumbers, LuhnCheck) {
    const std::string valid = "4111111111111111"; // check digit 1
    const SerialNumber serial(pan(valid));
    EXPECT_EQ(serial.firstEightDigits(), "41111111");
    EXPECT_EQ(serial.remainingDigits(), "1111111");
    EXPECT_EQ(serial.bytes(), pan(valid));
    // A doubled 5 gives 10 and counts as 1 + 0, a reduction that the first number does not need.
    // The Luhn sum is 60.
    EXPECT_NO_THROW(SerialNumber(pan("5555555555554444")));
    // Luhn detects a change of any single digit: turning the leading 4 into 5 takes the sum from
    // 30 to 23, because the doubled digit then counts 1 instead of 8.
    for (std::size_t i = 0; i < 15; ++i) {
        std::string changed = valid;
        changed[i] = changed[i] == '9' ? '0' : static_cast<char>(changed[i] + 1);
        // Google Test allows one capture of standard error at a time, so each round ends its own
        // before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(messageOf([&] { SerialNumber s(pan(changed)); }), "PAN BCD checksum mismatch.") << changed;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[ERROR] Malformed serial number: "), std::string::npos);
    }
    EXPECT_EQ(messageOf([] { SerialNumber s(Bytes{0x16, 0x41, 0x11}); }), "PAN BCD length is invalid.");
    // A BCD nibble above 9 is not a digit.
    testing::internal::CaptureStderr();
    EXPECT_EQ(messageOf([] { SerialNumber s(Bytes{0x04, 0x1A, 0x30}); }), "PAN BCD checksum mismatch.");
    testing::internal::GetCapturedStderr();
}

class OpensslStructures : public testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array: mkdtemp replaces the XXXXXX in place.
        char pattern[] = "/tmp/pkcs11-asn1-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs a command and returns the file it wrote. out is relative to dir, while args must carry
    // the full path of the same file. The raw wait status is 0 for a normal exit with code 0.
    Bytes make(const std::vector<std::string>& args, const std::string& out) {
        int status = 0;
        testhelpers::run(args, status);
        EXPECT_EQ(status, 0);
        return testhelpers::readFile(dir / out);
    }

    fs::path dir;
};

TEST_F(OpensslStructures, DigestInfoOfEachHash) {
    struct Case {
        const char* name;
        const char* oid;
        std::size_t length;
        HashAlgorithm hash;
    };
    for (const auto& c : {Case{"sha1", "1.3.14.3.2.26", 20, HASH_SHA1},
                          Case{"sha256", "2.16.840.1.101.3.4.2.1", 32, HASH_SHA256},
                          Case{"sha512", "2.16.840.1.101.3.4.2.3", 64, HASH_SHA512}}) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // openssl opens it. The same holds for the configuration below.
        std::ofstream(dir / "data.txt") << "signed data";
        const Bytes digest = make({"openssl", "dgst", std::string("-") + c.name, "-binary", "-out",
                                   (dir / "digest.bin").string(), (dir / "data.txt").string()},
                                  "digest.bin");
        ASSERT_EQ(digest.size(), c.length);
        std::ofstream(dir / "di.cnf")
            << "asn1 = SEQUENCE:di\n[di]\nalg = SEQUENCE:alg\ndigest = FORMAT:HEX,OCTETSTRING:"
            << bytesToHex(digest) << "\n[alg]\noid = OID:" << c.oid << "\nparams = NULL\n";
        const Bytes der = make({"openssl", "asn1parse", "-genconf", (dir / "di.cnf").string(), "-noout",
                                "-out", (dir / "di.der").string()},
                               "di.der");
        DigestInfo info;
        parseDigestInfo(parseAll(der), info);
        EXPECT_EQ(info.digestAlgorithm.algorithm.toString(), c.oid);
        EXPECT_EQ(hashAlgorithmFor(info.digestAlgorithm.algorithm), c.hash);
        EXPECT_EQ(info.digestAlgorithm.parameters, (Bytes{0x05, 0x00}));
        EXPECT_EQ(info.digest, digest);
    }
}

TEST_F(OpensslStructures, AlgorithmIdentifiersOfPublicKeys) {
    const Bytes ecKey = make({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384",
                              "-out", (dir / "ec.pem").string()},
                             "ec.pem");
    ASSERT_FALSE(ecKey.empty());
    const Bytes ecSpki = make({"openssl", "pkey", "-in", (dir / "ec.pem").string(), "-pubout", "-outform",
                               "DER", "-out", (dir / "ec.der").string()},
                              "ec.der");
    const TLVNode ecRoot = parseAll(ecSpki);
    AlgorithmIdentifier ec;
    // The public key structure is a sequence of algorithm and key bits, so child 0 is the
    // AlgorithmIdentifier.
    parseAlgorithmIdentifier(ecRoot.children().at(0), ec);
    EXPECT_EQ(keyAlgorithmFromOid(ec.algorithm), PublicKeyAlgorithm::EC);
    EXPECT_EQ(curveFromOid(algorithmParameters(ec)), EcCurve::secp384r1);

    make({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
          (dir / "rsa.pem").string()},
         "rsa.pem");
    const Bytes rsaSpki = make({"openssl", "pkey", "-in", (dir / "rsa.pem").string(), "-pubout", "-outform",
                                "DER", "-out", (dir / "rsa.der").string()},
                               "rsa.der");
    AlgorithmIdentifier rsa;
    parseAlgorithmIdentifier(parseAll(rsaSpki).children().at(0), rsa);
    EXPECT_EQ(keyAlgorithmFromOid(rsa.algorithm), PublicKeyAlgorithm::RSA);
    EXPECT_EQ(rsa.parameters, (Bytes{0x05, 0x00}));
}

} // namespace asn1_test
