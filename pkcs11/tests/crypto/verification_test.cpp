// Verification in software with RSA and EC public keys: whole messages and parts, signature
// lengths, flipped bits, the DER form of an ECDSA signature and unsupported mechanisms.

#include <cstdint>
#include <string>
#include <vector>

#include <botan/hash.h>
#include <botan/pubkey.h>
#include <gtest/gtest.h>

#include "core/pkcsexception.h"
#include "pkcs11signing/verifystate.h"
#include "testkeys.h"

namespace verification_test {

using Bytes = std::vector<std::uint8_t>;

const Bytes abc{'a', 'b', 'c'};

// The format matters for ECDSA: IEEE_1363 gives r and s side by side at fixed width, 64 bytes for
// P-256, while DER_SEQUENCE gives an encoding of varying length.
Bytes signWith(const Botan::Private_Key& key, const std::string& padding, const Bytes& data,
               Botan::Signature_Format format = Botan::IEEE_1363) {
    Botan::PK_Signer signer(key, testkeys::rng(), padding, format);
    return signer.sign_message(data, testkeys::rng());
}

// Hands out a new state each time, since a verification ends its operation. The 2048 bits
// correspond to the 256-byte signatures used below.
VerifyState rsaState(CK_MECHANISM_TYPE mechanism) {
    return VerifyState(mechanism, testkeys::rsa2048Public(), 2048);
}

// 512 is the bit length of a raw P-256 signature, two numbers of 32 bytes each, and not the 256
// bits of the curve.
VerifyState ecState(CK_MECHANISM_TYPE mechanism) {
    return VerifyState(mechanism, testkeys::ecP256Public(), 512);
}

TEST(Verification, RsaSha256GoodFlippedAndShort) {
    auto signature = signWith(testkeys::rsa2048(), "EMSA3(SHA-256)", abc);
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_EQ(rsaState(CKM_SHA256_RSA_PKCS).verify(abc.data(), abc.size(), signature.data(), 256).rv, CKR_OK);
    // One changed bit keeps the length at 256, so the refusal has to come from the signature check
    // itself.
    signature[100] ^= 0x08;
    const auto flipped = rsaState(CKM_SHA256_RSA_PKCS).verify(abc.data(), abc.size(), signature.data(), 256);
    EXPECT_EQ(flipped.rv, CKR_SIGNATURE_INVALID);
    EXPECT_FALSE(flipped.keepsOperation);
    // The signature still carries the flipped bit here, yet the length error is what comes back:
    // length is judged before content.
    EXPECT_EQ(rsaState(CKM_SHA256_RSA_PKCS).verify(abc.data(), abc.size(), signature.data(), 255).rv,
              CKR_SIGNATURE_LEN_RANGE);
}

TEST(Verification, RsaPkcsOverADigestInfo) {
    const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    hash->update(abc);
    const auto digest = hash->final();
    // These 19 bytes plus the 32-byte digest make a 51-byte input. CKM_RSA_PKCS takes it as it
    // stands, without hashing, whereas the signer below hashes the message and adds the prefix
    // itself; both end up with the same padded block.
    Bytes info{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    info.insert(info.end(), digest.begin(), digest.end());
    const auto signature = signWith(testkeys::rsa2048(), "EMSA3(SHA-256)", abc);
    EXPECT_EQ(rsaState(CKM_RSA_PKCS).verify(info.data(), info.size(), signature.data(), 256).rv, CKR_OK);
}

TEST(Verification, EcdsaRawOverAHashAndTheDerFormRefused) {
    const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    hash->update(abc);
    const auto digestSecure = hash->final();
    // Botan returns the digest in a vector with its own allocator, so it is copied to become a
    // Bytes.
    const Bytes digest(digestSecure.begin(), digestSecure.end());
    const auto signature = signWith(testkeys::ecP256(), "EMSA1(SHA-256)", abc);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_EQ(ecState(CKM_ECDSA).verify(digest.data(), digest.size(), signature.data(), 64).rv, CKR_OK);
    EXPECT_EQ(ecState(CKM_ECDSA_SHA256).verify(abc.data(), abc.size(), signature.data(), 64).rv, CKR_OK);
    // Same key and message, but the DER framing normally makes this around 70 bytes instead of 64,
    // so it is turned away by its length.
    const auto der = signWith(testkeys::ecP256(), "EMSA1(SHA-256)", abc, Botan::DER_SEQUENCE);
    EXPECT_EQ(ecState(CKM_ECDSA_SHA256).verify(abc.data(), abc.size(), der.data(), der.size()).rv,
              CKR_SIGNATURE_LEN_RANGE);
}

TEST(Verification, PartsEqualTheWholeMessage) {
    const auto signature = signWith(testkeys::rsa2048(), "EMSA3(SHA-256)", abc);
    auto state = rsaState(CKM_SHA256_RSA_PKCS);
    const Bytes ab{'a', 'b'};
    const Bytes c{'c'};
    EXPECT_TRUE(state.update(ab.data(), ab.size()).keepsOperation);
    EXPECT_TRUE(state.update(c.data(), c.size()).keepsOperation);
    // No data is passed here: the state has to have carried "ab" and "c" over from the two
    // updates.
    const auto outcome = state.final(signature.data(), signature.size());
    EXPECT_EQ(outcome.rv, CKR_OK);
    EXPECT_FALSE(outcome.keepsOperation);
}

// No update comes first, so the state must be able to produce the hash of zero bytes by itself.
TEST(Verification, FinalAloneVerifiesTheEmptyMessage) {
    const auto signature = signWith(testkeys::ecP256(), "EMSA1(SHA-256)", {});
    EXPECT_EQ(ecState(CKM_ECDSA_SHA256).final(signature.data(), signature.size()).rv, CKR_OK);
}

TEST(Verification, CallOrderAndNullArguments) {
    const auto signature = signWith(testkeys::rsa2048(), "EMSA3(SHA-256)", abc);
    auto state = rsaState(CKM_SHA256_RSA_PKCS);
    state.update(abc.data(), abc.size());
    // After an update the operation can only be finished with final; the one-call form is refused
    // even though data and signature match.
    EXPECT_EQ(state.verify(abc.data(), abc.size(), signature.data(), 256).rv, CKR_FUNCTION_FAILED);
    // A null pointer is refused even with length 0. Each check takes its own state so that an
    // earlier refusal cannot influence the next.
    EXPECT_EQ(rsaState(CKM_SHA256_RSA_PKCS).update(nullptr, 0).rv, CKR_ARGUMENTS_BAD);
    EXPECT_EQ(rsaState(CKM_SHA256_RSA_PKCS).verify(nullptr, 0, signature.data(), 256).rv, CKR_ARGUMENTS_BAD);
    EXPECT_EQ(rsaState(CKM_SHA256_RSA_PKCS).final(nullptr, 256).rv, CKR_ARGUMENTS_BAD);
}

TEST(Verification, UnsupportedMechanismIsFoundAfterTheLengthCheck) {
    const Bytes signature(256, 1);
    // Turns a thrown PkcsException into its code. A call that returns normally yields CKR_OK, so
    // an exception that fails to appear shows up as a mismatch.
    auto rvOf = [](const std::function<void()>& f) -> CK_RV {
        try {
            f();
        } catch (const PkcsException& e) {
            return e.rv();
        }
        return CKR_OK;
    };
    // The length error is returned and not thrown, so this call needs no wrapper; with the full
    // 256 bytes the same mechanism throws instead.
    EXPECT_EQ(rsaState(CKM_SHA384_RSA_PKCS).verify(abc.data(), abc.size(), signature.data(), 255).rv,
              CKR_SIGNATURE_LEN_RANGE);
    EXPECT_EQ(
        rvOf([&] { rsaState(CKM_SHA384_RSA_PKCS).verify(abc.data(), abc.size(), signature.data(), 256); }),
        CKR_MECHANISM_INVALID);
    // An update has no signature whose length could be checked, so the mechanism is rejected at
    // once.
    EXPECT_EQ(rvOf([&] { rsaState(CKM_SHA384_RSA_PKCS).update(abc.data(), abc.size()); }),
              CKR_MECHANISM_INVALID);
}

} // namespace verification_test
