/*
 * Carries one signing operation through its data calls as a state machine over a variant. It
 * starts empty and becomes either a single-part result, or a running hash that turns into a
 * multi-part result; a call of the other path is answered with CKR_FUNCTION_FAILED. The card's
 * signature is kept in the state, so a host whose buffer was too short can ask again without a
 * second use of the card. Each outcome says whether the operation stays active.
 */
#include "pkcs11signing/signstate.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/conversions.h"
#include "core/logging.h"
#include "core/pkcsexception.h"
#include "parsing/tlvhelpers.h"
#include "pkcs11objects/attributetypenames.h"
#include "pkcs11signing/signinginput.h"

SignState::SignState(CK_MECHANISM_TYPE mechanism, std::vector<std::uint8_t> keyReference,
                     CK_ULONG keySizeBits, AuthenticationParameters authentication)
    : signMechanism(mechanism), key(std::move(keyReference)), sizeBits(keySizeBits),
      pin(std::move(authentication)) {}

void SignState::authenticateByLogin(std::shared_ptr<const TokenState> token) {
    loginToken = std::move(token);
    isAuthenticated = true;
}

bool SignState::mayUseCard() const {
    // A logout in another session of the token ends what the login allowed.
    return isAuthenticated && (loginToken == nullptr || loginToken->loginState() == LoginState::User);
}

void SignState::requireAuthentication() const {
    if (!mayUseCard()) {
        throw PkcsException(SOURCE_LOCATION, CKR_USER_NOT_LOGGED_IN);
    }
}

// For a 2048-bit RSA key the length is 2048 / 8 = 256. A null buffer gets 256 with CKR_OK; a
// 100-byte buffer before the login gets 256 with CKR_BUFFER_TOO_SMALL. After the login the same
// 100 bytes give nullopt: the card signs, and writeSignature reports the short buffer.
std::optional<SignState::Outcome> SignState::answerWithoutSignature(const CK_BYTE* signature,
                                                                    CK_ULONG* signatureLength) const {
    const CK_ULONG expected = sizeBits / 8;
    // Before the login that lets the card sign, a buffer shorter than a length query's answer is
    // asked the length too: the card is not used, and the operation stays for the login.
    if (signature == nullptr || (!mayUseCard() && *signatureLength < expected)) {
        *signatureLength = expected;
        return Outcome{signature == nullptr ? CKR_OK : CKR_BUFFER_TOO_SMALL, true};
    }
    return std::nullopt;
}

SignState::Outcome SignState::writeSignature(const std::vector<std::uint8_t>& signature, CK_BYTE* output,
                                             CK_ULONG* outputLength) const {
    const CK_ULONG expected = sizeBits / 8;
    if (signature.size() > expected) {
        logWarning(fmt::format("Signature is larger than expected: {} > {}", signature.size(), expected));
    }
    // The length is the buffer's capacity on entry and the signature's size on return, so the
    // capacity is saved before it is overwritten. With 100 bytes for a 256-byte signature the
    // caller reads 256 and the operation stays active for another try.
    const CK_ULONG available = *outputLength;
    *outputLength = signature.size();
    if (available < signature.size()) {
        return {CKR_BUFFER_TOO_SMALL, true};
    }
    std::copy(signature.begin(), signature.end(), output);
    return {CKR_OK, false};
}

