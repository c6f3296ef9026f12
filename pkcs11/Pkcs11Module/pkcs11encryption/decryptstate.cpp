/*
 * Decrypts one RSA cryptogram through a replaceable decipher function, which for a real card sends
 * it over the connection. The constructor fixes the algorithm and key references, so an unsuitable
 * mechanism or an empty reference fails before a state exists. decryptPart applies the buffer,
 * length and login rules and then calls decrypt, which translates card errors and, for
 * CKM_RSA_X_509, puts padding back around the message.
 */
#include "pkcs11encryption/decryptstate.h"

#include <algorithm>
#include <string>

#include <botan/auto_rng.h>

#include "core/apduresponseexception.h"
#include "core/internalexception.h"
#include "core/logging.h"
#include "core/pkcsexception.h"
#include "pkcs11encryption/encryptionpadding.h"
#include "scardoperations/scardoperations.h"

namespace {

// The status that decrypt reports to the caller as CKR_DATA_INVALID.
constexpr std::uint16_t wrongDataStatus = 0x6A80;

std::vector<std::uint8_t> checkedKeyReference(std::vector<std::uint8_t> keyReference) {
    if (keyReference.empty()) {
        throw InternalException(SOURCE_LOCATION, "Key reference is empty");
    }
    return keyReference;
}

} // namespace

// The names must match exactly. The constructor calls this, so another padding name makes the
// construction fail.
std::uint8_t decipherAlgorithmReference(const std::string& padding) {
    if (padding == "EME-PKCS1-v1_5") {
        return 0x1A;
    }
    if (padding == "EME-OAEP(SHA-1)") {
        return 0x2A;
    }
    throw InternalException(SOURCE_LOCATION, "Unexpected padding: " + padding);
}

std::vector<std::uint8_t> pkcs1Type2Block(std::span<const std::uint8_t> message, std::size_t k,
                                          Botan::RandomNumberGenerator& rng) {
    // k < 3 is tested first because k - 3 is unsigned and would wrap to a huge value.
    if (k < 3 || message.size() > k - 3) {
        throw InternalException(SOURCE_LOCATION,
                                "Decrypted data does not fit in a PKCS1v15 block 2 encoding");
    }
    // The vector starts zeroed, which already supplies the leading 00 and the 00 separator at
    // paddingEnd. With k = 256 and a 32-byte message, paddingEnd is 223: random bytes fill 2 to
    // 222, and the message fills 224 to 255.
    std::vector<std::uint8_t> block(k);
    block[1] = 0x02;
    const std::size_t paddingEnd = k - message.size() - 1;
    for (std::size_t i = 2; i < paddingEnd; ++i) {
        // A zero byte would be read as the separator and end the padding early, so zeros are drawn
        // again.
        do {
            block[i] = rng.next_byte();
        } while (block[i] == 0x00);
    }
    std::copy(message.begin(), message.end(), block.begin() + static_cast<std::ptrdiff_t>(paddingEnd + 1));
    return block;
}

// Delegates with an empty function and fills it in afterwards. The lambda captures its own shared
// pointer and not this, so it stays valid when the state is moved into the session.
DecryptState::DecryptState(const CK_MECHANISM& mechanism, std::shared_ptr<SCardConnection> cardConnection,
                           std::vector<std::uint8_t> keyReference, std::size_t keyLength,
                           std::shared_ptr<const TokenState> tokenState)
    : DecryptState(mechanism, Decipher(), std::move(keyReference), keyLength, std::move(tokenState)) {
    connection = std::move(cardConnection);
    decipher = [connection = connection](std::uint8_t algorithmReference,
                                         const std::vector<std::uint8_t>& keyRef,
                                         const std::vector<std::uint8_t>& cryptogram) {
        // The captured pointer is const inside the lambda; the copy gives the call a non-const
        // one.
        auto shared = connection;
        return decipherOnCard(shared, algorithmReference, keyRef, cryptogram);
    };
}

DecryptState::DecryptState(const CK_MECHANISM& mechanism, Decipher decipherFunction,
                           std::vector<std::uint8_t> keyReference, std::size_t keyLength,
                           std::shared_ptr<const TokenState> tokenState)
    : mechanismType(mechanism.mechanism),
      algorithm(decipherAlgorithmReference(encryptionPaddingFor(mechanism))),
      decipher(std::move(decipherFunction)), key(checkedKeyReference(std::move(keyReference))), k(keyLength),
      token(std::move(tokenState)) {}

std::vector<std::uint8_t> DecryptState::decrypt(const std::vector<std::uint8_t>& cryptogram) const {
    std::vector<std::uint8_t> message;
    try {
        message = decipher(algorithm, key, cryptogram);
    } catch (const ApduResponseException& e) {
        if (e.statusWord() == wrongDataStatus) {
            throw PkcsException(SOURCE_LOCATION, CKR_DATA_INVALID);
        }
        throw;
    }
    // The card has already removed the padding, but a raw RSA caller expects a full block, so one
    // is rebuilt. Its random bytes are new each time, so decrypting the same cryptogram twice can
    // give different blocks.
    if (mechanismType != CKM_RSA_X_509) {
        return message;
    }
    Botan::AutoSeeded_RNG rng(rngReseedInterval);
    return pkcs1Type2Block(message, k, rng);
}

DecryptState::Outcome DecryptState::decryptPart(const CK_BYTE* cryptogram, CK_ULONG cryptogramLength,
                                                CK_BYTE* output, CK_ULONG* outputLength,
                                                bool logLongPlaintext) const {
    if (outputLength == nullptr || (cryptogram == nullptr && cryptogramLength != 0)) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    if (output == nullptr) {
        *outputLength = k;
        return {CKR_OK, true};
    }
    // Compared with the key length, since the message length is unknown before deciphering: with k
    // = 256, a 100-byte buffer is refused even for a 20-byte message, and the card is not asked.
    if (*outputLength < k) {
        *outputLength = k;
        return {CKR_BUFFER_TOO_SMALL, true};
    }
    if (cryptogramLength != k) {
        return {CKR_ENCRYPTED_DATA_LEN_RANGE, false};
    }
    // A logout in another session of the token ends what this one may do with the key.
    if (token != nullptr && token->loginState() != LoginState::User) {
        return {CKR_USER_NOT_LOGGED_IN, false};
    }
    const std::vector<std::uint8_t> copy(cryptogram, cryptogram + cryptogramLength);
    const auto message = decrypt(copy);
    // The buffer holds at least k bytes here, so this needs a message longer than the key. Nothing
    // is copied to the caller in that case.
    if (message.size() > *outputLength) {
        if (logLongPlaintext) {
            logError("Plaintext was unexpectedly too long");
        }
        *outputLength = message.size();
        return {CKR_BUFFER_TOO_SMALL, true};
    }
    std::copy(message.begin(), message.end(), output);
    *outputLength = message.size();
    return {CKR_OK, false};
}

// Does not look at the login or the card. With k = 256, a null output or a 100-byte buffer yields
// the length 256, and a 256-byte buffer yields length 0 and ends the operation.
DecryptState::Outcome DecryptState::finish(CK_BYTE* output, CK_ULONG* outputLength) const {
    return finishWithNothingPending(k, output, outputLength);
}
