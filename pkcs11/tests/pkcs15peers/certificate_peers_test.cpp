// Certificate fields from the module's own parser against Botan and `openssl x509`, over
// certificates that openssl generates here: RSA 2048 and 3072, EC P-256 and P-384, various
// extensions, serials with the top bit set, validity past 2049 (GeneralizedTime).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>

#include <botan/ec_group.h>
#include <botan/ecc_key.h>
#include <botan/rsa.h>
#include <botan/x509cert.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cardaccess/processhelpers.h"
#include "scardoperations/pkcs15files.h"

namespace {

namespace fs = std::filesystem;

// The strings go to openssl unchanged, so serial may be hex with 0x or plain decimal. The name
// labels the test and its directory, so it has to consist of characters that gtest accepts in test
// names.
struct Case {
    const char* name;
    std::vector<std::string> keyArgs;
    std::vector<std::string> extensions; // -addext values
    const char* serial;
    const char* days;
};

// Makes gtest print the case name instead of the bytes of the struct.
void PrintTo(const Case& value, std::ostream* out) {
    *out << value.name;
}

const std::vector<std::string> rsa2048{"-newkey", "rsa:2048"};
const std::vector<std::string> rsa3072{"-newkey", "rsa:3072"};
// For EC keys the curve is a separate -pkeyopt argument, while an RSA size is part of the -newkey
// value.
const std::vector<std::string> p256{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
const std::vector<std::string> p384{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"};

// Serials such as 0x8f01 and 0x80 have the top bit set and get a leading 00 in DER;
// 0x7fffffffffffffff is the largest eight-byte value that needs none. 20000 days is more than 54
// years, which takes notAfter past 2049. One case has no key usage at all, and decipherOnly has
// its own case because it is bit 8, the only usage in the second byte of the bit string.
const Case cases[] = {
    {"Rsa2048Authentication",
     rsa2048,
     {"keyUsage=critical,digitalSignature,keyEncipherment,dataEncipherment",
      "extendedKeyUsage=clientAuth,emailProtection"},
     "0x8f01",
     "730"},
    {"Rsa3072Signing",
     rsa3072,
     {"keyUsage=critical,nonRepudiation", "certificatePolicies=1.2.246.517.1.10.1"},
     "0x01",
     "20000"},
    {"P256Authentication",
     p256,
     {"keyUsage=critical,digitalSignature,keyAgreement", "subjectAltName=email:holder@example.invalid"},
     "0x7fffffffffffffff",
     "365"},
    {"P384Signing", p384, {"keyUsage=nonRepudiation", "subjectKeyIdentifier=none"}, "0x00ff", "9000"},
    {"P256DecipherOnly",
     p256,
     {"keyUsage=critical,keyAgreement,decipherOnly", "authorityKeyIdentifier=none"},
     "0x80",
     "30"},
    {"Rsa2048CaWithoutKeyUsage",
     rsa2048,
     {"subjectKeyIdentifier=none", "authorityKeyIdentifier=none"},
     "12345",
     "3650"},
    {"P384AllUsages",
     p384,
     {"keyUsage=digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,"
      "keyAgreement,keyCertSign,cRLSign,encipherOnly"},
     "0xabcdef0123456789abcdef",
     "100"},
};

// Brings integers from different sources to one form, since DER puts 00 before a set top bit: 00
// 8F 01 becomes 8F 01. The last byte is kept, so a zero stays 00, and empty input comes back
// empty.
Bytes stripLeadingZero(Bytes bytes) {
    while (bytes.size() > 1 && bytes.front() == 0x00) {
        bytes.erase(bytes.begin());
    }
    return bytes;
}

// The form in which openssl prints the serial and the modulus, without separators.
std::string upperHex(const Bytes& bytes) {
    std::string text;
    for (const auto b : bytes) {
        text += fmt::format("{:02X}", b);
    }
    return text;
}

// The form in which openssl prints key identifiers. Empty input gives an empty string, which
// equals what extensionText returns for an absent extension.
std::string colonHex(const Bytes& bytes) {
    std::string text;
    for (const auto b : bytes) {
        text += (text.empty() ? "" : ":") + fmt::format("{:02X}", b);
    }
    return text;
}

// "Dec 17 01:08:31 2026 GMT", as openssl prints a time.
std::string opensslTime(const std::tm& t) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The parsed times hold calendar values, with months from 1 to 12 and the full year, so the
    // table index needs the minus one and the year is printed as it is. The {:2} pads a one-digit
    // day with a space, as openssl does.
    return fmt::format("{} {:2} {:02}:{:02}:{:02} {} GMT", months[t.tm_mon - 1], t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec, t.tm_year);
}

// "2026/12/17 01:08:31 UTC", as Botan prints a time.
std::string botanTime(const std::tm& t) {
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} UTC", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

// The lines after "NAME:" in `openssl x509 -ext` output, joined; empty when absent.
std::string extensionText(const std::string& text, const std::string& name) {
    const auto at = text.find(name);
    if (at == std::string::npos) {
        return {};
    }
    // The value is taken from the single line after the header, whatever else the header carries
    // after the name, such as "critical". Its indentation is removed below.
    std::istringstream in(text.substr(text.find('\n', at) + 1));
    std::string line;
    std::getline(in, line);
    const auto first = line.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : line.substr(first);
}

std::map<std::string, std::string> opensslFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        // A line counts as a field when its first '=' comes before any ':'. "notBefore=Dec 17
        // 01:08:31" passes because the colons come later; "serial=8F01" passes because find
        // returns npos, which is larger than any index. Extension headers and colon-separated
        // identifiers are left out.
        if (eq != std::string::npos && line.find(':') > eq) {
            fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return fields;
}

class CertificatePeers : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // The process id and the case name keep parallel runs and cases from overwriting each
        // other's key and certificate.
        dir = fs::temp_directory_path() / fmt::format("p15peers-{}-{}", getpid(), GetParam().name);
        fs::create_directories(dir);
    }
    // gtest also runs this after a failed ASSERT, so the directory does not stay behind.
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(CertificatePeers, FieldsAgree) {
    const Case& c = GetParam();
    const std::string der = (dir / "cert.der").string();
    std::vector<std::string> args{
        "openssl",     "req",
        "-x509",       "-nodes",
        "-keyout",     (dir / "key.pem").string(),
        "-subj",       "/C=FI/serialNumber=99999999A/SN=Testi/GN=Teppo/CN=Testi Teppo",
        "-days",       c.days,
        "-set_serial", c.serial,
        "-outform",    "DER",
        "-out",        der};
    // Position 3 is right after "openssl req -x509", between complete options. Inserting at a
    // place that splits an option from its value would change the command, so the offset depends
    // on the start of the list above.
    args.insert(args.begin() + 3, c.keyArgs.begin(), c.keyArgs.end());
    for (const auto& e : c.extensions) {
        args.push_back("-addext");
        args.push_back(e);
    }
    int status = 0;
    testhelpers::run(args, status);
    ASSERT_EQ(status, 0) << "openssl req failed";
    const Bytes bytes = testhelpers::readFile(der);

    const Certificate ours = parseCertificateFile(bytes);
    const TbsCertificate& t = ours.tbsCertificate;
    const Botan::X509_Certificate botan(bytes);

    // Botan
    EXPECT_EQ(t.certificateDer, bytes);
    // Both sides are stripped, so the comparison is about the number and not about whether a sign
    // byte is kept.
    EXPECT_EQ(stripLeadingZero(t.serialNumber), stripLeadingZero(botan.serial_number()));
    ASSERT_TRUE(t.version);
    // The encoded version counts from 0, so the value 2 means version 3, which is what Botan
    // reports.
    EXPECT_EQ(t.version->version.at(0) + 1u, botan.x509_version());
    // Names are compared as encoded bytes, so string types and the order of the parts have to
    // agree too.
    EXPECT_EQ(t.issuer, botan.raw_issuer_dn());
    EXPECT_EQ(t.subject, botan.raw_subject_dn());
    EXPECT_EQ(botanTime(t.validity.notBefore), botan.not_before().readable_string());
    EXPECT_EQ(botanTime(t.validity.notAfter), botan.not_after().readable_string());
    // A certificate names its signature algorithm twice, outside and inside the signed part; both
    // copies are checked.
    EXPECT_EQ(ours.signatureAlgorithm.algorithm.toString(),
              botan.signature_algorithm().get_oid().to_string());
    EXPECT_EQ(t.signature.algorithm.toString(), botan.signature_algorithm().get_oid().to_string());
    const auto bits = ours.signatureValue;
    Bytes signature(bits.size() / 8);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        // Packs the bits back into bytes with the first bit on top: bit 9 goes to byte 1 as 80 >>
        // 1 = 40. X.509 signatures fill whole bytes, so size / 8 above leaves no remainder.
        signature[i / 8] |= static_cast<std::uint8_t>(bits[i] ? 0x80 >> (i % 8) : 0);
    }
    EXPECT_EQ(signature, botan.signature());

