/*
 * Builds an X.509 certificate with OpenSSL and returns it as DER. Each call makes a new key pair,
 * puts its public half into the certificate, signs with the private half and then drops it. The
 * issuer is therefore just a name: even when it differs from the subject, the certificate's own
 * key has signed it.
 */
#include "support/testcertificates.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace testenv {

namespace {

// Makes a unique_ptr deleter from an OpenSSL free function, so the objects are also freed when an
// exception is thrown.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;

Name makeName(const QList<QPair<QByteArray, QByteArray>>& entries) {
    Name name(X509_NAME_new());
    for (const auto& [field, value] : entries) {
        // Position -1 appends and set 0 starts a new name component, which keeps the order of the
        // list.
        if (!X509_NAME_add_entry_by_txt(name.get(), field.constData(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.constData()),
                                        int(value.size()), -1, 0)) {
            throw std::runtime_error("bad name entry");
        }
    }
    return name;
}

} // namespace

QByteArray makeCertificateDer(const CertificateRequest& request) {
    Key key(request.key == KeyType::Rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    if (!key) {
        throw std::runtime_error("key generation failed");
    }
    Cert cert(X509_new());
    // The field counts from zero, so 2 means version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), request.serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * request.validDays);
    X509_set_pubkey(cert.get(), key.get());
    Name subject = makeName(request.subject);
    Name issuer = makeName(request.issuer);
    X509_set_subject_name(cert.get(), subject.get());
    X509_set_issuer_name(cert.get(), issuer.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("signing failed");
    }
    // The first call only measures. The second moves the pointer it is given past the written
    // bytes, so it gets a separate variable.
    const int length = i2d_X509(cert.get(), nullptr);
    QByteArray der(length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(cert.get(), &out);
    return der;
}

} // namespace testenv
