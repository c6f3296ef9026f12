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

// Storage of buffers that hold secrets: every block is wiped whole before it goes back, also the
// blocks a growing vector leaves behind. The release step after the wipe is replaceable so that
// tests can hold the storage and look at it; it frees the block by default.
struct SecretStorage {
    static void* Allocate(std::size_t size);
    static void Release(void* block, std::size_t size);
    static void (*releaseAfterWipe)(void* block, std::size_t size);
};

template <typename T>
struct SecretAllocator {
    using value_type = T;
    SecretAllocator() = default;
    template <typename U>
    SecretAllocator(const SecretAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(SecretStorage::Allocate(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) { SecretStorage::Release(p, n * sizeof(T)); }
    template <typename U>
    bool operator==(const SecretAllocator<U>&) const {
        return true;
    }
};

// Bytes that hold a secret (a PIN block, deciphered data, an agreed secret). Its storage comes
// from SecretStorage, so every block is wiped when it goes back: on destruction, assignment,
// growth and move alike, and a copy lives in storage of its own.
class SecretBytes : public std::vector<BYTE, SecretAllocator<BYTE>> {
public:
    using Base = std::vector<BYTE, SecretAllocator<BYTE>>;
    using Base::Base;
    SecretBytes() = default;
    // Copies plain bytes into secret storage; the plain copy stays its owner's.
    SecretBytes(const Bytes& bytes) : Base(bytes.begin(), bytes.end()) {}
};

bool operator==(const SecretBytes& secret, const Bytes& bytes);
