#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <botan/pk_keys.h>
#include <botan/pubkey.h>
#include <botan/rng.h>
#include <botan/rsa.h>

#include "core/cryptoki.h"
#include "pkcs11encryption/bufferoutcome.h"

// One RSA encryption with a card key's public half, computed in software. CKM_RSA_PKCS and
// CKM_RSA_PKCS_OAEP pad the message (the padded form); CKM_RSA_X_509 applies the key to a block
// that the caller has already padded with PKCS #1 v1.5 type 2 (the raw form).
class EncryptState {
public:
    struct Padded {
        std::shared_ptr<Botan::RandomNumberGenerator> rng;
        std::shared_ptr<Botan::PK_Encryptor_EME> encryptor;
        std::size_t maximumInput;
    };
    using Raw = std::unique_ptr<Botan::RSA_PublicKey>;

    EncryptState(std::size_t modulusBytes, Padded padded);
    EncryptState(std::size_t modulusBytes, Raw raw);
    ~EncryptState();
    EncryptState(EncryptState&&) noexcept;
    EncryptState& operator=(EncryptState&&) noexcept;

    // k, the modulus length, whatever the input length.
    std::size_t ciphertextLength(std::size_t inputLength) const;
    std::size_t maximumInputLength() const;
    std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> input) const;

    // The buffer rules of C_Encrypt and C_EncryptUpdate over one part. Returns the result and
    // whether the encryption stays active: after a length query and after CKR_BUFFER_TOO_SMALL,
    // which both report the needed length. Every other outcome, exceptions included, ends it.
    using Outcome = BufferOutcome;
    Outcome encryptPart(const CK_BYTE* input, CK_ULONG inputLength, CK_BYTE* output,
                        CK_ULONG* outputLength) const;
    // C_EncryptFinal: nothing is pending, so nothing is produced; the length rules still apply.
    Outcome finish(CK_BYTE* output, CK_ULONG* outputLength) const;

private:
    std::size_t k;
    std::variant<Padded, Raw> form;
};

// Builds the state for a mechanism over the key. The raw form takes the key over; the padded
// form leaves it with the caller. An unsupported mechanism or OAEP parameter is refused here.
EncryptState makeEncryptState(std::unique_ptr<Botan::Public_Key>& key, const CK_MECHANISM& mechanism);
