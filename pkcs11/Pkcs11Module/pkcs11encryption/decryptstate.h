#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <botan/rng.h>

#include "core/cryptoki.h"
#include "pcsc/scardconnection.h"
#include "pkcs11encryption/bufferoutcome.h"
#include "scardoperations/tokenstate.h"

// One RSA decryption with a card key: the card deciphers and removes the padding; for
// CKM_RSA_X_509 the module wraps the card's message in a fresh PKCS #1 v1.5 type 2 block.
class DecryptState {
public:
    // Sends the cryptogram to the card with the algorithm and key references; gives the message.
    using Decipher = std::function<std::vector<std::uint8_t>(std::uint8_t algorithmReference,
                                                             const std::vector<std::uint8_t>& keyReference,
                                                             const std::vector<std::uint8_t>& cryptogram)>;

    // keyReference as the card wants it (bit 0x80 of the last byte set for a key of a local PIN);
    // an empty one is refused. token, when given, must still hold the user's login at each call.
    DecryptState(const CK_MECHANISM& mechanism, std::shared_ptr<SCardConnection> connection,
                 std::vector<std::uint8_t> keyReference, std::size_t keyLength,
                 std::shared_ptr<const TokenState> token);
    DecryptState(const CK_MECHANISM& mechanism, Decipher decipher, std::vector<std::uint8_t> keyReference,
                 std::size_t keyLength, std::shared_ptr<const TokenState> token);

    CK_MECHANISM_TYPE mechanism() const { return mechanismType; }
    std::uint8_t algorithmReference() const { return algorithm; }
    const std::vector<std::uint8_t>& keyReference() const { return key; }
    std::size_t keyLength() const { return k; }

    std::vector<std::uint8_t> decrypt(const std::vector<std::uint8_t>& cryptogram) const;

    // The buffer rules of C_Decrypt and C_DecryptUpdate over one cryptogram. keepsOperation tells
    // whether C_Decrypt leaves the decryption active: only after a successful length query and
    // after CKR_BUFFER_TOO_SMALL, which both report the needed length.
    using Outcome = BufferOutcome;
    Outcome decryptPart(const CK_BYTE* cryptogram, CK_ULONG cryptogramLength, CK_BYTE* output,
                        CK_ULONG* outputLength, bool logLongPlaintext) const;
    // C_DecryptFinal: nothing is pending, so nothing is produced; the length rules still apply.
    Outcome finish(CK_BYTE* output, CK_ULONG* outputLength) const;

private:
    CK_MECHANISM_TYPE mechanismType;
    std::uint8_t algorithm;
    Decipher decipher;
    std::shared_ptr<SCardConnection> connection;
    std::vector<std::uint8_t> key;
    std::size_t k;
    std::shared_ptr<const TokenState> token;
};

// The card's algorithm reference for a padding name of encryptionPaddingFor.
std::uint8_t decipherAlgorithmReference(const std::string& padding);

// A k-byte PKCS #1 v1.5 type 2 block around message: 00 02, k - m - 3 random non-zero bytes, 00,
// message. A message longer than k - 3 bytes does not fit.
std::vector<std::uint8_t> pkcs1Type2Block(std::span<const std::uint8_t> message, std::size_t k,
                                          Botan::RandomNumberGenerator& rng);
