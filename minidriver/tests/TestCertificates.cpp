/*
 * Creates short-lived self-signed certificates and computes SHA-1 and SHA-256 digests, both
 * through OpenSSL. Each certificate gets a freshly generated key, so two calls with the same
 * arguments give different bytes.
 */
#include "TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

Bytes MakeCertificate(const std::string& keyType, const std::string& commonName) {
    EVP_PKEY* key = nullptr;
    if (keyType == "rsa2048") {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
    } else if (keyType == "p256") {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    } else if (keyType == "p384") {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    }
    // An unknown keyType ends up here too, as no branch sets the key.
    if (key == nullptr) {
        throw std::runtime_error("key generation failed");
    }
    X509* x = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // An issuer equal to the subject makes the certificate self-signed. Signing comes last because
    // the signature covers the fields set before it.
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    // Given a null pointer, i2d_X509 allocates the buffer itself, and OPENSSL_free has to release
    // it.
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

namespace {
Bytes Digest(const Bytes& data, const EVP_MD* md) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    // Cuts the buffer from the largest digest size to the real one, 20 bytes for SHA-1 and 32 for
    // SHA-256.
    out.resize(n);
    return out;
}
} // namespace

Bytes Sha1(const Bytes& data) {
    return Digest(data, EVP_sha1());
}

Bytes Sha256(const Bytes& data) {
    return Digest(data, EVP_sha256());
}