    // Owns the key object, which has to outlive the rsa and ec pointers cast from it below.
    const std::unique_ptr<Botan::Public_Key> key(botan.subject_public_key());
    // Botan encodes the key anew from its parsed form, so equality shows that our bytes are the
    // complete element, header included.
    EXPECT_EQ(t.subjectPublicKeyInfoDer, key->subject_public_key());
    if (const auto* rsa = dynamic_cast<const Botan::RSA_PublicKey*>(key.get())) {
        const auto& ourKey = std::get<SubjectPublicKey>(t.subjectPublicKeyInfo.publicKey);
        // BigInt::encode gives the magnitude without a sign byte, so only our side needs
        // stripping.
        EXPECT_EQ(stripLeadingZero(ourKey.modulus), Botan::BigInt::encode(rsa->get_n()));
        EXPECT_EQ(stripLeadingZero(ourKey.publicExponent), Botan::BigInt::encode(rsa->get_e()));
    } else {
        const auto* ec = dynamic_cast<const Botan::EC_PublicKey*>(key.get());
        ASSERT_NE(ec, nullptr);
        // The uncompressed form is 04 followed by both coordinates, and our parser returns the bit
        // string contents unchanged.
        EXPECT_EQ(std::get<Bytes>(t.subjectPublicKeyInfo.publicKey),
                  Bytes(ec->public_point().encode(Botan::PointGFp::UNCOMPRESSED)));
        EXPECT_EQ(t.subjectPublicKeyInfo.algorithm.algorithm.toString(), "1.2.840.10045.2.1");
    }

