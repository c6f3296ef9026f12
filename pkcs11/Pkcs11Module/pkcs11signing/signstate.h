#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <botan/hash.h>

#include "core/cryptoki.h"
#include "parsing/asn1types.h"
#include "scardoperations/tokenstate.h"

// One signing operation with a card key, from C_SignInit to the call that ends it.
class SignState {
public:
    struct SinglePartResult {
        std::vector<std::uint8_t> signature;
        std::vector<std::uint8_t> input;
    };
    struct MultiPartHash {
        std::unique_ptr<Botan::HashFunction> hash;
    };
    struct MultiPartResult {
        std::vector<std::uint8_t> signature;
    };
    using SignProgress = std::variant<std::monostate, SinglePartResult, MultiPartHash, MultiPartResult>;

    // Has the card sign a value; hash and keyType in the module's numbering.
    using CardSigner = std::function<std::vector<std::uint8_t>(const SignState& state,
                                                               const std::vector<std::uint8_t>& value,
                                                               std::uint32_t hash, std::uint32_t keyType)>;

    // The result of a data call and whether the operation stays active afterwards.
    struct Outcome {
        CK_RV rv;
        bool keepsOperation;
    };

    SignState(CK_MECHANISM_TYPE mechanism, std::vector<std::uint8_t> keyReference, CK_ULONG keySizeBits,
              AuthenticationParameters authentication);

    CK_MECHANISM_TYPE mechanism() const { return signMechanism; }
    const std::vector<std::uint8_t>& keyReference() const { return key; }
    CK_ULONG keySizeBits() const { return sizeBits; }
    const AuthenticationParameters& authentication() const { return pin; }
    bool authenticated() const { return isAuthenticated; }
    void setAuthenticated(bool value) { isAuthenticated = value; }
    // The login shortcut: the user's login on the token stands for the key's PIN, and the
    // operation may use the card only while that login lasts.
    void authenticateByLogin(std::shared_ptr<const TokenState> token);
    const SignProgress& progress() const { return state; }

    Outcome sign(const CK_BYTE* data, CK_ULONG dataLength, CK_BYTE* signature, CK_ULONG* signatureLength,
                 const CardSigner& signer);
    Outcome update(const CK_BYTE* part, CK_ULONG partLength);
    Outcome final(CK_BYTE* signature, CK_ULONG* signatureLength, const CardSigner& signer);

private:
    // Whether the operation may have the card sign now.
    bool mayUseCard() const;
    void requireAuthentication() const;
    // The answer of a call that computes no signature: a length query, and before the login a
    // buffer too short for a signature of the key.
    std::optional<Outcome> answerWithoutSignature(const CK_BYTE* signature, CK_ULONG* signatureLength) const;
    MultiPartHash& multiPartHash();
    Outcome writeSignature(const std::vector<std::uint8_t>& signature, CK_BYTE* output,
                           CK_ULONG* outputLength) const;

    CK_MECHANISM_TYPE signMechanism;
    std::vector<std::uint8_t> key;
    CK_ULONG sizeBits;
    AuthenticationParameters pin;
    bool isAuthenticated = false;
    std::shared_ptr<const TokenState> loginToken;
    SignProgress state;
};
