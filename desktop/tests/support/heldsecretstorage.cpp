/*
 * Hands out heap blocks to secrets and records each one, so that giving a block back only marks it
 * and its bytes stay readable. The constructor installs the two static functions as the secret
 * storage, and they reach the live object through a file-wide pointer. The destructor uninstalls
 * them, expects every block to have come back and frees those that did.
 */
#include "support/heldsecretstorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace testenv {

namespace {

// Null tells release() that the keeper is gone and that the heap takes the block.
HeldSecretStorage* g_current = nullptr;

} // namespace

HeldSecretStorage::HeldSecretStorage() {
    g_current = this;
    setSecretStorage(&storage_);
}

HeldSecretStorage::~HeldSecretStorage() {
    setSecretStorage(nullptr);
    g_current = nullptr;
    for (const Block& block : blocks_) {
        EXPECT_TRUE(block.released) << "a secret buffer outlived its test";
        // One still in use goes back to the heap when its secret releases it.
        if (block.released) {
            std::free(block.data);
        }
    }
}

QByteArray HeldSecretStorage::contents(std::size_t i) const {
    const Block& block = blocks_.at(i);
    return QByteArray(reinterpret_cast<const char*>(block.data), qsizetype(block.size));
}

bool HeldSecretStorage::isZero(std::size_t i) const {
    const Block& block = blocks_.at(i);
    return std::all_of(block.data, block.data + block.size, [](unsigned char c) { return c == 0; });
}

void* HeldSecretStorage::allocate(std::size_t bytes) {
    auto* data = static_cast<unsigned char*>(std::malloc(bytes));
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    g_current->blocks_.push_back({data, bytes, false});
    return data;
}

void HeldSecretStorage::release(void* data, std::size_t bytes) {
    if (g_current == nullptr) {
        std::free(data);
        return;
    }
    // The search by address is unambiguous because no recorded block is freed while the object
    // lives, so malloc cannot hand out the same address again.
    for (Block& block : g_current->blocks_) {
        if (block.data == data) {
            EXPECT_FALSE(block.released) << "a secret buffer was given back twice";
            EXPECT_EQ(block.size, bytes);
            block.released = true;
            return;
        }
    }
    ADD_FAILURE() << "a secret buffer that this storage never handed out was given back";
}

} // namespace testenv
