// The public key objects built from the card's certificates: values, usage, sizes and the keys of
// the cryptographic library they make.

#include <botan/ecdsa.h>
#include <botan/rsa.h>
#include <gtest/gtest.h>

#include "core/internalexception.h"
#include "fixtures.h"
#include "pkcs11objects/objects/fineidecpublickeyobject.h"
#include "pkcs11objects/objects/fineidrsapublickeyobject.h"

namespace publickey_test {

using namespace fixtures;
using objects::FineidEcPublicKeyObject;
using objects::FineidRsaPublicKeyObject;

// The tests expect these two bytes back both as CKA_ID and as CKA_UNIQUE_ID. The objectId below is
// passed separately and does not show up in either.
const Bytes keyId{0x45, 0x03};
const ByteVector objectId{'P', 'u', 'K', ' ', 0x45, 0x03};

TEST(PublicRsaKey, ValuesFromTheCertificate) {
    const auto certificate = rsaCertificate();
    // Written with reference 0x02 first on purpose: the expected CKA_ALLOWED_MECHANISMS below
    // starts with the mechanism of reference 0x01, so the list follows the references and neither
    // this order nor the mechanism numbers.
    const MechanismsByReference mechanisms{{{0x02}, CKM_RSA_PKCS}, {{0x01}, CKM_SHA1_RSA_PKCS}};
    const FineidRsaPublicKeyObject key(objectId, record(certificate), keyId, mechanisms);
    const auto& rsa = std::get<SubjectPublicKey>(certificate.tbsCertificate.subjectPublicKeyInfo.publicKey);

    EXPECT_EQ(key.objectClass(), CKO_PUBLIC_KEY);
    EXPECT_EQ(read(key, CKA_CLASS), ulongBytes(CKO_PUBLIC_KEY));
    EXPECT_EQ(read(key, CKA_KEY_TYPE), ulongBytes(CKK_RSA));
    EXPECT_EQ(read(key, CKA_ID), keyId);
    EXPECT_EQ(read(key, CKA_UNIQUE_ID), keyId);
    // The label is present but empty. read succeeds here, unlike the attributes at the end of this
    // test, which the object refuses altogether.
    EXPECT_TRUE(read(key, CKA_LABEL).empty());
    EXPECT_EQ(read(key, CKA_START_DATE), dateBytes("20250102"));
    EXPECT_EQ(read(key, CKA_END_DATE), dateBytes("20301130"));
    EXPECT_EQ(read(key, CKA_TOKEN), boolBytes(true));
    EXPECT_EQ(read(key, CKA_TRUSTED), boolBytes(true));
    // Signing, decrypting and unwrapping belong to the private half of the pair, so a public key
    // answers false to them instead of refusing the type.
    for (const auto type : {CKA_PRIVATE, CKA_MODIFIABLE, CKA_COPYABLE, CKA_DESTROYABLE, CKA_LOCAL, CKA_SIGN,
                            CKA_DECRYPT, CKA_UNWRAP}) {
        EXPECT_EQ(read(key, type), boolBytes(false)) << type;
    }
    // Goes with CKA_LOCAL being false: for a key that was not generated on the token, PKCS #11 has
    // no generation mechanism to report.
    EXPECT_EQ(read(key, CKA_KEY_GEN_MECHANISM), ulongBytes(CK_UNAVAILABLE_INFORMATION));
    auto expectedMechanisms = ulongBytes(CKM_SHA1_RSA_PKCS);
    const auto second = ulongBytes(CKM_RSA_PKCS);
    expectedMechanisms.insert(expectedMechanisms.end(), second.begin(), second.end());
    EXPECT_EQ(read(key, CKA_ALLOWED_MECHANISMS), expectedMechanisms);
    EXPECT_EQ(read(key, CKA_SUBJECT), certificate.tbsCertificate.subject);
    EXPECT_EQ(read(key, CKA_PUBLIC_KEY_INFO), certificate.tbsCertificate.subjectPublicKeyInfoDer);
    EXPECT_TRUE(read(key, CKA_WRAP_TEMPLATE).empty());
    // A big integer without its leading zero octet.
    EXPECT_EQ(read(key, CKA_MODULUS),
              Bytes(rsa.modulus.begin() + (rsa.modulus.front() == 0 ? 1 : 0), rsa.modulus.end()));
    EXPECT_EQ(read(key, CKA_PUBLIC_EXPONENT), rsa.publicExponent);
    // Attributes of other object kinds are refused with an error. An empty value would look like
    // an attribute that exists.
    EXPECT_EQ(readRv(key, CKA_VALUE), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(readRv(key, CKA_EC_POINT), CKR_ATTRIBUTE_TYPE_INVALID);
}

// The certificate's modulus INTEGER has a leading zero octet; CKA_MODULUS does not.
TEST(PublicRsaKey, ModulusWithoutLeadingZeroGivesTheBitLength) {
    // The 2048-bit modulus takes 256 octets, or 257 with the zero that DER puts in front to keep
    // the INTEGER positive. Counting that zero would give 2056 bits.
    const FineidRsaPublicKeyObject key(objectId, record(rsaCertificate()), keyId, {});
    ASSERT_EQ(read(key, CKA_MODULUS).size(), 256u);
    EXPECT_NE(read(key, CKA_MODULUS).front(), 0);
    EXPECT_EQ(read(key, CKA_MODULUS_BITS), ulongBytes(2048));
    EXPECT_EQ(key.keySizeBits(), 2048u);
}

TEST(PublicRsaKey, MakesTheCertificatesKey) {
    const FineidRsaPublicKeyObject key(objectId, record(rsaCertificate()), keyId, {});
    const auto made = key.makePublicKey();
    // The pointer form of dynamic_cast gives null for a key of another algorithm, and the ASSERT
    // stops the test before the pointer is used.
    const auto* rsa = dynamic_cast<const Botan::RSA_PublicKey*>(made.get());
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(rsa->get_n(), rsaKey().get_n());
    EXPECT_EQ(rsa->get_e(), rsaKey().get_e());
}

// The four flags are positional in the table below: verify, encrypt, wrap, derive.
struct UsageCase {
    const char* name;
    KeyUsage usage;
    bool verify, encrypt, wrap, derive;
};

class PublicKeyUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(PublicKeyUsage, Capabilities) {
    const auto& c = GetParam();
    // The mechanism map is empty and the key is RSA in every row, even for keyAgreement. The
    // capabilities therefore come from the key usage bits alone, not from the mechanisms or the
    // key type.
    const FineidRsaPublicKeyObject key(objectId, record(rsaCertificate(c.usage)), keyId, {});
    EXPECT_EQ(read(key, CKA_VERIFY), boolBytes(c.verify));
    EXPECT_EQ(read(key, CKA_VERIFY_RECOVER), boolBytes(c.verify));
    EXPECT_EQ(read(key, CKA_ENCRYPT), boolBytes(c.encrypt));
    EXPECT_EQ(read(key, CKA_WRAP), boolBytes(c.wrap));
    EXPECT_EQ(read(key, CKA_DERIVE), boolBytes(c.derive));
    EXPECT_EQ(key.canVerify(), c.verify);
    EXPECT_EQ(key.canEncrypt(), c.encrypt);
    // Holds for every row, also with digitalSignature set: that bit gives a public key
    // verification, not signing.
    EXPECT_FALSE(key.canSign());
    EXPECT_FALSE(key.canDecrypt());
}

// The four signature bits, digitalSignature, nonRepudiation, keyCertSign and cRLSign, all lead to
// verify. keyEncipherment gives wrap without encrypt, and dataEncipherment gives encrypt without
// wrap, so the two must not be merged.
INSTANTIATE_TEST_SUITE_P(
    Usage, PublicKeyUsage,
    testing::Values(UsageCase{"nonRepudiation", {.nonRepudiation = true}, true, false, false, false},
                    UsageCase{"signatureAndKeyEncipherment",
                              {.digitalSignature = true, .keyEncipherment = true},
                              true,
                              false,
                              true,
                              false},
                    UsageCase{"keyAgreement", {.keyAgreement = true}, false, false, false, true},
                    UsageCase{"dataEncipherment", {.dataEncipherment = true}, false, true, false, false},
                    UsageCase{"keyCertSign", {.keyCertSign = true}, true, false, false, false},
                    UsageCase{"cRLSign", {.cRLSign = true}, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PublicKey, WithoutKeyUsageNoObjectIsBuilt) {
    auto certificate = rsaCertificate();
    // Clears only the key usage; the other extensions stay. A missing usage is an error in the
    // constructor and is not read as "everything allowed".
    certificate.tbsCertificate.extensions->keyUsage.reset();
    EXPECT_THROW(FineidRsaPublicKeyObject(objectId, record(certificate), keyId, {}), InternalException);
}

// Each constructor expects its own alternative of the public key variant. The mismatch surfaces as
// the variant's own exception while the object is being built, so no half-filled object comes into
// being.
TEST(PublicKey, CertificateOfTheOtherKeyTypeIsRefused) {
    EXPECT_THROW(FineidRsaPublicKeyObject(
                     objectId, record(ecCertificate("secp256r1", {1, 2, 840, 10045, 3, 1, 7})), keyId, {}),
                 std::bad_variant_access);
    EXPECT_THROW(FineidEcPublicKeyObject(objectId, record(rsaCertificate()), keyId, {}),
                 std::bad_variant_access);
}

// botanName and arcs have to describe the same curve, once as the library's name and once as the
// object identifier. bits is the size expected from keySizeBits, which is double the curve's.
struct CurveCase {
    const char* name;
    const char* botanName;
    std::vector<std::uint64_t> arcs;
    CK_ULONG bits;
};

class EcCurveSize : public testing::TestWithParam<CurveCase> {};

TEST_P(EcCurveSize, KeySizeIsTwiceTheCurveAndTheKeyIsMade) {
    const auto& c = GetParam();
    const auto certificate = ecCertificate(c.botanName, c.arcs);
    const FineidEcPublicKeyObject key(objectId, record(certificate), keyId, {});
    // For P-256 this is 512, the two 32-byte coordinates of a point, and not the customary 256.
    EXPECT_EQ(key.keySizeBits(), c.bits);
    EXPECT_EQ(read(key, CKA_KEY_TYPE), ulongBytes(CKK_EC));
    // The named curve's DER, and the point as a DER OCTET STRING.
    EXPECT_EQ(read(key, CKA_EC_PARAMS),
              *certificate.tbsCertificate.subjectPublicKeyInfo.algorithm.parameters);
    const auto& point = std::get<Bytes>(certificate.tbsCertificate.subjectPublicKeyInfo.publicKey);
    // This 0x04 is the OCTET STRING tag; the point brings its own 0x04 as the mark of the
    // uncompressed form. One length byte is enough up to 127: the P-384 point has 1 + 2 * 48 = 97
    // bytes. A P-521 point, with 133, would need the long form here.
    Bytes octetString{0x04, static_cast<std::uint8_t>(point.size())};
    octetString.insert(octetString.end(), point.begin(), point.end());
    EXPECT_EQ(read(key, CKA_EC_POINT), octetString);
    EXPECT_EQ(readRv(key, CKA_MODULUS), CKR_ATTRIBUTE_TYPE_INVALID);
    const auto made = key.makePublicKey();
    const auto* ecdsa = dynamic_cast<const Botan::ECDSA_PublicKey*>(made.get());
    ASSERT_NE(ecdsa, nullptr);
    // The library's point has to be encoded uncompressed to match the certificate's bytes; the
    // compressed form carries only one coordinate.
    const auto encoded = ecdsa->public_point().encode(Botan::PointGFp::UNCOMPRESSED);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), point);
}

INSTANTIATE_TEST_SUITE_P(Curves, EcCurveSize,
                         testing::Values(CurveCase{"p192", "secp192r1", {1, 2, 840, 10045, 3, 1, 1}, 384},
                                         CurveCase{"p256", "secp256r1", {1, 2, 840, 10045, 3, 1, 7}, 512},
                                         CurveCase{"p384", "secp384r1", {1, 3, 132, 0, 34}, 768}),
                         [](const auto& info) { return std::string(info.param.name); });

// Building the object succeeds in both cases. The curve is looked up only when the size is asked
// for, so that is where the error appears.
TEST(PublicEcKey, CurveOutsideTheTableOrMissingParametersFail) {
    auto certificate = ecCertificate("secp521r1", {1, 3, 132, 0, 35});
    const FineidEcPublicKeyObject other(objectId, record(certificate), keyId, {});
    EXPECT_THROW((void)other.keySizeBits(), InternalException);
    certificate.tbsCertificate.subjectPublicKeyInfo.algorithm.parameters.reset();
    const FineidEcPublicKeyObject none(objectId, record(certificate), keyId, {});
    EXPECT_THROW((void)none.keySizeBits(), InternalException);
    // A different exception from the size query: here the missing parameters are read through the
    // checked access of std::optional. An unchecked dereference would be undefined behaviour.
    EXPECT_THROW((void)none.makePublicKey(), std::bad_optional_access);
}

} // namespace publickey_test
