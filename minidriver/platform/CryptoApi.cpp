/*
 * Implements CryptoAPI-style hashing on OpenSSL digests. Handles are addresses of heap objects
 * cast to integers, so each must be released exactly once by its matching call. A hash runs from
 * CryptCreateHash through CryptHashData to CryptGetHashParam, which closes the digest when the
 * value is first copied out, and ends in CryptDestroyHash. The provider handle is checked for
 * non-zero at creation but not linked to the hash. Failing calls return FALSE and leave the reason
 * in a per-thread code that success does not clear.
 */
#include "CryptoApi.h"

#include "WinError.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>

namespace {

// Trivially destructible, so the thread-local does not keep the library from unloading.
thread_local DWORD lastError = 0;

struct Provider {
    DWORD type;
};

struct CryptoApiHash {
    CryptoApiHash(EVP_MD_CTX* ctx, const EVP_MD* md) : ctx(ctx), md(md) {}
    EVP_MD_CTX* ctx;
    const EVP_MD* md;
    // Once set, value holds the digest and CryptHashData refuses more input.
    bool finished = false;
    unsigned char value[EVP_MAX_MD_SIZE] = {};
    unsigned int valueLength = 0;
};

// Returns FALSE so that a caller can set the code and leave in one statement.
BOOL Fail(DWORD error) {
    lastError = error;
    return FALSE;
}

const EVP_MD* Digest(ALG_ID algid) {
    switch (algid) {
    case CALG_SHA1:
        return EVP_sha1();
    case CALG_SHA_256:
        return EVP_sha256();
    case CALG_SHA_384:
        return EVP_sha384();
    case CALG_SHA_512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// Finalises the OpenSSL context once and keeps the bytes, since a context cannot be finalised
// again without a new init; later reads get the same value.
bool Finish(CryptoApiHash& hash) {
    if (!hash.finished) {
        if (EVP_DigestFinal_ex(hash.ctx, hash.value, &hash.valueLength) != 1) {
            return false;
        }
        hash.finished = true;
    }
    return true;
}

} // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR, DWORD dwProvType, DWORD dwFlags) {
    if (phProv == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Only ephemeral (verify-only) providers exist here: there are no key containers.
    if (szContainer != nullptr || (dwFlags & CRYPT_VERIFYCONTEXT) == 0) {
        return Fail(NTE_BAD_FLAGS);
    }
    if (dwProvType != PROV_RSA_FULL && dwProvType != PROV_RSA_AES) {
        return Fail(NTE_BAD_TYPE);
    }
    auto* provider = new (std::nothrow) Provider{dwProvType};
    if (provider == nullptr) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    *phProv = reinterpret_cast<HCRYPTPROV>(provider);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD) {
    if (hProv == 0) {
        return Fail(NTE_BAD_UID);
    }
    delete reinterpret_cast<Provider*>(hProv);
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY, DWORD, HCRYPTHASH* phHash) {
    if (hProv == 0 || phHash == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const EVP_MD* md = Digest(Algid);
    if (md == nullptr) {
        return Fail(NTE_BAD_ALGID);
    }
    // If the allocation yields null, the constructor arguments are not evaluated, so no EVP_MD_CTX
    // is left behind.
    auto* hash = new (std::nothrow) CryptoApiHash(EVP_MD_CTX_new(), md);
    if (hash == nullptr || hash->ctx == nullptr || EVP_DigestInit_ex(hash->ctx, md, nullptr) != 1) {
        if (hash != nullptr) {
            // EVP_MD_CTX_free accepts null, so this covers both a missing context and a failed
            // init.
            EVP_MD_CTX_free(hash->ctx);
            delete hash;
        }
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    *phHash = reinterpret_cast<HCRYPTHASH>(hash);
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD) {
    auto* hash = reinterpret_cast<CryptoApiHash*>(hHash);
    if (hash == nullptr || (pbData == nullptr && dwDataLen != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (hash->finished) {
        return Fail(NTE_BAD_HASH);
    }
    // Null data with length zero is valid and changes nothing.
    if (dwDataLen != 0 && EVP_DigestUpdate(hash->ctx, pbData, dwDataLen) != 1) {
        return Fail(NTE_BAD_HASH);
    }
    return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD) {
    auto* hash = reinterpret_cast<CryptoApiHash*>(hHash);
    if (hash == nullptr || pdwDataLen == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const auto size = static_cast<DWORD>(EVP_MD_get_size(hash->md));
    // Needs only the algorithm, so it works before and after the digest is closed.
    if (dwParam == HP_HASHSIZE) {
        if (pbData != nullptr) {
            if (*pdwDataLen < sizeof(DWORD)) {
                *pdwDataLen = sizeof(DWORD);
                return Fail(ERROR_MORE_DATA);
            }
            *reinterpret_cast<DWORD*>(pbData) = size;
        }
        *pdwDataLen = sizeof(DWORD);
        return TRUE;
    }
    if (dwParam != HP_HASHVAL) {
        return Fail(NTE_BAD_TYPE);
    }
    // A size query returns before Finish, as does a short buffer below, so the hash can still take
    // data afterwards. SHA-256 reports 32.
    if (pbData == nullptr) {
        *pdwDataLen = size;
        return TRUE;
    }
    if (*pdwDataLen < size) {
        *pdwDataLen = size;
        return Fail(ERROR_MORE_DATA);
    }
    if (!Finish(*hash)) {
        return Fail(NTE_BAD_HASH);
    }
    std::copy(hash->value, hash->value + hash->valueLength, pbData);
    *pdwDataLen = hash->valueLength;
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    auto* hash = reinterpret_cast<CryptoApiHash*>(hHash);
    if (hash == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    EVP_MD_CTX_free(hash->ctx);
    delete hash;
    return TRUE;
}
