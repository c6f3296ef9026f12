/*
 * Zeroes memory with explicit_bzero; null or empty buffers are left alone.
 */
#include "Bytes.h"

#include <cstring>

void SecureWipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0) {
        explicit_bzero(data, size);
    }
}
