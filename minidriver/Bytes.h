#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <vector>

using Bytes = std::vector<BYTE>;

// Overwrites a buffer that held secret bytes (a PIN block) in a way the compiler keeps.
void SecureWipe(void* data, std::size_t size);
inline void SecureWipe(Bytes& bytes) {
    SecureWipe(bytes.data(), bytes.size());
}
