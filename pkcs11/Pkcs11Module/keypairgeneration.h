#pragma once

#include <memory>
#include <span>

#include "core/cryptoki.h"
#include "pkcs11objects/keytemplates.h"

// The card generates RSA 3072 key pairs only, under key number 1. An application's templates are
// read into these templates, which hold the fixed properties of the generated keys: an entry that
// contradicts them, or names a value only the card can give, is refused.

inline constexpr CK_ULONG generatedModulusBits = 3072;
inline constexpr std::uint8_t generatedKeyNumber = 1;

std::unique_ptr<PublicKeyTemplate> makeGeneratedPublicKeyTemplate();
std::unique_ptr<PrivateKeyTemplate> makeGeneratedPrivateKeyTemplate();

// Checks the mechanism of C_GenerateKeyPair: CKM_RSA_PKCS_KEY_PAIR_GEN without a parameter
// (a parameter pointer with length 0 counts as none).
void checkKeyPairMechanism(const CK_MECHANISM& mechanism);

// Reads both application templates; returns CKR_OK or the first error of the failing template.
CK_RV readKeyPairTemplates(std::span<const CK_ATTRIBUTE> publicTemplate,
                           std::span<const CK_ATTRIBUTE> privateTemplate);
