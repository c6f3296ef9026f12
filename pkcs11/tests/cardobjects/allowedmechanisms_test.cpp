// CKA_ALLOWED_MECHANISMS of the card's keys: of the token's algorithms, in the token's order, those
// that the key's operations take (C_SignInit and C_DecryptInit for a private key, C_VerifyInit
// and C_EncryptInit for a public key).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "pkcs11objects/objects/fineidecprivatekeyobject.h"
#include "pkcs11objects/objects/fineidecpublickeyobject.h"
#include "pkcs11objects/objects/fineidrsaprivatekeyobject.h"
#include "pkcs11objects/objects/fineidrsapublickeyobject.h"

namespace allowedmechanisms_test {

using namespace fixtures;

// Shared by the private key records and the public key objects in this test.
const Bytes keyId{0x45, 0x01};

// What a card's TokenInfo may list, by reference: signature mechanisms of both key types, one the
// module does not sign with (SHA-384), RSA ciphers, key agreement and key-pair generation.
MechanismsByReference tokenMechanisms() {
    // CKM_SHA512_RSA_PKCS has the last reference, after the RSA ciphers. An answer that grouped
    // signing mechanisms before ciphers would therefore differ from the token's order, and the
    // rsaSigningAndDecrypting case would notice.
    return {{{0x09}, CKM_RSA_PKCS_KEY_PAIR_GEN}, {{0x01}, CKM_RSA_PKCS},       {{0x02}, CKM_SHA256_RSA_PKCS},
            {{0x03}, CKM_SHA384_RSA_PKCS},       {{0x04}, CKM_ECDSA},          {{0x05}, CKM_ECDSA_SHA256},
            {{0x06}, CKM_ECDH1_DERIVE},          {{0x07}, CKM_RSA_PKCS_OAEP},  {{0x08}, CKM_RSA_X_509},
            {{0x0A}, CKM_EC_KEY_PAIR_GEN},       {{0x0B}, CKM_SHA512_RSA_PKCS}};
}

// Built on the first call and then reused by the EC cases. The numbers are the object identifier
// of the curve, 1.2.840.10045.3.1.7.
const Certificate& ecCertificateP256() {
    static const Certificate certificate = ecCertificate("secp256r1", {1, 2, 840, 10045, 3, 1, 7});
    return certificate;
}

// The usage goes into the key record, and the certificate is the same whatever the usage is.
// Compare publicKey, where the usage comes from the certificate.
std::shared_ptr<objects::Object> privateKey(bool ec, KeyUsageFlags usage) {
    if (ec) {
        return std::make_shared<objects::FineidEcPrivateKeyObject>(
            ByteVector{'P', 'r', 'K', ' '}, keyRecord<PrivateEcKeyRecord>(keyId, usage),
            record(ecCertificateP256()), pinRecord(), tokenMechanisms());
    }
    return std::make_shared<objects::FineidRsaPrivateKeyObject>(
        ByteVector{'P', 'r', 'K', ' '}, keyRecord<PrivateRsaKeyRecord>(keyId, usage),
        record(rsaCertificate()), pinRecord(), tokenMechanisms());
}

// A public key has no record of its own here, so its usage is set in the keyUsage extension of the
// certificate.
std::shared_ptr<objects::Object> publicKey(bool ec, KeyUsage usage) {
    if (ec) {
        // Taken by value because ecCertificateP256 returns a const reference to an object that
        // other cases share.
        Certificate certificate = ecCertificateP256();
        certificate.tbsCertificate.extensions->keyUsage = usage;
        return std::make_shared<objects::FineidEcPublicKeyObject>(
            ByteVector{'P', 'u', 'K', ' '}, record(certificate), keyId, tokenMechanisms());
    }
    return std::make_shared<objects::FineidRsaPublicKeyObject>(
        ByteVector{'P', 'u', 'K', ' '}, record(rsaCertificate(usage)), keyId, tokenMechanisms());
}

struct AllowedCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can't capture anything. The key object
    // is built when the test runs, not when the table is.
    std::shared_ptr<objects::Object> (*make)();
    // Order matters: the test compares the bytes of the whole list, so write the mechanisms in the
    // order of tokenMechanisms.
    std::vector<CK_ULONG> allowed;
};

// gtest finds this by argument-dependent lookup and prints the case name instead of the raw bytes
// of the struct.
void PrintTo(const AllowedCase& c, std::ostream* out) {
    *out << c.name;
}

class AllowedMechanisms : public testing::TestWithParam<AllowedCase> {};

TEST_P(AllowedMechanisms, AreThoseTheKeysOperationsTake) {
    const auto& c = GetParam();
    // The attribute's value is an array of CK_ULONG, so the expected bytes are the encoded
    // mechanisms one after another. An empty list expects an empty value.
    ByteVector expected;
    for (const CK_ULONG mechanism : c.allowed) {
        const auto bytes = ulongBytes(mechanism);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(read(*c.make(), CKA_ALLOWED_MECHANISMS), expected);
}

// CKM_RSA_PKCS serves both signing and decryption but is listed once when a key does both.
// CKM_SHA384_RSA_PKCS is on the token yet expected nowhere, since the module doesn't sign with it.
// The ecDecrypting and ecAgreeing cases are empty although the token offers CKM_ECDH1_DERIVE,
// because derivation isn't among the operations that count; the same goes for unwrapping with an
// RSA key.
INSTANTIATE_TEST_SUITE_P(
    Keys, AllowedMechanisms,
    testing::Values(
        AllowedCase{"rsaSigning",
                    [] { return privateKey(false, {.nonRepudiation = true}); },
                    {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_SHA512_RSA_PKCS}},
        AllowedCase{"rsaDecrypting",
                    [] { return privateKey(false, {.decrypt = true}); },
                    {CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP, CKM_RSA_X_509}},
        AllowedCase{
            "rsaSigningAndDecrypting",
            [] { return privateKey(false, {.decrypt = true, .sign = true}); },
            {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_RSA_PKCS_OAEP, CKM_RSA_X_509, CKM_SHA512_RSA_PKCS}},
        AllowedCase{"rsaNeitherSigningNorDecrypting", [] { return privateKey(false, {.unwrap = true}); }, {}},
        AllowedCase{
            "ecSigning", [] { return privateKey(true, {.sign = true}); }, {CKM_ECDSA, CKM_ECDSA_SHA256}},
        AllowedCase{"ecDecrypting", [] { return privateKey(true, {.decrypt = true, .derive = true}); }, {}},
        AllowedCase{"rsaVerifying",
                    [] { return publicKey(false, {.nonRepudiation = true}); },
                    {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_SHA512_RSA_PKCS}},
        AllowedCase{"rsaEncrypting",
                    [] { return publicKey(false, {.dataEncipherment = true}); },
                    {CKM_RSA_PKCS, CKM_RSA_PKCS_OAEP, CKM_RSA_X_509}},
        AllowedCase{"ecVerifying",
                    [] { return publicKey(true, {.digitalSignature = true}); },
                    {CKM_ECDSA, CKM_ECDSA_SHA256}},
        AllowedCase{"ecAgreeing", [] { return publicKey(true, {.keyAgreement = true}); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace allowedmechanisms_test
