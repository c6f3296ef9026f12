#pragma once

#include <cstdint>
#include <memory>

#include <botan/pk_keys.h>
#include <botan/pubkey.h>

#include "core/cryptoki.h"

// One verification with a card key's public half, computed in software. Signatures are in the
// PKCS #11 form: the RSA signature block, or r‖s for ECDSA.
class VerifyState {
public:
    struct Outcome {
        CK_RV rv;
        bool keepsOperation;
    };

    VerifyState(CK_MECHANISM_TYPE mechanism, std::unique_ptr<Botan::Public_Key> publicKey,
                CK_ULONG keySizeBits);
    ~VerifyState();
    VerifyState(VerifyState&&) noexcept;
    VerifyState& operator=(VerifyState&&) noexcept;

    CK_MECHANISM_TYPE mechanism() const { return verifyMechanism; }
    CK_ULONG keySizeBits() const { return sizeBits; }

    Outcome verify(const CK_BYTE* data, CK_ULONG dataLength, const CK_BYTE* signature,
                   CK_ULONG signatureLength);
    Outcome update(const CK_BYTE* part, CK_ULONG partLength);
    Outcome final(const CK_BYTE* signature, CK_ULONG signatureLength);

private:
    std::unique_ptr<Botan::PK_Verifier> makeVerifier() const;

    CK_MECHANISM_TYPE verifyMechanism;
    // The verifier refers to the key, so it is declared after it and destroyed first.
    std::unique_ptr<Botan::Public_Key> key;
    CK_ULONG sizeBits;
    std::unique_ptr<Botan::PK_Verifier> verifier;
};
