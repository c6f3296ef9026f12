/*
 * Does the wiping for SecureBuffer and WipingAllocator; null or zero-size blocks are skipped.
 */
#include "core/securebuffer.h"

#include <cstring>

void wipeBytes(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        explicit_bzero(data, size);
    }
}
