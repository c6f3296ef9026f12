#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/conversions.h"
#include "core/cryptoki.h"

// What the card signs for a mechanism and the caller's data, with the scheme and hash the card is
// told: the data's hash computed here, the digest of a DER DigestInfo (CKM_RSA_PKCS), or the data
// itself as a digest whose length names its hash (CKM_ECDSA).
struct ValueToSign {
    std::vector<std::uint8_t> value;
    SignatureScheme scheme;
};

ValueToSign valueToSign(CK_MECHANISM_TYPE mechanism, std::span<const std::uint8_t> data);

// The digest of a DigestInfo for SHA-1, SHA-256 or SHA-512 whose parameters are an ASN.1 NULL.
ValueToSign digestFromDigestInfo(std::span<const std::uint8_t> data);
