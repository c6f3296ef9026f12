#pragma once

#include <vector>

#include "core/cryptoki.h"
#include "pkcs11objects/cardobjectinputs.h"

// CKA_ALLOWED_MECHANISMS of a card key: of the token's mechanisms, in the order of their references,
// those that the key's operations take: the signature mechanisms of its key type when it signs or
// verifies, and for an RSA key the cipher mechanisms when it decrypts or encrypts.
std::vector<CK_ULONG> allowedMechanisms(const MechanismsByReference& tokenMechanisms, CK_KEY_TYPE keyType,
                                        bool signsOrVerifies, bool decryptsOrEncrypts);
