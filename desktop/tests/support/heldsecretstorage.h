#pragma once
// A SecretString storage for tests that keeps every buffer it hands out, also after the secret
// gave it back, so a test can read what a released buffer still holds.

#include "core/secrets.h"

#include <QByteArray>

#include <cstddef>
#include <vector>

namespace testenv {

class HeldSecretStorage {
public:
    struct Block {
        unsigned char* data = nullptr;
        std::size_t size = 0;
        bool released = false;
    };

    // Installs itself; one at a time. Secrets made before it keep their own storage.
    HeldSecretStorage();
    ~HeldSecretStorage();
    HeldSecretStorage(const HeldSecretStorage&) = delete;
    HeldSecretStorage& operator=(const HeldSecretStorage&) = delete;

    const std::vector<Block>& blocks() const { return blocks_; }
    // The bytes of block i as they are now.
    QByteArray contents(std::size_t i) const;
    // True when block i is all zero bytes.
    bool isZero(std::size_t i) const;

private:
    static void* allocate(std::size_t bytes);
    static void release(void* data, std::size_t bytes);

    std::vector<Block> blocks_;
    SecretStorage storage_{allocate, release};
};

} // namespace testenv
