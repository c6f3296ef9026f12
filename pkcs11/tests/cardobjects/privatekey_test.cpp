// The card's private key objects: every attribute value, the first-match rule for repeated types,
// the sensitive rule, read-only writes and the PKCS #15 accessors.

#include <variant>

#include <gtest/gtest.h>

#include "core/internalexception.h"
#include "fixtures.h"
#include "pkcs11objects/objects/fineidecprivatekeyobject.h"
#include "pkcs11objects/objects/fineidrsaprivatekeyobject.h"

namespace privatekey_test {

using namespace fixtures;
using objects::FineidEcPrivateKeyObject;
using objects::FineidRsaPrivateKeyObject;

// The bytes CKA_ID and CKA_UNIQUE_ID are compared with; the object identifier puts "PrK " in front
// of them.
const Bytes keyId{0x45, 0x01};
const ByteVector objectId{'P', 'r', 'K', ' ', 0x45, 0x01};

MechanismsByReference tokenMechanisms() {
    // Inserted out of order: the key lists them by reference.
    return {{{0x12}, CKM_SHA256_RSA_PKCS}, {{0x02}, CKM_RSA_PKCS}, {{0x02, 0x01}, CKM_RSA_PKCS_PSS}};
}

// Builds a key with the fixture's certificate and PIN, so tests vary the record and the mechanisms
// alone. Without the second argument the token offers no mechanisms.
FineidRsaPrivateKeyObject rsaKeyWith(const PrivateRsaKeyRecord& entry,
                                     const MechanismsByReference& mechanisms = {}) {
    return FineidRsaPrivateKeyObject(objectId, entry, record(rsaCertificate()), pinRecord(), mechanisms);
}

PrivateRsaKeyRecord signingKey() {
    return keyRecord<PrivateRsaKeyRecord>(keyId, {.sign = true});
}

TEST(PrivateRsaKey, FixedAndStoredValues) {
    auto entry = signingKey();
    // Only the start date is set, so one object shows both a stored date and a missing one.
    entry.classAttributes.startDate = date(2026, 3, 4);
    const auto key = rsaKeyWith(entry, tokenMechanisms());
    const auto certificate = rsaCertificate();

    EXPECT_EQ(key.objectClass(), CKO_PRIVATE_KEY);
    EXPECT_EQ(read(key, CKA_CLASS), ulongBytes(CKO_PRIVATE_KEY));
    // Matching is a path of its own in the object, the one an application's search template takes,
    // and has to agree with what reading returns.
    EXPECT_TRUE(matches(key, CKA_CLASS, ulongBytes(CKO_PRIVATE_KEY)));
    EXPECT_EQ(read(key, CKA_KEY_TYPE), ulongBytes(CKK_RSA));
    EXPECT_EQ(read(key, CKA_ID), keyId);
    EXPECT_EQ(read(key, CKA_UNIQUE_ID), keyId);
    EXPECT_EQ(read(key, CKA_LABEL), (ByteVector{'K', 'e', 'y', ' ', 'l', 'a', 'b', 'e', 'l'}));
    EXPECT_EQ(read(key, CKA_START_DATE), dateBytes("20260304"));
    EXPECT_TRUE(read(key, CKA_END_DATE).empty());
    // A missing date is an empty value, and an empty template value matches it.
    EXPECT_TRUE(matches(key, CKA_END_DATE, {}));
    EXPECT_EQ(read(key, CKA_TOKEN), boolBytes(true));
    EXPECT_EQ(read(key, CKA_PRIVATE), boolBytes(true));
    for (const auto type :
         {CKA_MODIFIABLE, CKA_COPYABLE, CKA_DESTROYABLE, CKA_ENCRYPT, CKA_WRAP, CKA_WRAP_WITH_TRUSTED}) {
        EXPECT_EQ(read(key, type), boolBytes(false)) << type;
    }
    EXPECT_EQ(read(key, CKA_KEY_GEN_MECHANISM), ulongBytes(CK_UNAVAILABLE_INFORMATION));
    // By reference; PSS is none the key signs with.
    ByteVector mechanisms = ulongBytes(CKM_RSA_PKCS);
    // The value is an array of CK_MECHANISM_TYPE laid end to end. By reference the order is 02, 02
    // 01, 12, as a shorter reference sorts before a longer one that begins with it. With PSS left
    // out, CKM_RSA_PKCS is followed by CKM_SHA256_RSA_PKCS.
    const auto sha256 = ulongBytes(CKM_SHA256_RSA_PKCS);
    mechanisms.insert(mechanisms.end(), sha256.begin(), sha256.end());
    EXPECT_EQ(read(key, CKA_ALLOWED_MECHANISMS), mechanisms);
    EXPECT_EQ(read(key, CKA_SUBJECT), certificate.tbsCertificate.subject);
    EXPECT_EQ(read(key, CKA_PUBLIC_KEY_INFO), certificate.tbsCertificate.subjectPublicKeyInfoDer);
    const auto& rsa = std::get<SubjectPublicKey>(certificate.tbsCertificate.subjectPublicKeyInfo.publicKey);
    // A big integer without its leading zero octet.
    EXPECT_EQ(read(key, CKA_MODULUS),
              Bytes(rsa.modulus.begin() + (rsa.modulus.front() == 0 ? 1 : 0), rsa.modulus.end()));
    // The exponent's top bit is clear, so its INTEGER has no leading zero and can be compared as
    // it stands.
    EXPECT_EQ(read(key, CKA_PUBLIC_EXPONENT), rsa.publicExponent);
    EXPECT_TRUE(read(key, CKA_UNWRAP_TEMPLATE).empty());
    EXPECT_TRUE(read(key, CKA_DERIVE_TEMPLATE).empty());
}

// The certificate's modulus INTEGER has a leading zero octet; CKA_MODULUS does not.
TEST(PrivateRsaKey, ModulusWithoutLeadingZeroGivesTheBitLength) {
    const auto key = rsaKeyWith(signingKey());
    // The fixture's modulus has 257 octets with its leading zero. 256 octets times 8 are the 2048
    // bits expected below; a kept zero would give 2056. The assertion comes first because front()
    // needs a value that is not empty.
    ASSERT_EQ(read(key, CKA_MODULUS).size(), 256u);
    EXPECT_NE(read(key, CKA_MODULUS).front(), 0);
    EXPECT_EQ(key.keySizeBits(), 2048u);
}

// The usage flags from the card's record, and the capabilities expected from them in the order in
// which the table lists them.
struct UsageCase {
    const char* name;
    KeyUsageFlags usage;
    bool sign, decrypt, unwrap, verify, derive, signRecover;
};

class PrivateKeyUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(PrivateKeyUsage, CapabilitiesFollowTheUsageFlags) {
    const auto& c = GetParam();
    const auto key = rsaKeyWith(keyRecord<PrivateRsaKeyRecord>(keyId, c.usage));
    EXPECT_EQ(read(key, CKA_SIGN), boolBytes(c.sign));
    EXPECT_EQ(read(key, CKA_DECRYPT), boolBytes(c.decrypt));
    EXPECT_EQ(read(key, CKA_UNWRAP), boolBytes(c.unwrap));
    EXPECT_EQ(read(key, CKA_VERIFY), boolBytes(c.verify));
    EXPECT_EQ(read(key, CKA_DERIVE), boolBytes(c.derive));
    EXPECT_EQ(read(key, CKA_SIGN_RECOVER), boolBytes(c.signRecover));
    // A private key never encrypts or wraps, whatever the card says.
    EXPECT_EQ(read(key, CKA_ENCRYPT), boolBytes(false));
    EXPECT_EQ(read(key, CKA_WRAP), boolBytes(false));
    // The accessors are what other code asks instead of reading attributes, so each must give the
    // same answer as its attribute.
    EXPECT_EQ(key.canSign(), c.sign);
    EXPECT_EQ(key.canDecrypt(), c.decrypt);
    EXPECT_EQ(key.canVerify(), c.verify);
    EXPECT_FALSE(key.canEncrypt());
}

// nonRepudiation is enough for signing without the sign flag. The encryptWrap row expects nothing
// at all, as its two flags are ignored for a private key, and signRecover does not bring ordinary
// signing with it.
INSTANTIATE_TEST_SUITE_P(
    Usage, PrivateKeyUsage,
    testing::Values(
        UsageCase{"sign", {.sign = true}, true, false, false, false, false, false},
        UsageCase{"nonRepudiationOnly", {.nonRepudiation = true}, true, false, false, false, false, false},
        UsageCase{"decryptUnwrap", {.decrypt = true, .unwrap = true}, false, true, true, false, false, false},
        UsageCase{"encryptWrap", {.encrypt = true, .wrap = true}, false, false, false, false, false, false},
        UsageCase{"verifyDerive", {.verify = true, .derive = true}, false, false, false, true, true, false},
        UsageCase{"signRecover", {.signRecover = true}, false, false, false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateRsaKey, AccessFlagsAndLocal) {
    // The key record's flags are sensitive, always sensitive, not extractable and never
    // extractable, and all four are passed on unchanged.
    const auto key = rsaKeyWith(signingKey());
    EXPECT_EQ(read(key, CKA_SENSITIVE), boolBytes(true));
    EXPECT_EQ(read(key, CKA_ALWAYS_SENSITIVE), boolBytes(true));
    EXPECT_EQ(read(key, CKA_EXTRACTABLE), boolBytes(false));
    EXPECT_EQ(read(key, CKA_NEVER_EXTRACTABLE), boolBytes(true));
    // The card's local flag is not taken over.
    EXPECT_EQ(read(key, CKA_LOCAL), boolBytes(false));
}

// The record's optional userConsent value, and whether each use of the key then needs a login of
// its own.
struct ConsentCase {
    const char* name;
    std::optional<Bytes> userConsent;
    bool always;
};

class AlwaysAuthenticate : public testing::TestWithParam<ConsentCase> {};

// The attribute and the accessor are checked side by side, as both must follow the same rule.
TEST_P(AlwaysAuthenticate, OnlyTheSingleByteOneCounts) {
    auto entry = signingKey();
    entry.commonObjectAttributes.userConsent = GetParam().userConsent;
    const auto key = rsaKeyWith(entry);
    EXPECT_EQ(read(key, CKA_ALWAYS_AUTHENTICATE), boolBytes(GetParam().always));
    EXPECT_EQ(key.alwaysAuthenticate(), GetParam().always);
}

// The comparison is by bytes, not by number: 00 01 has the value one but is two bytes long, so it
// does not count. An absent value means no.
INSTANTIATE_TEST_SUITE_P(UserConsent, AlwaysAuthenticate,
                         testing::Values(ConsentCase{"one", Bytes{0x01}, true},
                                         ConsentCase{"two", Bytes{0x02}, false},
                                         ConsentCase{"absent", std::nullopt, false},
                                         ConsentCase{"twoBytes", Bytes{0x00, 0x01}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateRsaKey, TrailingSequenceOrNoTokenAlgorithmsLeaveNoMechanisms) {
    auto entry = signingKey();
    // Creates an empty sequence. Its mere presence empties the mechanism list, although the token
    // offers the same mechanisms as before.
    entry.classAttributes.trailingSequence.emplace();
    EXPECT_TRUE(read(rsaKeyWith(entry, tokenMechanisms()), CKA_ALLOWED_MECHANISMS).empty());
    // The other cause on its own: the record has no trailing sequence, but the token names no
    // mechanisms.
    EXPECT_TRUE(read(rsaKeyWith(signingKey(), {}), CKA_ALLOWED_MECHANISMS).empty());
}

// A pair of access flags, and the return value expected when the private exponent is read.
struct SensitiveCase {
    const char* name;
    bool sensitive;
    bool extractable;
    CK_RV expected;
};

class PrivateExponent : public testing::TestWithParam<SensitiveCase> {};

TEST_P(PrivateExponent, IsRefusedWhileSensitiveOrNotExtractable) {
    const auto& c = GetParam();
    auto entry = signingKey();
    // The flags are an optional, filled by keyRecord, so they can be changed through the arrow
    // here.
    entry.classAttributes.accessFlags->sensitive = c.sensitive;
    entry.classAttributes.accessFlags->extractable = c.extractable;
    const auto key = rsaKeyWith(entry);
    EXPECT_EQ(readRv(key, CKA_PRIVATE_EXPONENT), c.expected);
    // Even when the flags allow it the value is empty. The object knows the attribute but has no
    // exponent to give.
    if (c.expected == CKR_OK) {
        EXPECT_TRUE(read(key, CKA_PRIVATE_EXPONENT).empty());
        EXPECT_TRUE(matches(key, CKA_PRIVATE_EXPONENT, {}));
    } else {
        try {
            // A comparison has to be refused like a read. If it returned true or false instead, an
            // application could learn about the value by trying templates.
            matches(key, CKA_PRIVATE_EXPONENT, {});
            ADD_FAILURE() << "comparison not refused";
        } catch (const PkcsException& e) {
            EXPECT_EQ(e.rv(), c.expected);
        }
    }
    // The other private parts are no attributes of the key at all.
    EXPECT_EQ(readRv(key, CKA_PRIME_1), CKR_ATTRIBUTE_TYPE_INVALID);
    // An unknown type is answered differently on the two paths: reading throws, while matching
    // reports no match, so that a search simply passes over the object.
    EXPECT_EQ(readRv(key, CKA_COEFFICIENT), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_FALSE(matches(key, CKA_PRIME_2, {}));
}

// Reading is allowed in one of the four combinations, not sensitive and extractable. Either flag
// alone is enough for the refusal.
INSTANTIATE_TEST_SUITE_P(AccessFlags, PrivateExponent,
                         testing::Values(SensitiveCase{"open", false, true, CKR_OK},
                                         SensitiveCase{"sensitive", true, true, CKR_ATTRIBUTE_SENSITIVE},
                                         SensitiveCase{"notExtractable", false, false,
                                                       CKR_ATTRIBUTE_SENSITIVE},
                                         SensitiveCase{"both", true, false, CKR_ATTRIBUTE_SENSITIVE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateRsaKey, UnknownTypeIsTypeInvalidWithItsNumber) {
    const auto key = rsaKeyWith(signingKey());
    try {
        // CKA_VALUE has the number 0x11 in PKCS #11, and the message gives the type in
        // hexadecimal.
        read(key, CKA_VALUE);
        FAIL() << "no exception";
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_ATTRIBUTE_TYPE_INVALID);
        EXPECT_NE(std::string(e.what()).find("Attribute: 0x11"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(matches(key, CKA_VALUE, {}));
    EXPECT_FALSE(matches(key, CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509)));
}

TEST(PrivateRsaKey, EveryWriteIsRefusedAndChangesNothing) {
    // Not const like the keys in the other tests, since setAttribute needs an object it may
    // change.
    auto key = rsaKeyWith(signingKey());
    // Turns the outcome into a return value, as readRv does for reads.
    const auto write = [&key](CK_ATTRIBUTE_TYPE type, const ByteVector& value) {
        try {
            key.setAttribute(*makeProvidedAttribute(type, value));
            return CKR_OK;
        } catch (const PkcsException& e) {
            return e.rv();
        }
    };
    // Which refusal comes depends on the type: an attribute the key has is read-only, one it does
    // not have is an invalid type. The checks after the writes show that the values are still the
    // old ones, the label with the nine characters of "Key label".
    EXPECT_EQ(write(CKA_LABEL, {'x'}), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(write(CKA_CLASS, ulongBytes(CKO_DATA)), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(write(CKA_VALUE, {1}), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(read(key, CKA_LABEL).size(), 9u);
    EXPECT_EQ(read(key, CKA_CLASS), ulongBytes(CKO_PRIVATE_KEY));
}

// The accessors return the record's own fields, not attribute values. The key reference and the
// auth id come from keyRecord, the password reference 11 from the PIN record that rsaKeyWith
// passes.
TEST(PrivateRsaKey, RecordsAreHandedBack) {
    const auto entry = signingKey();
    const auto key = rsaKeyWith(entry);
    EXPECT_EQ(key.commonKeyAttributes().keyReference, Bytes{0x01});
    EXPECT_EQ(key.commonObjectAttributes().authId, Bytes{0x01});
    EXPECT_EQ(key.authObject().typeAttributes.pwdReference, Bytes{0x11});
    EXPECT_NO_THROW((void)key.privateRsaKeyAttributes());
}

TEST(PrivateKey, NoAccessFlagsBuildsNoObject) {
    auto entry = signingKey();
    // The flags are optional in the record. Without them the sensitive and extractable answers
    // have no source, so the constructor throws instead of assuming values.
    entry.classAttributes.accessFlags.reset();
    try {
        rsaKeyWith(entry);
        FAIL() << "no exception";
    } catch (const InternalException& e) {
        EXPECT_NE(std::string(e.what()).find("No access flags"), std::string::npos);
    }
}

// The public key in a certificate is a variant: modulus and exponent for RSA, the bare point for
// EC. Each key class takes out its own alternative with std::get, so the wrong kind of certificate
// ends the construction with std::bad_variant_access.
TEST(PrivateKey, CertificateOfTheOtherKeyTypeIsRefused) {
    const auto ec = record(ecCertificate("secp256r1", {1, 2, 840, 10045, 3, 1, 7}));
    EXPECT_THROW(FineidRsaPrivateKeyObject(objectId, signingKey(), ec, pinRecord(), {}),
                 std::bad_variant_access);
    // The EC record is wrapped in a PrivateKeyChoice before it is passed on. Record and class
    // agree here, so the certificate is the one part that does not fit.
    const PrivateKeyChoice ecEntry = keyRecord<PrivateEcKeyRecord>(keyId, {.sign = true});
    EXPECT_THROW(FineidEcPrivateKeyObject(objectId, ecEntry, record(rsaCertificate()), pinRecord(), {}),
                 std::bad_variant_access);
}

TEST(PrivateEcKey, PointParametersAndSize) {
    const auto certificate = ecCertificate("secp384r1", {1, 3, 132, 0, 34});
    const PrivateKeyChoice entry = keyRecord<PrivateEcKeyRecord>(keyId, {.sign = true});
    const FineidEcPrivateKeyObject key(objectId, entry, record(certificate), pinRecord(), {});
    EXPECT_EQ(read(key, CKA_KEY_TYPE), ulongBytes(CKK_EC));
    EXPECT_EQ(key.objectClass(), CKO_PRIVATE_KEY);
    // The named curve's DER, and the point as a DER OCTET STRING.
    EXPECT_EQ(read(key, CKA_EC_PARAMS),
              *certificate.tbsCertificate.subjectPublicKeyInfo.algorithm.parameters);
    // 06 is the DER tag of an object identifier, so the parameters name the curve and do not spell
    // out its numbers.
    EXPECT_EQ(read(key, CKA_EC_PARAMS).front(), 0x06);
    const auto& point = std::get<Bytes>(certificate.tbsCertificate.subjectPublicKeyInfo.publicKey);
    // The certificate holds the bare point, so the header is added here. On secp384r1 the point
    // has 97 bytes, giving 04 61 in front. One length byte is enough up to 127; the 133 bytes of a
    // P-521 point would need the longer form.
    Bytes octetString{0x04, static_cast<std::uint8_t>(point.size())};
    octetString.insert(octetString.end(), point.begin(), point.end());
    EXPECT_EQ(read(key, CKA_EC_POINT), octetString);
    EXPECT_EQ(key.keySizeBits(), 3072u);
    EXPECT_EQ(readRv(key, CKA_MODULUS), CKR_ATTRIBUTE_TYPE_INVALID);
    // An EC key does not have this attribute at all, so the answer is an invalid type and not the
    // sensitive refusal that an RSA key gives.
    EXPECT_EQ(readRv(key, CKA_PRIVATE_EXPONENT), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_NO_THROW((void)key.privateEcKeyAttributes());
}

} // namespace privatekey_test
