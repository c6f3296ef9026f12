// The card's certificate object: category, identifiers and trust by the list that named the
// certificate, the check value, and the values copied from the certificate.

#include <botan/hash.h>
#include <gtest/gtest.h>

#include "core/internalexception.h"
#include "fixtures.h"
#include "pkcs11objects/objects/fineidcertificateobject.h"

namespace certificate_test {

using namespace fixtures;
using objects::FineidCertificateObject;

// The object identifier below is the prefix "Crt " followed by these same two bytes, but CKA_ID
// and CKA_UNIQUE_ID are compared with keyId alone, without the prefix.
const Bytes keyId{0x45, 0x02};
const ByteVector objectId{'C', 'r', 't', ' ', 0x45, 0x02};

// One row of the table: the list the certificate came from, whether a private key belongs to it,
// and the expected answers. idSet speaks of CKA_ID alone; CKA_UNIQUE_ID is derived from withKey in
// the test body, because the two part ways for a trusted certificate that has a key.
struct SourceCase {
    const char* name;
    int source;
    bool withKey;
    CK_ULONG category;
    bool idSet;
};

class CertificateSourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(CertificateSourceTest, CategoryAndIdentifiers) {
    const auto& c = GetParam();
    std::optional<PrivateKeyChoice> key;
    // The choice stays empty unless the row asks for a key, which is how the object learns that no
    // private key goes with the certificate. The usage flag given here has no part in the four
    // values checked below.
    if (c.withKey) {
        key = keyRecord<PrivateRsaKeyRecord>(keyId, {.sign = true});
    }
    const FineidCertificateObject certificate(objectId, rsaCertificate(), c.source, key);
    EXPECT_EQ(read(certificate, CKA_CERTIFICATE_CATEGORY), ulongBytes(c.category));
    EXPECT_EQ(read(certificate, CKA_TRUSTED), boolBytes(true));
    // An absent identifier is read as an empty value, not refused, so read() must return without
    // throwing in each row.
    EXPECT_EQ(read(certificate, CKA_ID), c.idSet ? keyId : Bytes{});
    EXPECT_EQ(read(certificate, CKA_UNIQUE_ID), c.withKey ? keyId : Bytes{});
}

// The category comes from the list, and for the card's own list also from the key: with a key it
// is 1, without one 0. A trusted certificate stays at 2 either way. The row trustedWithKey is the
// one that separates the identifiers: its CKA_UNIQUE_ID is the key's id while its CKA_ID is empty.
INSTANTIATE_TEST_SUITE_P(
    Lists, CertificateSourceTest,
    testing::Values(SourceCase{"userWithKey", CERTIFICATE_SOURCE_CERTIFICATES, true, 1, true},
                    SourceCase{"userWithoutKey", CERTIFICATE_SOURCE_CERTIFICATES, false, 0, false},
                    SourceCase{"trustedWithKey", CERTIFICATE_SOURCE_TRUSTED, true, 2, false},
                    SourceCase{"trusted", CERTIFICATE_SOURCE_TRUSTED, false, 2, false},
                    SourceCase{"useful", CERTIFICATE_SOURCE_USEFUL, false, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A source number outside the known lists does not stop the construction. The object is built and
// answers with the neutral values, false and category 0.
TEST(Certificate, UnknownSourceIsNeitherTrustedNorCategorised) {
    const FineidCertificateObject certificate(objectId, rsaCertificate(), 7, std::nullopt);
    EXPECT_EQ(read(certificate, CKA_TRUSTED), boolBytes(false));
    EXPECT_EQ(read(certificate, CKA_CERTIFICATE_CATEGORY), ulongBytes(0));
}

TEST(Certificate, ValuesFromTheCertificate) {
    // Kept in a variable so that the expected values come from the same structure the object was
    // built from. Issuer and subject differ in their last byte, 0x49 against 0x53, so an exchange
    // of the two would show.
    const auto source = rsaCertificate();
    const FineidCertificateObject certificate(objectId, source, CERTIFICATE_SOURCE_CERTIFICATES,
                                              std::nullopt);
    const auto& tbs = source.tbsCertificate;
    EXPECT_EQ(certificate.objectClass(), CKO_CERTIFICATE);
    EXPECT_EQ(read(certificate, CKA_CLASS), ulongBytes(CKO_CERTIFICATE));
    EXPECT_EQ(read(certificate, CKA_CERTIFICATE_TYPE), ulongBytes(CKC_X_509));
    EXPECT_EQ(read(certificate, CKA_VALUE), tbs.certificateDer);
    EXPECT_EQ(read(certificate, CKA_SUBJECT), tbs.subject);
    EXPECT_EQ(read(certificate, CKA_ISSUER), tbs.issuer);
    // The INTEGER's content octets as they stand, leading zero included.
    EXPECT_EQ(read(certificate, CKA_SERIAL_NUMBER), (Bytes{0x00, 0x9A, 0x01}));
    EXPECT_EQ(read(certificate, CKA_PUBLIC_KEY_INFO), tbs.subjectPublicKeyInfoDer);
    // A date attribute is eight ASCII digits, year, month and day, with month and day padded to
    // two places: 2025, 1, 2 becomes "20250102".
    EXPECT_EQ(read(certificate, CKA_START_DATE), dateBytes("20250102"));
    EXPECT_EQ(read(certificate, CKA_END_DATE), dateBytes("20301130"));
    EXPECT_EQ(read(certificate, CKA_TOKEN), boolBytes(true));
    // The type is added to the failure message because the loop gives the same line number for
    // each attribute.
    for (const auto type :
         {CKA_PRIVATE, CKA_MODIFIABLE, CKA_COPYABLE, CKA_DESTROYABLE, CKA_SIGN, CKA_DECRYPT, CKA_UNWRAP}) {
        EXPECT_EQ(read(certificate, type), boolBytes(false)) << type;
    }
    // These types belong to a certificate but have no value here, so reading them succeeds with
    // zero bytes. That differs from the key attributes further down, which are refused as unknown
    // to the object.
    for (const auto type :
         {CKA_LABEL, CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY, CKA_HASH_OF_ISSUER_PUBLIC_KEY}) {
        EXPECT_TRUE(read(certificate, type).empty()) << type;
    }
    EXPECT_EQ(read(certificate, CKA_JAVA_MIDP_SECURITY_DOMAIN), ulongBytes(0));
    EXPECT_EQ(read(certificate, CKA_NAME_HASH_ALGORITHM), ulongBytes(0));
    EXPECT_EQ(readRv(certificate, CKA_KEY_TYPE), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(readRv(certificate, CKA_MODULUS), CKR_ATTRIBUTE_TYPE_INVALID);
}

TEST(Certificate, CheckValueIsTheStartOfTheSha1OfTheValue) {
    const FineidCertificateObject certificate(objectId, rsaCertificate(), CERTIFICATE_SOURCE_CERTIFICATES,
                                              std::nullopt);
    // The digest is taken over the value the object hands out, not over the fixture, so the test
    // ties the two attributes of one object together.
    const auto value = read(certificate, CKA_VALUE);
    const auto digest = Botan::HashFunction::create_or_throw("SHA-1")->process(value);
    // The check value is three bytes long, the first three of the twenty that SHA-1 gives.
    EXPECT_EQ(read(certificate, CKA_CHECK_VALUE), Bytes(digest.begin(), digest.begin() + 3));
}

// A key usage as it stands in the certificate, and the four capabilities the object should derive
// from it.
struct KeyUsageCase {
    const char* name;
    KeyUsage usage;
    bool encrypt, wrap, verify, derive;
};

class CertificateKeyUsage : public testing::TestWithParam<KeyUsageCase> {};

TEST_P(CertificateKeyUsage, Capabilities) {
    const auto& c = GetParam();
    // No private key is passed, so the capabilities can come from the certificate's key usage
    // alone.
    const FineidCertificateObject certificate(objectId, rsaCertificate(c.usage),
                                              CERTIFICATE_SOURCE_CERTIFICATES, std::nullopt);
    EXPECT_EQ(read(certificate, CKA_ENCRYPT), boolBytes(c.encrypt));
    EXPECT_EQ(read(certificate, CKA_WRAP), boolBytes(c.wrap));
    EXPECT_EQ(read(certificate, CKA_VERIFY), boolBytes(c.verify));
    EXPECT_EQ(read(certificate, CKA_DERIVE), boolBytes(c.derive));
}

// Verification is expected with nonRepudiation and not with digitalSignature alone. The
// encipherment row sets both encipherment bits at once, so it does not tell which of them gives
// encryption and which gives wrapping.
INSTANTIATE_TEST_SUITE_P(
    Usage, CertificateKeyUsage,
    testing::Values(
        KeyUsageCase{"digitalSignature", {.digitalSignature = true}, false, false, false, false},
        KeyUsageCase{"nonRepudiation", {.nonRepudiation = true}, false, false, true, false},
        KeyUsageCase{
            "encipherment", {.keyEncipherment = true, .dataEncipherment = true}, true, true, false, false},
        KeyUsageCase{"keyAgreement", {.keyAgreement = true}, false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two different gaps end in the same exception type: extensions that are present but hold no key
// usage, and no extensions at all. Both must stop the constructor, as the capabilities have
// nothing else to be derived from.
TEST(Certificate, WithoutKeyUsageNoObjectIsBuilt) {
    auto source = rsaCertificate();
    source.tbsCertificate.extensions = Extensions{};
    EXPECT_THROW(FineidCertificateObject(objectId, source, CERTIFICATE_SOURCE_TRUSTED, std::nullopt),
                 InternalException);
    // Resetting the optional removes the extensions altogether, where the empty Extensions above
    // still counts as present. This case has a message of its own, so it is caught and its text is
    // checked.
    source.tbsCertificate.extensions.reset();
    try {
        FineidCertificateObject(objectId, source, CERTIFICATE_SOURCE_TRUSTED, std::nullopt);
        FAIL() << "no exception";
    } catch (const InternalException& e) {
        EXPECT_NE(std::string(e.what()).find("No extensions found"), std::string::npos);
    }
}

TEST(Certificate, ParametersAreLoggedAtInfo) {
    // The capture has to begin before the object exists, since the line is written during its
    // lifetime. The inner block ends that lifetime before the captured text is fetched.
    testing::internal::CaptureStderr();
    {
        const FineidCertificateObject certificate(objectId, rsaCertificate(), CERTIFICATE_SOURCE_TRUSTED,
                                                  std::nullopt);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // A search instead of a comparison leaves room for other log lines. The values agree with the
    // source table above: a certificate from the trusted list gives trusted=1 and category=2.
    EXPECT_NE(log.find("[INFO] Certificate parameters: trusted=1, category=2"), std::string::npos) << log;
}

} // namespace certificate_test
