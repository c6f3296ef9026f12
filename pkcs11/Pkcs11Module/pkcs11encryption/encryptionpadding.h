#pragma once

#include <cstddef>
#include <string>

#include "core/cryptoki.h"

// The cryptographic library's padding name of an RSA encryption mechanism: "EME-PKCS1-v1_5" for
// CKM_RSA_PKCS and CKM_RSA_X_509, "EME-OAEP(SHA-1)" for CKM_RSA_PKCS_OAEP with SHA-1, MGF1 with
// SHA-1 and an empty label. Other OAEP parameters give CKR_MECHANISM_PARAM_INVALID, other
// mechanisms CKR_MECHANISM_INVALID. Decryption uses the same rules.
std::string encryptionPaddingFor(const CK_MECHANISM& mechanism);

// Bytes that the random generator of an encryption or decryption gives before it reseeds.
inline constexpr std::size_t rngReseedInterval = 1024;
