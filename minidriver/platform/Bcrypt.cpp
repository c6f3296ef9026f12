/*
 * Computes SHA-1, SHA-256, SHA-384 and SHA-512 digests behind CNG-style handles, with OpenSSL
 * doing the work. A provider handle stands for one digest; creating a hash from it sets up a
 * separate OpenSSL context, which takes data in pieces until the finish call writes the digest.
 * Handles are plain pointers to heap objects, so the caller must close or destroy each one once
 * and must not pass one kind where the other is expected.
 */
#include "Bcrypt.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>
#include <string_view>

namespace {

struct Algorithm {
    const EVP_MD* md;
};

struct BcryptHash {
    // Owned by this object and freed with it in BCryptDestroyHash.
    EVP_MD_CTX* ctx;
    // Copied from the provider, so the hash does not refer to the Algorithm object after its
    // creation.
    const EVP_MD* md;
};

// Names are compared exactly, including case; an unknown one gives null, which the open call
// reports as STATUS_NOT_FOUND.
const EVP_MD* DigestByName(std::u16string_view name) {
    if (name == u"SHA1") {
        return EVP_sha1();
    }
    if (name == u"SHA256") {
        return EVP_sha256();
    }
    if (name == u"SHA384") {
        return EVP_sha384();
    }
    if (name == u"SHA512") {
        return EVP_sha512();
    }
    return nullptr;
}

} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, LPCWSTR pszAlgId, LPCWSTR, ULONG) {
    if (phAlgorithm == nullptr || pszAlgId == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const EVP_MD* md = DigestByName(pszAlgId);
    if (md == nullptr) {
        return STATUS_NOT_FOUND;
    }
    auto* algorithm = new (std::nothrow) Algorithm{md};
    if (algorithm == nullptr) {
        return STATUS_NO_MEMORY;
    }
    *phAlgorithm = algorithm;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGetProperty(BCRYPT_ALG_HANDLE hObject, LPCWSTR pszProperty, PUCHAR pbOutput, ULONG cbOutput,
                           ULONG* pcbResult, ULONG) {
    auto* algorithm = static_cast<Algorithm*>(hObject);
    if (algorithm == nullptr || pszProperty == nullptr || pcbResult == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The digest length is the only property answered.
    if (std::u16string_view(pszProperty) != BCRYPT_HASH_LENGTH) {
        return STATUS_NOT_SUPPORTED;
    }
    *pcbResult = sizeof(DWORD);
    // A null output buffer is a size query: *pcbResult is already set to 4, the size of the DWORD,
    // not of the digest.
    if (pbOutput == nullptr) {
        return STATUS_SUCCESS;
    }
    if (cbOutput < sizeof(DWORD)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The value is 20, 32, 48 or 64 bytes, depending on the digest.
    const auto length = static_cast<DWORD>(EVP_MD_get_size(algorithm->md));
    std::memcpy(pbOutput, &length, sizeof(length));
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash, PUCHAR, ULONG,
                          PUCHAR pbSecret, ULONG cbSecret, ULONG) {
    auto* algorithm = static_cast<Algorithm*>(hAlgorithm);
    if (algorithm == nullptr || phHash == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (pbSecret != nullptr || cbSecret != 0) {
        return STATUS_NOT_SUPPORTED; // no HMAC here
    }
    auto* hash = new (std::nothrow) BcryptHash{EVP_MD_CTX_new(), algorithm->md};
    if (hash == nullptr || hash->ctx == nullptr || EVP_DigestInit_ex(hash->ctx, hash->md, nullptr) != 1) {
        // Any of the three steps may have failed. EVP_MD_CTX_free accepts null, so a missing
        // context needs no case of its own.
        if (hash != nullptr) {
            EVP_MD_CTX_free(hash->ctx);
            delete hash;
        }
        return STATUS_NO_MEMORY;
    }
    *phHash = hash;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hHash, PUCHAR pbInput, ULONG cbInput, ULONG) {
    auto* hash = static_cast<BcryptHash*>(hHash);
    if (hash == nullptr || (pbInput == nullptr && cbInput != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    // An empty piece succeeds without reaching OpenSSL, so a null pointer with count 0 is
    // accepted.
    return cbInput == 0 || EVP_DigestUpdate(hash->ctx, pbInput, cbInput) == 1 ? STATUS_SUCCESS
                                                                              : STATUS_INVALID_PARAMETER;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, PUCHAR pbOutput, ULONG cbOutput, ULONG) {
    auto* hash = static_cast<BcryptHash*>(hHash);
    // The buffer must match the digest length exactly; 64 bytes for a SHA-256 digest are refused,
    // not partly filled.
    if (hash == nullptr || pbOutput == nullptr || cbOutput != static_cast<ULONG>(EVP_MD_get_size(hash->md))) {
        return STATUS_INVALID_PARAMETER;
    }
    unsigned int length = 0;
    // Finalises the context, so no more data may be added; the handle must still be destroyed.
    return EVP_DigestFinal_ex(hash->ctx, pbOutput, &length) == 1 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) {
    auto* hash = static_cast<BcryptHash*>(hHash);
    if (hash == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    EVP_MD_CTX_free(hash->ctx);
    delete hash;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, ULONG) {
    if (hAlgorithm == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    delete static_cast<Algorithm*>(hAlgorithm);
    return STATUS_SUCCESS;
}