    ASSERT_TRUE(t.extensions);
    const Extensions& x = *t.extensions;
    // A missing identifier counts as empty bytes on both sides, so the cases with
    // "subjectKeyIdentifier=none" need no branch.
    EXPECT_EQ(x.subjectKeyIdentifier.value_or(Bytes{}), botan.subject_key_id());
    // The extension may be present without a key identifier, so both levels are tested before the
    // value is used.
    const Bytes aki = x.authorityKeyIdentifier && x.authorityKeyIdentifier->keyIdentifier
                          ? *x.authorityKeyIdentifier->keyIdentifier
                          : Bytes{};
    EXPECT_EQ(aki, botan.authority_key_id());
    const auto constraints = botan.constraints();
    const KeyUsage usage = x.keyUsage.value_or(KeyUsage{});
    // Compares presence separately, because the fallback above makes a missing extension look like
    // one with default flags.
    EXPECT_EQ(x.keyUsage.has_value(), constraints != Botan::NO_CONSTRAINTS);
    EXPECT_EQ(usage.digitalSignature, (constraints & Botan::DIGITAL_SIGNATURE) != 0);
    EXPECT_EQ(usage.nonRepudiation, (constraints & Botan::NON_REPUDIATION) != 0);
    EXPECT_EQ(usage.keyEncipherment, (constraints & Botan::KEY_ENCIPHERMENT) != 0);
    EXPECT_EQ(usage.dataEncipherment, (constraints & Botan::DATA_ENCIPHERMENT) != 0);
    EXPECT_EQ(usage.keyAgreement, (constraints & Botan::KEY_AGREEMENT) != 0);
    EXPECT_EQ(usage.keyCertSign, (constraints & Botan::KEY_CERT_SIGN) != 0);
    EXPECT_EQ(usage.cRLSign, (constraints & Botan::CRL_SIGN) != 0);
    EXPECT_EQ(usage.encipherOnly, (constraints & Botan::ENCIPHER_ONLY) != 0);
    EXPECT_EQ(usage.decipherOnly, (constraints & Botan::DECIPHER_ONLY) != 0);

    // openssl x509
    const std::string text =
        testhelpers::run({"openssl", "x509", "-inform", "DER", "-in", der, "-noout", "-serial", "-startdate",
                          "-enddate", "-ext", "keyUsage,subjectKeyIdentifier,authorityKeyIdentifier"},
                         status);
    ASSERT_EQ(status, 0);
    const auto fields = opensslFields(text);
    // openssl prints the magnitude, so a stored 00 8F 01 has to be compared as 8F01.
    EXPECT_EQ(upperHex(stripLeadingZero(t.serialNumber)), fields.at("serial"));
    EXPECT_EQ(opensslTime(t.validity.notBefore), fields.at("notBefore"));
    EXPECT_EQ(opensslTime(t.validity.notAfter), fields.at("notAfter"));
    EXPECT_EQ(colonHex(x.subjectKeyIdentifier.value_or(Bytes{})),
              extensionText(text, "Subject Key Identifier"));
    std::string opensslAki = extensionText(text, "Authority Key Identifier");
    // Depending on the openssl release the identifier is printed with or without "keyid:";
    // dropping those six characters makes both forms equal.
    if (opensslAki.rfind("keyid:", 0) == 0) {
        opensslAki = opensslAki.substr(6);
    }
    EXPECT_EQ(colonHex(aki), opensslAki);

