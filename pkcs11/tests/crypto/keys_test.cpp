// Operation states built from the card's key objects: key functions, key references, the PIN of
// a key and the login shortcut, and the public keys of verification and encryption.

#include <gtest/gtest.h>

#include <botan/pubkey.h>

#include "cardobjects/fixtures.h"
#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "pkcs11encryption/encryptionkeys.h"
#include "pkcs11objects/objects/fineidrsaprivatekeyobject.h"
#include "pkcs11objects/objects/fineidrsapublickeyobject.h"
#include "pkcs11signing/signingkeys.h"
#include "testkeys.h"

namespace keys_test {

using namespace fixtures;
using objects::FineidRsaPrivateKeyObject;
using objects::FineidRsaPublicKeyObject;

// Builds private and public key objects from card-record fixtures and turns them into sign,
// verify, decrypt and encrypt states. The tests look at what is settled at that moment: whether
// the usage allows the function, whether the mechanism suits the key, which key reference and PIN
// the state carries, and whether an existing login counts. The key objects share this id and the
// fixture certificate, whose private key, rsaKey, opens the ciphertext and makes the signature in
// the last two tests.
const Bytes keyId{0x45, 0x01};

// The defaults give a PIN that is not local and the one-byte reference 0x01; a test names just
// what it depends on.
FineidRsaPrivateKeyObject privateKey(KeyUsageFlags usage, bool localPin = false,
                                     Bytes keyReference = {0x01}) {
    auto entry = keyRecord<PrivateRsaKeyRecord>(keyId, usage);
    // Replaces the fixture's reference; an empty vector makes a key without one, the failing case
    // of the decipher tests.
    entry.classAttributes.keyReference = std::move(keyReference);
    auto pin = pinRecord();
    pin.typeAttributes.pwdFlags.local = localPin;
    return FineidRsaPrivateKeyObject({'P', 'r', 'K', ' ', 0x45, 0x01}, entry, record(rsaCertificate()), pin,
                                     {});
}

// The usage is written into the certificate and not handed to the object, so the permitted
// functions must be read from there. For the private key the usage comes from the key record
// instead.
FineidRsaPublicKeyObject publicKey(KeyUsage usage) {
    return FineidRsaPublicKeyObject({'P', 'u', 'K', ' ', 0x45, 0x01}, record(rsaCertificate(usage)), keyId,
                                    {});
}

std::shared_ptr<TokenState> tokenIn(bool userLoggedIn) {
    auto token = std::make_shared<TokenState>();
    if (userLoggedIn) {
        // The login takes effect when commit goes out of scope, so this block has to close before
        // the token is handed out.
        auto commit = token->enterUserOnScopeSuccess(AuthenticationParameters(0x11, false, {}));
    }
    return token;
}

CK_RV rvOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PkcsException& e) {
        return e.rv();
    } catch (const InternalException&) {
        // Needed for errors that are not PKCS#11 codes of their own; without it they would escape
        // and abort the test.
        return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

// The login uses PIN reference 0x11, which is also the reference of the key's own PIN, as the next
// test shows.
TEST(SigningKeys, LoginShortcutOnlyWhileTheUserIsLoggedIn) {
    const auto key = privateKey({.sign = true});
    EXPECT_TRUE(makeSignState(key, CKM_SHA256_RSA_PKCS, tokenIn(true)).authenticated());
    EXPECT_FALSE(makeSignState(key, CKM_SHA256_RSA_PKCS, tokenIn(false)).authenticated());
}

TEST(SigningKeys, StateCarriesTheKeyAndItsPin) {
    const auto key = privateKey({.sign = true}, true, {0x03});
    const auto state = makeSignState(key, CKM_SHA256_RSA_PKCS, nullptr);
    EXPECT_EQ(state.mechanism(), CKM_SHA256_RSA_PKCS);
    // The signing reference stays 0x03 although the PIN is local; the local mark is added just for
    // deciphering.
    EXPECT_EQ(state.keyReference(), (Bytes{0x03}));
    EXPECT_EQ(state.keySizeBits(), key.keySizeBits());
    EXPECT_EQ(state.authentication().reference, 0x11);
    EXPECT_TRUE(state.authentication().local);
}

// The usages are crossed: a key that may only decrypt is asked to sign, and one that may only sign
// is asked to decrypt.
TEST(SigningKeys, KeyFunctionsArePermittedByUsage) {
    EXPECT_EQ(rvOf([] { makeSignState(privateKey({.decrypt = true}), CKM_SHA256_RSA_PKCS, nullptr); }),
              CKR_KEY_FUNCTION_NOT_PERMITTED);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(rvOf([&] { makeDecryptState(privateKey({.sign = true}), mechanism, nullptr, nullptr); }),
              CKR_KEY_FUNCTION_NOT_PERMITTED);
}

// A mechanism the module does not sign with, or one of the other key type, is refused when the
// operation starts.
TEST(SigningKeys, MechanismIsCheckedAgainstTheKeyAtInit) {
    const auto key = privateKey({.sign = true});
    const auto verifier = publicKey({.digitalSignature = true});
    // One table serves signing and verification, so both must refuse alike. An ECDSA mechanism is
    // known but belongs to the other key type, hence CKR_KEY_TYPE_INCONSISTENT; CKM_RSA_X_509 and
    // PSS are RSA mechanisms but not offered here, hence CKR_MECHANISM_INVALID.
    const struct {
        CK_MECHANISM_TYPE mechanism;
        CK_RV rv;
    } cases[] = {
        {CKM_SHA256_RSA_PKCS, CKR_OK},
        {CKM_RSA_PKCS, CKR_OK},
        {CKM_SHA512_RSA_PKCS, CKR_OK},
        {CKM_ECDSA, CKR_KEY_TYPE_INCONSISTENT},
        {CKM_ECDSA_SHA256, CKR_KEY_TYPE_INCONSISTENT},
        {CKM_RSA_X_509, CKR_MECHANISM_INVALID},
        {CKM_SHA256_RSA_PKCS_PSS, CKR_MECHANISM_INVALID},
        {CKM_VENDOR_DEFINED + 1, CKR_MECHANISM_INVALID},
    };
    for (const auto& c : cases) {
        // The mechanism is printed because a failure inside the loop would not show which row it
        // came from.
        EXPECT_EQ(rvOf([&] { makeSignState(key, c.mechanism, nullptr); }), c.rv) << std::hex << c.mechanism;
        EXPECT_EQ(rvOf([&] { makeVerifyState(verifier, c.mechanism); }), c.rv) << std::hex << c.mechanism;
    }
}

// A local PIN sets the top bit of the last reference byte and leaves the bytes before it: 0x01
// becomes 0x81, so 00 01 turns into 00 81. An empty reference has no last byte to mark and ends in
// CKR_GENERAL_ERROR.
TEST(DecryptionKeys, ReferenceMarksALocalPin) {
    EXPECT_EQ(decipherKeyReference(privateKey({.decrypt = true}, false, {0x01})), (Bytes{0x01}));
    EXPECT_EQ(decipherKeyReference(privateKey({.decrypt = true}, true, {0x00, 0x01})), (Bytes{0x00, 0x81}));
    EXPECT_EQ(rvOf([] { decipherKeyReference(privateKey({.decrypt = true}, false, {})); }),
              CKR_GENERAL_ERROR);
}

TEST(DecryptionKeys, StateForAnRsaKey) {
    const auto key = privateKey({.decrypt = true}, true, {0x02});
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    const auto state = makeDecryptState(key, mechanism, nullptr, nullptr);
    // 0x02 with the local mark 0x80 gives 0x82.
    EXPECT_EQ(state.keyReference(), (Bytes{0x82}));
    // The state counts in bytes, the key object in bits.
    EXPECT_EQ(state.keyLength(), key.keySizeBits() / 8);
    EXPECT_EQ(state.algorithmReference(), 0x1A);
}

// A certificate with key encipherment alone is not enough; data encipherment is the usage that
// permits this call.
TEST(EncryptionKeys, CiphertextOpensWithThePrivateKey) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    EXPECT_EQ(rvOf([&] { makeEncryptState(publicKey({.keyEncipherment = true}), mechanism); }),
              CKR_KEY_FUNCTION_NOT_PERMITTED);
    const auto key = publicKey({.dataEncipherment = true});
    const auto state = makeEncryptState(key, mechanism);
    const Bytes message{'o', 'k'};
    Botan::PK_Decryptor_EME decryptor(rsaKey(), testkeys::rng(), "EME-PKCS1-v1_5");
    const auto plain = decryptor.decrypt(state.encrypt(message));
    EXPECT_EQ(Bytes(plain.begin(), plain.end()), message);
}

TEST(VerificationKeys, SignatureOfThePrivateKeyVerifies) {
    const auto key = publicKey({.digitalSignature = true});
    auto state = makeVerifyState(key, CKM_SHA256_RSA_PKCS);
    const Bytes message{'a', 'b', 'c'};
    // EMSA3(SHA-256) is Botan's name for the PKCS#1 v1.5 signature with SHA-256, the counterpart
    // of CKM_SHA256_RSA_PKCS. It hashes the message itself, so both sides are given the whole
    // message.
    Botan::PK_Signer signer(rsaKey(), testkeys::rng(), "EMSA3(SHA-256)");
    const auto signature = signer.sign_message(message, testkeys::rng());
    EXPECT_EQ(state.verify(message.data(), message.size(), signature.data(), signature.size()).rv, CKR_OK);
}

} // namespace keys_test
