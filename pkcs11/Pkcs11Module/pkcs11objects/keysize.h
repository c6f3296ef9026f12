#pragma once

#include <span>

#include "cryptoki.h"

// The bit length of a big-endian number (an RSA modulus): leading zero bytes and bits do not
// count; no bytes, or zero bytes only, give 0.
CK_ULONG bitLengthOf(std::span<const CK_BYTE> number) noexcept;