    // The order matters: openssl lists usages in bit order and the joined text is compared whole.
    // For example, digitalSignature and keyAgreement give "Digital Signature, Key Agreement".
    static const std::pair<bool KeyUsage::*, const char*> names[] = {
        {&KeyUsage::digitalSignature, "Digital Signature"},
        {&KeyUsage::nonRepudiation, "Non Repudiation"},
        {&KeyUsage::keyEncipherment, "Key Encipherment"},
        {&KeyUsage::dataEncipherment, "Data Encipherment"},
        {&KeyUsage::keyAgreement, "Key Agreement"},
        {&KeyUsage::keyCertSign, "Certificate Sign"},
        {&KeyUsage::cRLSign, "CRL Sign"},
        {&KeyUsage::encipherOnly, "Encipher Only"},
        {&KeyUsage::decipherOnly, "Decipher Only"}};
    std::string expectedUsage;
    for (const auto& [flag, name] : names) {
        if (usage.*flag) {
            expectedUsage += (expectedUsage.empty() ? "" : ", ") + std::string(name);
        }
    }
    // Without the extension both sides are empty strings, so that case passes through the same
    // check.
    EXPECT_EQ(expectedUsage, extensionText(text, "X509v3 Key Usage"));

    // The pointer is null for an EC key, which has no modulus, so this block runs for RSA
    // certificates only.
    if (const char* modulusArgs =
            std::get_if<SubjectPublicKey>(&t.subjectPublicKeyInfo.publicKey) ? "-modulus" : nullptr) {
        const auto modulus = opensslFields(testhelpers::run(
            {"openssl", "x509", "-inform", "DER", "-in", der, "-noout", modulusArgs}, status));
        EXPECT_EQ(
            upperHex(stripLeadingZero(std::get<SubjectPublicKey>(t.subjectPublicKeyInfo.publicKey).modulus)),
            modulus.at("Modulus"));
    }
}

INSTANTIATE_TEST_SUITE_P(Generated, CertificatePeers, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Botan and openssl read a certificate with an unknown critical extension; the module refuses it.
TEST(CertificatePeersRefusal, UnknownCriticalExtension) {
    // This test does not use the fixture, so it makes and removes its own directory.
    const fs::path dir = fs::temp_directory_path() / fmt::format("p15peers-{}-critical", getpid());
    fs::create_directories(dir);
    const std::string der = (dir / "cert.der").string();
    int status = 0;
    // The -addext value gives the extension a critical mark and the two raw bytes 05 00, a Null,
    // as its content.
    testhelpers::run({"openssl",
                      "req",
                      "-x509",
                      "-newkey",
                      "ec",
                      "-pkeyopt",
                      "ec_paramgen_curve:P-256",
                      "-nodes",
                      "-keyout",
                      (dir / "key.pem").string(),
                      "-subj",
                      "/CN=Critical",
                      "-days",
                      "10",
                      "-addext",
                      "1.2.3.4=critical,DER:05:00",
                      "-outform",
                      "DER",
                      "-out",
                      der},
                     status);
    ASSERT_EQ(status, 0);
    const Bytes bytes = testhelpers::readFile(der);
    // The certificate is in memory by now, so the directory can go before the checks that may end
    // the test.
    fs::remove_all(dir);
    // Botan has to read these bytes, which shows that the refusal below comes from the module's
    // own rule and not from broken DER.
    EXPECT_NO_THROW(Botan::X509_Certificate{bytes});
    try {
        (void)parseCertificateFile(bytes);
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and fails the test through gtest.
        FAIL() << "accepted";
    } catch (const InternalException& e) {
        // The path ends at a3, the tag around the list of extensions, so the error names the whole
        // field as left over rather than the extension inside it.
        EXPECT_STREQ(e.what(), "Internal exception at asn1parsing:1029; Unexpected additional element: "
                               "Sequence/Sequence/UNKNOWN TAG a3");
    }
}

} // namespace
