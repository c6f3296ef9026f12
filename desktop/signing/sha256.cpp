/*
 * Wraps an OpenSSL digest context that each object owns alone, so copying duplicates the hash
 * state.
 */
#include "signing/sha256.h"

#include <new>

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here;
        // null is accepted.
        EVP_MD_CTX_free(context_);
        throw std::bad_alloc();
    }
}

Sha256::Sha256(const Sha256& other) : context_(EVP_MD_CTX_new()) {
    if (context_ == nullptr || EVP_MD_CTX_copy_ex(context_, other.context_) != 1) {
        EVP_MD_CTX_free(context_);
        throw std::bad_alloc();
    }
}

Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other && EVP_MD_CTX_copy_ex(context_, other.context_) != 1) {
        throw std::bad_alloc();
    }
    return *this;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::add(const char* data, qsizetype size) {
    EVP_DigestUpdate(context_, data, size_t(size));
}

QByteArray Sha256::result() const {
    // Finalizing ends a context, so it happens on a copy and `add` can continue. The buffer
    // shrinks from 64 bytes to 32.
    Sha256 copy(*this);
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(copy.context_, reinterpret_cast<unsigned char*>(digest.data()), &length);
    digest.truncate(int(length));
    return digest;
}