SignState::Outcome SignState::sign(const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature,
                                   CK_ULONG* signatureLength, const CardSigner& signer) {
    if (signatureLength == nullptr || (data == nullptr && dataLength != 0)) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    if (std::holds_alternative<MultiPartHash>(state) || std::holds_alternative<MultiPartResult>(state)) {
        logInfo("C_Sign called after C_SignUpdate and/or C_SignFinal");
        return {CKR_FUNCTION_FAILED, false};
    }
    // Null data with length 0 is a valid empty input and becomes an empty span.
    const std::span<const std::uint8_t> input(data, data == nullptr ? 0 : dataLength);
    // A kept signature belongs to the input it was made from. Other data on a repeated call clears
    // it, so the card signs anew instead of returning a signature of the earlier data.
    if (const auto* result = std::get_if<SinglePartResult>(&state);
        result != nullptr && !std::ranges::equal(result->input, input)) {
        state = std::monostate{};
    }
    if (signature == nullptr || std::holds_alternative<std::monostate>(state)) {
        if (const auto answer = answerWithoutSignature(signature, signatureLength)) {
            return *answer;
        }
    }
    if (std::holds_alternative<std::monostate>(state)) {
        requireAuthentication();
        const ValueToSign value = valueToSign(signMechanism, input);
        auto produced = signer(*this, value.value, value.scheme.hash, value.scheme.keyType);
        logDebug(fmt::format("Signature len: {}, data: {}", produced.size(), bytesToHex(produced)));
        // The result is stored before it is written out: if the buffer turns out too short, the
        // next call with the same input finds it here.
        state = SinglePartResult{std::move(produced), {input.begin(), input.end()}};
    }
    return writeSignature(std::get<SinglePartResult>(state).signature, signature, signatureLength);
}

// Creates the hash on first use. The callers must have ruled out the two result states, since
// std::get throws on them.
SignState::MultiPartHash& SignState::multiPartHash() {
    if (std::holds_alternative<std::monostate>(state)) {
        const SignatureScheme scheme = signatureSchemeFor(signMechanism);
        state = MultiPartHash{Botan::HashFunction::create_or_throw(hashNameFor(scheme.hash))};
    }
    return std::get<MultiPartHash>(state);
}

SignState::Outcome SignState::update(const CK_BYTE* part, CK_ULONG partLength) {
    // A CKM_ECDSA input is itself the digest, so there is no hash that parts could be fed to.
    if (!isNotRsaPkcs(signMechanism) || signMechanism == CKM_ECDSA) {
        throw PkcsException(SOURCE_LOCATION, CKR_FUNCTION_NOT_SUPPORTED,
                            "Operation only allows a single part");
    }
    if (std::holds_alternative<SinglePartResult>(state) || std::holds_alternative<MultiPartResult>(state)) {
        logInfo("C_SignUpdate called after C_Sign or C_Final");
        return {CKR_FUNCTION_FAILED, false};
    }
    // The hash is made before the part is looked at, so even an empty part moves the operation to
    // the multi-part path, and a later sign is refused.
    auto& hash = multiPartHash();
    if (part == nullptr && partLength != 0) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    if (partLength != 0) {
        hash.hash->update(part, partLength);
    }
    return {CKR_OK, true};
}

SignState::Outcome SignState::final(CK_BYTE* signature, CK_ULONG* signatureLength, const CardSigner& signer) {
    if (!isNotRsaPkcs(signMechanism) || signMechanism == CKM_ECDSA) {
        throw PkcsException(SOURCE_LOCATION, CKR_FUNCTION_NOT_SUPPORTED,
                            "Operation only allows a single part");
    }
    if (signatureLength == nullptr) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    if (std::holds_alternative<SinglePartResult>(state)) {
        logInfo("C_SignFinal called after C_Sign");
        return {CKR_FUNCTION_FAILED, false};
    }
    if (!std::holds_alternative<MultiPartResult>(state)) {
        // Without an earlier update this creates a fresh hash, and the signature covers the empty
        // message.
        auto& hash = multiPartHash();
        const SignatureScheme scheme = signatureSchemeFor(signMechanism);
        // Must come before the hash is finished: final() consumes the hash, and after a length
        // query the operation still needs it.
        if (const auto answer = answerWithoutSignature(signature, signatureLength)) {
            return *answer;
        }
        requireAuthentication();
        const auto digest = hash.hash->final();
        auto produced = signer(*this, {digest.begin(), digest.end()}, scheme.hash, scheme.keyType);
        logDebug(fmt::format("Signature len: {}, data: {}", produced.size(), bytesToHex(produced)));
        // Replaces the hash in the variant, so the reference to it is dead from here on.
        state = MultiPartResult{std::move(produced)};
    } else if (signature == nullptr) {
        *signatureLength = sizeBits / 8;
        return {CKR_OK, true};
    }
    return writeSignature(std::get<MultiPartResult>(state).signature, signature, signatureLength);
}
