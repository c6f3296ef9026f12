/*
 * Builds X.509 certificates from small DER pieces and checks the records or error texts that the
 * certificate parser gives for them. The pieces are nested from the inside out: extensions go into
 * a TBS body, and the body goes into a certificate with a fixed signature algorithm and value.
 * parseRoot turns the bytes into a tree and parseCertificate fills a Certificate from that tree.
 * Error texts are compared together with the source position they carry, such as asn1parsing:52,
 * so moving a throwing line in the parser changes the expected strings here. Further tests check
 * trailing filler, lifetime of the parsed data and silence on standard output.
 */
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "hexbuild.h"
#include "parsing/certificate.h"
#include "scardoperations/pkcs15files.h"

using namespace testdata;

namespace certificate_test {

// Content decodes to 1.2.840.113549.1.1.1: 2A is 1*40+2, 86 48 is 6*128+72 = 840, and 86 F7 0D is
// 113549.
const Bytes rsaOid = hex("06 09 2A 86 48 86 F7 0D 01 01 01");
// OID 1.2.840.10045.2.1, the elliptic curve key type; CE 3D is 78*128+61 = 10045.
const Bytes ecOid = hex("06 07 2A 86 48 CE 3D 02 01");
// A complete AlgorithmIdentifier with NULL parameters. The same bytes serve inside the TBS body
// and again after it, as X.509 requires the two to agree.
const Bytes sha256Rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00");
// The 00 after the length is the count of unused bits. The other 13 bytes are themselves DER: a
// Sequence of modulus 00 C0 FF EE and exponent 01 00 01. The modulus has its top bit set, so it
// needs the leading 00 to stay positive.
const Bytes rsaKeyBits = hex("03 0E 00 30 0B 02 04 00 C0 FF EE 02 03 01 00 01");
// Namespace-scope constants are initialised in the order they stand in a source file, so this must
// come after rsaOid and rsaKeyBits; placed above them it would be built from empty vectors.
const Bytes rsaSpki = tlv("30", {tlv("30", {rsaOid, hex("05 00")}), rsaKeyBits});
// A name with one common name, ROOT. It differs from the subject only in its last four bytes (USER
// there), so a parser that swapped the two fields would fail the comparisons.
const Bytes issuer = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 52 4F 4F 54");
const Bytes subject = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 55 53 45 52");
const Bytes utcValidity = tlv("30", {tlv("17", {text("250101120000Z")}), tlv("17", {text("350630235959Z")})});
// Context tag 0 wraps an Integer 2, which stands for version 3 because X.509 counts versions from
// zero.
const Bytes version3 = hex("A0 03 02 01 02");
// The leading 00 keeps 9A from being read as negative; the parsed serial is expected to keep it.
const Bytes serialNumber = hex("02 02 00 9A");

// DER leaves out a field that has its default value, so a non-critical extension gets no Boolean
// at all: the empty Bytes adds nothing to the content. The value is wrapped in an OctetString
// here, so callers pass only the inner encoding. For example skiExt becomes 30 0C 06 03 55 1D 0E
// 04 05 04 03 01 02 03.
Bytes extension(const std::string& oidHex, bool critical, const Bytes& value) {
    return tlv("30", {tlv("06", {hex(oidHex)}), critical ? hex("01 01 FF") : Bytes{}, tlv("04", {value})});
}

// Explicit context tag 3 around the Sequence of extensions. Entries keep the order given, which
// matters where the same extension appears twice.
Bytes extensions(std::initializer_list<Bytes> entries) {
    return tlv("A3", {tlv("30", {cat(entries)})});
}

// The bit string has 5 unused bits, leaving three: A0 is 1010 0000, so bits 0 and 2 are set,
// digitalSignature and keyEncipherment.
const Bytes keyUsageExt = extension("55 1D 0F", true, hex("03 02 05 A0"));
// The identifier is an OctetString of its own inside the one that extension() adds, so two layers
// must be removed to reach 01 02 03.
const Bytes skiExt = extension("55 1D 0E", false, hex("04 03 01 02 03"));
const Bytes akiExt = extension("55 1D 23", false, hex("30 05 80 03 0A 0B 0C"));
const Bytes basicConstraintsExt = extension("55 1D 13", true, hex("30 03 01 01 FF"));

Bytes tbs(std::initializer_list<Bytes> parts) {
    return tlv("30", {cat(parts)});
}

// Accepts any TBS bytes, so malformed bodies can be wrapped as well. The signature is a dummy: no
// unused bits, then AB CD, which gives 16 bits.
Bytes certificate(const Bytes& tbsBytes) {
    return tlv("30", {tbsBytes, sha256Rsa, hex("03 03 00 AB CD")});
}

// ext must be the whole element with tag A3, as extensions() returns it; a test that needs a
// malformed wrapper can pass its own.
Bytes standardTbs(const Bytes& ext) {
    return tbs({version3, serialNumber, sha256Rsa, issuer, utcValidity, subject, rsaSpki, ext});
}

TEST(Certificate, FullRecord) {
    const Bytes der =
        certificate(standardTbs(extensions({keyUsageExt, skiExt, akiExt, basicConstraintsExt})));
    Certificate cert;
    parseCertificate(parseRoot(der), cert);
    const TbsCertificate& t = cert.tbsCertificate;
    // The optionals are asserted before they are dereferenced, so a missing one ends the test
    // instead of causing undefined behaviour.
    ASSERT_TRUE(t.version);
    EXPECT_EQ(t.version->version, hex("02"));
    EXPECT_EQ(t.serialNumber, hex("00 9A"));
    EXPECT_EQ(t.signature.algorithm.toString(), "1.2.840.113549.1.1.11");
    // Names are compared with their tag and length included; the record keeps the full encoding
    // and not a decoded form.
    EXPECT_EQ(t.issuer, issuer);
    EXPECT_EQ(t.subject, subject);
    EXPECT_EQ(t.subjectPublicKeyInfoDer, rsaSpki);
    // The tm fields do not follow the C library convention here: the year is the full 2025, not
    // 125, and January is 1, not 0. Passing such a value to mktime without converting it would
    // give a wrong date.
    EXPECT_EQ(t.validity.notBefore.tm_year, 2025);
    EXPECT_EQ(t.validity.notBefore.tm_mon, 1);
    EXPECT_EQ(t.validity.notBefore.tm_mday, 1);
    EXPECT_EQ(t.validity.notBefore.tm_hour, 12);
    EXPECT_EQ(t.validity.notBefore.tm_min, 0);
    EXPECT_EQ(t.validity.notAfter.tm_year, 2035);
    EXPECT_EQ(t.validity.notAfter.tm_sec, 59);
    const auto& key = std::get<SubjectPublicKey>(t.subjectPublicKeyInfo.publicKey);
    EXPECT_EQ(key.modulus, hex("00 C0 FF EE"));
    EXPECT_EQ(key.publicExponent, hex("01 00 01"));
    ASSERT_TRUE(t.extensions);
    ASSERT_TRUE(t.extensions->keyUsage);
    const KeyUsage& usage = *t.extensions->keyUsage;
    EXPECT_TRUE(usage.digitalSignature);
    EXPECT_TRUE(usage.keyEncipherment);
    EXPECT_FALSE(usage.nonRepudiation || usage.dataEncipherment || usage.keyAgreement || usage.keyCertSign ||
                 usage.cRLSign || usage.encipherOnly || usage.decipherOnly);
    EXPECT_EQ(t.extensions->subjectKeyIdentifier, hex("01 02 03"));
    ASSERT_TRUE(t.extensions->authorityKeyIdentifier);
    EXPECT_EQ(t.extensions->authorityKeyIdentifier->keyIdentifier, hex("0A 0B 0C"));
    // Although it sits in the TBS record, this field holds the encoding of the entire certificate,
    // with signature algorithm and signature.
    EXPECT_EQ(t.certificateDer, der);
    EXPECT_EQ(cert.signatureAlgorithm.algorithm.toString(), "1.2.840.113549.1.1.11");
    // The size counts bits, not bytes: AB CD gives 16.
    EXPECT_EQ(cert.signatureValue.size(), 16u);
}

// One row of the table. The error string selects the comparison: empty means the bytes must parse,
// a text starting with three dots means only the ending is compared, and other text must match
// exactly. check runs only for rows that parse, and a row without one just requires success.
struct Variant {
    const char* name;
    Bytes der;
    std::string error; // empty: parses
    std::function<void(const Certificate&)> check = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the raw bytes of the struct.
void PrintTo(const Variant& value, std::ostream* out) {
    *out << value.name;
}

class CertificateVariants : public testing::TestWithParam<Variant> {};

TEST_P(CertificateVariants, Parse) {
    const auto& v = GetParam();
    Certificate cert;
    // errorOf turns the outcome into text, with "no exception" standing for success, so failing
    // and parsing rows go through the same path.
    const std::string error = errorOf([&] { parseCertificate(parseRoot(v.der), cert); });
    // This test must come before the exact comparison below, which would otherwise take the dots
    // literally. substr(3) drops them and leaves the ending to look for.
    if (v.error.rfind("...", 0) == 0) {
        EXPECT_TRUE(error.ends_with(v.error.substr(3))) << error;
        return;
    }
    if (!v.error.empty()) {
        EXPECT_EQ(error, v.error);
        return;
    }
    // Fatal on purpose: after an exception the record may be half filled, and check would then
    // read fields that were not set.
    ASSERT_EQ(error, "no exception");
    if (v.check) {
        v.check(cert);
    }
}

// An extensions element that cannot be decoded does not report its own cause. It is left unread,
// and the end check of the TBS Sequence then names it by its path, certificate/TBS/a3. That is why
// four different defects below share this one text.
const std::string refusedExtensions =
    "Internal exception at asn1parsing:1029; Unexpected additional element: Sequence/Sequence/UNKNOWN TAG a3";

// Extension rows work in pairs. An unknown extension marked critical is refused, but the same OID
// with an explicit FALSE (01 01 00) is accepted. A broken value is refused under 55 1D, which is
// 2.5.29, even when not critical, while FF FF under 2B 06 01 05 05 07 01 01 passes because it is
// not critical and not decoded. The last lambda turns each name into part of the test name, so
// names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CertificateVariants,
    testing::Values(Variant{"NoVersion",
                            certificate(tbs({serialNumber, sha256Rsa, issuer, utcValidity, subject,
                                             rsaSpki})),
                            "",
                            [](const Certificate& c) {
                                // The body starts directly with the serial number, so the optional
                                // version must be left empty without consuming that element.
                                EXPECT_FALSE(c.tbsCertificate.version);
                                EXPECT_FALSE(c.tbsCertificate.extensions);
                            }},
                    Variant{"EmptyIssuerKeptAsEncoding",
                            certificate(tbs({serialNumber, sha256Rsa, hex("30 00"), utcValidity, subject,
                                             rsaSpki})),
                            "",
                            [](const Certificate& c) { EXPECT_EQ(c.tbsCertificate.issuer, hex("30 00")); }},
                    Variant{
                        "ValidityOfOne",
                        certificate(tbs({serialNumber, sha256Rsa, issuer,
                                         tlv("30", {tlv("17", {text("250101120000Z")})}), subject, rsaSpki})),
                        "Internal exception at asn1parsing:453; Unexpected size of Validity"},
                    Variant{"ValidityOfThree",
                            certificate(tbs({serialNumber, sha256Rsa, issuer,
                                             tlv("30", {tlv("17", {text("250101120000Z")}),
                                                        tlv("17", {text("250101120000Z")}),
                                                        tlv("17", {text("250101120000Z")})}),
                                             subject, rsaSpki})),
                            "Internal exception at asn1parsing:453; Unexpected size of Validity"},
                    Variant{
                        "GeneralizedThenUtc",
                        certificate(tbs({serialNumber, sha256Rsa,
                                         issuer, tlv("30", {tlv("18", {text("20491231235959Z")}), tlv("17", {text("500101000000Z")})}), subject, rsaSpki})),
                        "",
                        [](const Certificate& c) {
                            // The two times are tagged independently: a GeneralizedTime with four
                            // year digits may be followed by a UTCTime with two.
                            EXPECT_EQ(c.tbsCertificate.validity.notBefore.tm_year, 2049);
                            EXPECT_EQ(c.tbsCertificate.validity.notAfter.tm_year,
                                      2050); // two digits read as 20YY
                        }},
                    Variant{"ValidityOtherTag",
                            certificate(tbs({serialNumber, sha256Rsa, issuer,
                                             tlv("30", {tlv("17", {text("250101120000Z")}),
                                                        tlv("13", {text("x")})}),
                                             subject,
                                             rsaSpki})),
                            "Internal exception at asn1parsing:63; Internal exception at asn1parsing:52; Got "
                            "PrintableString, "
                            "expected GeneralizedTime or UTCTime"},
                    Variant{
                        "SerialNotInteger",
                        certificate(tbs({hex("04 01 01"), sha256Rsa, issuer, utcValidity, subject, rsaSpki})),
                        "Internal exception at asn1parsing:52; Got OctetString, expected Int"},
                    Variant{"MissingSubjectKey",
                            certificate(tbs({serialNumber, sha256Rsa, issuer, utcValidity, subject})),
                            "Internal exception at asn1parsing:196; Nodes exhausted"},
                    Variant{"UnknownCriticalExtension",
                            certificate(standardTbs(extensions({extension("55 1D 25", true, hex("30 00"))}))),
                            refusedExtensions},
                    Variant{
                        "CriticalExtensionOutside2529",
                        certificate(standardTbs(extensions({extension("2B 06 01 04", true, hex("05 00"))}))),
                        refusedExtensions},
                    Variant{
                        "UndecodableValue",
                        certificate(standardTbs(extensions({extension("55 1D 63", false, hex("30 05 01"))}))),
                        refusedExtensions},
                    Variant{"ExtensionsWithTwoChildren",
                            certificate(standardTbs(tlv("A3", {tlv("30", {skiExt}), hex("30 00")}))),
                            refusedExtensions},
                    Variant{
                        "NonCriticalForeignExtensionPassedOver",
                        certificate(standardTbs(extensions({extension("2B 06 01 05 05 07 01 01",
                                                                      false, hex("FF FF"))}))),
                        "",
                        [](const Certificate& c) {
                            // The extensions record exists even though its one entry was passed
                            // over; presence of the record does not mean that a known extension
                            // was found.
                            ASSERT_TRUE(c.tbsCertificate.extensions);
                            EXPECT_FALSE(c.tbsCertificate.extensions->keyUsage);
                        }},
                    Variant{"CriticalFalseIsNotCritical",
                            certificate(standardTbs(
                                extensions({tlv("30", {hex("06 03 55 1D 25 01 01 00 04 02 30 00")})}))),
                            ""},
                    Variant{
                        "SecondKeyUsageWins",
                        certificate(standardTbs(
                            extensions({keyUsageExt, extension("55 1D 0F", false, hex("03 03 07 00 80"))}))),
                        "",
                        [](const Certificate& c) {
                            // The second value, 03 03 07 00 80, has 16-7 = 9 bits with only bit 8
                            // set, decipherOnly. The flags of the first entry must be gone, so a
                            // repeated extension replaces the earlier one and is not merged with
                            // it.
                            const KeyUsage& u = *c.tbsCertificate.extensions->keyUsage;
                            EXPECT_TRUE(u.decipherOnly);
                            EXPECT_FALSE(u.digitalSignature || u.keyEncipherment);
                        }},
                    Variant{
                        "AuthorityKeyIdentifierWithoutKeyId",
                        certificate(standardTbs(extensions({extension("55 1D 23", false,
                                                                      hex("30 06 A1 00 82 02 01 02"))}))),
                        "",
                        [](const Certificate& c) {
                            // The value holds only elements A1 and 82, without the 80 that carries
                            // the key identifier. The record is therefore present and its
                            // keyIdentifier empty, so callers have to test both levels.
                            ASSERT_TRUE(c.tbsCertificate.extensions->authorityKeyIdentifier);
                            EXPECT_FALSE(c.tbsCertificate.extensions->authorityKeyIdentifier->keyIdentifier);
                        }},
                    Variant{
                        "UniqueIdentifiers",
                        certificate(tbs({version3, serialNumber, sha256Rsa, issuer, utcValidity, subject,
                                         rsaSpki, hex("81 02 00 01"), hex("82 02 00 02"),
                                         extensions({skiExt})})),
                        "",
                        [](const Certificate& c) {
                            // Elements 81 and 82, the optional unique identifiers, stand between
                            // the key and the extensions. Reading the right identifier shows that
                            // they were stepped over and A3 was still reached.
                            EXPECT_EQ(c.tbsCertificate.extensions->subjectKeyIdentifier, hex("01 02 03"));
                        }},
                    Variant{"PublicKeyWithUnusedBits",
                            certificate(tbs({serialNumber, sha256Rsa, issuer, utcValidity, subject,
                                             tlv("30", {tlv("30", {ecOid}), hex("03 03 01 04 02")})})),
                            "Internal exception at asn1parsing:525; Public key size is not whole bytes"},
                    Variant{"PssKey",
                            certificate(tbs({serialNumber, sha256Rsa, issuer, utcValidity, subject,
                                             tlv("30", {hex("30 0B 06 09 2A 86 48 86 F7 0D 01 01 0A"),
                                                        rsaKeyBits})})),
                            "...; Unrecognized algorithm oid: 1.2.840.113549.1.1.10"}),
    [](const auto& info) { return info.param.name; });

// A certificate read from a file may be followed by filler, here 40 bytes of FF. The end is taken
// from the length in the outer header, so the stored encoding must equal der without the filler.
TEST(Certificate, FileWithFillerKeepsTheCertificateAlone) {
    const Bytes der = certificate(standardTbs(extensions({skiExt})));
    const Certificate cert = parseCertificateFile(cat({der, Bytes(40, 0xFF)}));
    EXPECT_EQ(cert.tbsCertificate.certificateDer, der);
}

TEST(Certificate, RecordOwnsItsBytes) {
    // The tree and the buffer go away before any field is read.
    auto buffer =
        std::make_unique<Bytes>(certificate(standardTbs(extensions({keyUsageExt, skiExt, akiExt}))));
    // Expected bytes are copied out first because the buffer is destroyed before the comparison.
    const Bytes copy = *buffer;
    auto tree = std::make_unique<TLVNode>(parseRoot(*buffer));
    Certificate cert;
    parseCertificate(*tree, cert);
    // From here on, a field that merely referred to the tree or the buffer would be reading freed
    // memory. Values taken from different depths are compared below, down to the modulus inside
    // the key's bit string.
    tree.reset();
    buffer.reset();
    // The move shows that the fields also hold when the record changes its address, so nothing in
    // it may depend on where the original stood.
    Certificate moved = std::move(cert);
    EXPECT_EQ(moved.tbsCertificate.certificateDer, copy);
    EXPECT_EQ(moved.tbsCertificate.issuer, issuer);
    EXPECT_EQ(moved.tbsCertificate.subject, subject);
    EXPECT_EQ(moved.tbsCertificate.subjectPublicKeyInfoDer, rsaSpki);
    EXPECT_EQ(moved.tbsCertificate.serialNumber, hex("00 9A"));
    EXPECT_EQ(moved.tbsCertificate.signature.parameters, hex("05 00"));
    EXPECT_EQ(std::get<SubjectPublicKey>(moved.tbsCertificate.subjectPublicKeyInfo.publicKey).modulus,
              hex("00 C0 FF EE"));
    EXPECT_EQ(moved.tbsCertificate.extensions->authorityKeyIdentifier->keyIdentifier, hex("0A 0B 0C"));
}

// The key bits consist of the single byte 30, a Sequence tag with no length behind it, so decoding
// the key fails part of the way through the certificate.
TEST(Certificate, FailedKeyWritesNothingToStandardOutput) {
    const Bytes der = certificate(tbs({serialNumber, sha256Rsa, issuer, utcValidity, subject,
                                       tlv("30", {tlv("30", {rsaOid}), hex("03 02 00 30")})}));
    testing::internal::CaptureStdout();
    Certificate cert;
    // The non-fatal form matters: ASSERT_THROW would leave the test on failure while standard
    // output is still captured, and GetCapturedStdout would not be called to restore it.
    EXPECT_THROW(parseCertificate(parseRoot(der), cert), InternalException);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace certificate_test
