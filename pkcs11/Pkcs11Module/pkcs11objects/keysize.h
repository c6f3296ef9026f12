#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/cryptoki.h"

// The bit length of a big-endian number (an RSA modulus): leading zero bytes and bits do not
// count; no bytes, or zero bytes only, give 0.
CK_ULONG bitLengthOf(std::span<const CK_BYTE> number) noexcept;

// A big-endian number as PKCS #11 big integers are given: without leading zero bytes (an INTEGER's
// sign octet included); zero stays one zero byte.
std::vector<CK_BYTE> withoutLeadingZeros(std::span<const CK_BYTE> number);

// CKA_EC_PARAMS of a key whose algorithm parameters are the given DER: the named curve's OBJECT
// IDENTIFIER as it stands; anything else (no parameters, explicit ones) gives an empty value.
std::vector<CK_BYTE> ecParametersOf(const std::optional<std::vector<CK_BYTE>>& parameters);

// CKA_EC_POINT: the encoded point wrapped in a DER OCTET STRING.
std::vector<CK_BYTE> ecPointOctetString(std::span<const CK_BYTE> point);
