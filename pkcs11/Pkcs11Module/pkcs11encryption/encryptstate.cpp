/*
 * Encrypts with an RSA public key in software and applies the Cryptoki buffer rules to the result.
 * makeEncryptState picks one of two forms: the padded one holds an encryptor and its random
 * generator, the raw one owns the key itself. encryptPart checks the caller's buffers and then
 * calls encrypt, which branches on the form. Both forms announce one modulus length of output.
 */
#include "pkcs11encryption/encryptstate.h"

#include <algorithm>

#include <botan/auto_rng.h>
#include <botan/bigint.h>
#include <botan/numthry.h>

#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "pkcs11encryption/encryptionpadding.h"

namespace {

// Two leading bytes, at least eight padding bytes and one zero separator: 2 + 8 + 1.
constexpr std::size_t pkcs1Overhead = 11;
// Two SHA-1 hashes of 20 bytes plus two single bytes, 42 in all; a 256-byte modulus leaves 256 -
// 42 = 214 bytes for the message.
constexpr std::size_t oaepSha1Overhead = 2 * 20 + 2;

// A PKCS #1 v1.5 type 2 block: 00 02, padding bytes, 00, message.
bool isType2Block(std::span<const std::uint8_t> block, std::size_t k) {
    // The length tests come first, so that the indexing here and the search from the third byte
    // stay inside the block.
    if (block.size() != k || k < 3 || block[0] != 0x00 || block[1] != 0x02) {
        return false;
    }
    return std::find(block.begin() + 2, block.end(), 0x00) != block.end();
}

} // namespace

EncryptState::EncryptState(std::size_t modulusBytes, Padded padded)
    : k(modulusBytes), form(std::move(padded)) {}
EncryptState::EncryptState(std::size_t modulusBytes, Raw raw) : k(modulusBytes), form(std::move(raw)) {}
EncryptState::~EncryptState() = default;
EncryptState::EncryptState(EncryptState&&) noexcept = default;
EncryptState& EncryptState::operator=(EncryptState&&) noexcept = default;

std::size_t EncryptState::ciphertextLength(std::size_t /*inputLength*/) const {
    return k;
}

std::size_t EncryptState::maximumInputLength() const {
    if (const auto* padded = std::get_if<Padded>(&form)) {
        return padded->maximumInput;
    }
    // The raw form needs exactly k bytes; encrypt refuses a shorter block with CKR_DATA_INVALID.
    return k;
}

std::vector<std::uint8_t> EncryptState::encrypt(std::span<const std::uint8_t> input) const {
    if (const auto* padded = std::get_if<Padded>(&form)) {
        return padded->encryptor->encrypt(input.data(), input.size(), *padded->rng);
    }
    if (!isType2Block(input, k)) {
        throw PkcsException(SOURCE_LOCATION, CKR_DATA_INVALID, "The data wasn't PKCS1v15 block 2 encoded");
    }
    const auto& key = *std::get<Raw>(form);
    const Botan::BigInt m(input.data(), input.size());
    // The block starts with a zero byte and the modulus fills k bytes, so m is smaller than n.
    const Botan::BigInt c = Botan::power_mod(m, key.get_e(), key.get_n());
    // Leading zeros are kept, so the result has k bytes even when c is a smaller number.
    const auto encoded = Botan::BigInt::encode_1363(c, k);
    return {encoded.begin(), encoded.end()};
}

EncryptState::Outcome EncryptState::encryptPart(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                                                CK_ULONG* outputLength) const {
    if (outputLength == nullptr || (input == nullptr && inputLength != 0)) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    const std::size_t needed = ciphertextLength(inputLength);
    // A length query is answered before the input length is checked, so it succeeds for an input
    // that is too long to encrypt.
    if (output == nullptr) {
        *outputLength = needed;
        return {CKR_OK, true};
    }
    if (inputLength > maximumInputLength()) {
        return {CKR_DATA_LEN_RANGE, false};
    }
    if (*outputLength < needed) {
        *outputLength = needed;
        return {CKR_BUFFER_TOO_SMALL, true};
    }
    const std::vector<std::uint8_t> copy(input, input + inputLength);
    // The ciphertext is complete before the output is written: a failure leaves the output bytes
    // untouched, and input and output may overlap.
    const auto ciphertext = encrypt(copy);
    std::copy(ciphertext.begin(), ciphertext.end(), output);
    *outputLength = ciphertext.size();
    return {CKR_OK, false};
}

EncryptState::Outcome EncryptState::finish(CK_BYTE* output, CK_ULONG* outputLength) const {
    return finishWithNothingPending(k, output, outputLength);
}

EncryptState makeEncryptState(std::unique_ptr<Botan::Public_Key>& key, const CK_MECHANISM& mechanism) {
    auto* rsa = dynamic_cast<Botan::RSA_PublicKey*>(key.get());
    if (rsa == nullptr) {
        throw InternalException(SOURCE_LOCATION, "Expected an RSA public key");
    }
    const std::size_t k = rsa->get_n().bytes();
    if (mechanism.mechanism == CKM_RSA_X_509) {
        // The raw form becomes the only owner of the object that rsa points to; the caller's
        // pointer is null from here on.
        key.release();
        return EncryptState(k, EncryptState::Raw(rsa));
    }
    auto rng = std::make_shared<Botan::AutoSeeded_RNG>(rngReseedInterval);
    const std::string padding = encryptionPaddingFor(mechanism);
    auto encryptor = std::make_shared<Botan::PK_Encryptor_EME>(*rsa, *rng, padding, "");
    const std::size_t overhead = mechanism.mechanism == CKM_RSA_PKCS_OAEP ? oaepSha1Overhead : pkcs1Overhead;
    // The lengths are unsigned, so a modulus no longer than the overhead gives 0 instead of
    // wrapping round.
    const std::size_t maximum = k > overhead ? k - overhead : 0;
    return EncryptState(k, EncryptState::Padded{std::move(rng), std::move(encryptor), maximum});
}
