#include "Bytes.h"

#include "platform/WinBase.h"

#include <algorithm>
#include <new>

void SecureWipe(void* data, std::size_t size) {
    if (data != nullptr && size != 0) {
        SecureZeroMemory(data, size);
    }
}

namespace {

void FreeBlock(void* block, std::size_t) {
    ::operator delete(block);
}

} // namespace

void (*SecretStorage::releaseAfterWipe)(void*, std::size_t) = FreeBlock;

void* SecretStorage::Allocate(std::size_t size) {
    return ::operator new(size);
}

void SecretStorage::Release(void* block, std::size_t size) {
    SecureWipe(block, size);
    releaseAfterWipe(block, size);
}

bool operator==(const SecretBytes& secret, const Bytes& bytes) {
    return std::equal(secret.begin(), secret.end(), bytes.begin(), bytes.end());
}
