/*
 * Verifies signatures in software with Botan, using a public key that the state owns. A
 * single-part call uses a verifier of its own, while multi-part calls share one that the first
 * update creates and final asks for the verdict. That shared verifier is also the mark that a
 * multi-part verification has begun. Apart from a successful update, each outcome ends the
 * operation.
 */
#include "pkcs11signing/verifystate.h"

#include <fmt/format.h>

#include "core/conversions.h"
#include "core/logging.h"

VerifyState::VerifyState(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Botan::Public_Key> publicKey,
                         CK_ULONG keySizeBits)
    : verifyMechanism(mechanism), key(std::move(publicKey)), sizeBits(keySizeBits) {}

VerifyState::~VerifyState() = default;
// A move hands over the pointers and leaves the key where it is on the heap, so a verifier already
// made from it still refers to a living key.
VerifyState::VerifyState(VerifyState&&) noexcept = default;
VerifyState& VerifyState::operator=(VerifyState&&) noexcept = default;

std::unique_ptr<Botan::PK_Verifier> VerifyState::makeVerifier() const {
    const SignatureScheme scheme = signatureSchemeFor(verifyMechanism);
    // IEEE_1363 makes Botan read an ECDSA signature as r and s side by side, not as a DER
    // sequence.
    return std::make_unique<Botan::PK_Verifier>(*key, paddingNameFor(scheme.hash, scheme.keyType),
                                                Botan::IEEE_1363, "");
}

VerifyState::Outcome VerifyState::verify(const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature,
                                         CK_ULONG signatureLength) {
    if (data == nullptr || signature == nullptr) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    if (verifier != nullptr) {
        logInfo("C_Verify called after C_VerifyUpdate");
        return {CKR_FUNCTION_FAILED, false};
    }
    // For a 2048-bit RSA key the signature must have 2048 / 8 = 256 bytes; another length is
    // answered before any verifier is made.
    if (signatureLength != sizeBits / 8) {
        logInfo(fmt::format("Signature length: {}, expected length: {}", signatureLength, sizeBits / 8));
        return {CKR_SIGNATURE_LEN_RANGE, false};
    }
    const auto oneShot = makeVerifier();
    const bool valid = oneShot->verify_message(data, dataLength, signature, signatureLength);
    return {valid ? CKR_OK : CKR_SIGNATURE_INVALID, false};
}

VerifyState::Outcome VerifyState::update(const CK_BYTE* part, CK_ULONG partLength) {
    if (part == nullptr) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    if (verifier == nullptr) {
        verifier = makeVerifier();
    }
    verifier->update(part, partLength);
    return {CKR_OK, true};
}

VerifyState::Outcome VerifyState::final(const CK_BYTE* signature, CK_ULONG signatureLength) {
    if (signature == nullptr) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    if (signatureLength != sizeBits / 8) {
        return {CKR_SIGNATURE_LEN_RANGE, false};
    }
    // With no update before it, the signature is checked against the empty message.
    if (verifier == nullptr) {
        verifier = makeVerifier();
    }
    const bool valid = verifier->check_signature(signature, signatureLength);
    return {valid ? CKR_OK : CKR_SIGNATURE_INVALID, false};
}
