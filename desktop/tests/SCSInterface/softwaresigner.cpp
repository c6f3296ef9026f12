#include "softwaresigner.h"

#include "core/scsexception.h"

#include <openssl/ec.h>

#include <stdexcept>

namespace testenv {

namespace {

struct CardToken {
    int* destroyed;
};

const EVP_MD* mdOf(QCryptographicHash::Algorithm hash) {
    switch (hash) {
    case QCryptographicHash::Sha384:
        return EVP_sha384();
    case QCryptographicHash::Sha512:
        return EVP_sha512();
    default:
        return EVP_sha256();
    }
}

} // namespace

QSharedPointer<BufferedCard> fakeCard(int* destroyed) {
    auto* token = new CardToken{destroyed};
    return QSharedPointer<BufferedCard>(reinterpret_cast<BufferedCard*>(token), [](BufferedCard* card) {
        auto* owned = reinterpret_cast<CardToken*>(card);
        ++*owned->destroyed;
        delete owned;
    });
}

SoftwareKey makeSoftwareKey(SignerKey type, const QByteArray& commonName) {
    SoftwareKey result;
    switch (type) {
    case SignerKey::Rsa2048:
        result.key.reset(EVP_RSA_gen(2048));
        break;
    case SignerKey::EcP256:
        result.key.reset(EVP_EC_gen("P-256"));
        break;
    case SignerKey::EcP384:
        result.key.reset(EVP_EC_gen("P-384"));
        break;
    }
    scs::X509Ptr certificate(X509_new());
    if (!result.key || !certificate) {
        throw std::runtime_error("key generation failed");
    }
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 4242);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24);
    X509_set_pubkey(certificate.get(), result.key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.constData()),
                               int(commonName.size()), -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), result.key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("certificate signing failed");
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    result.certificateDer = QByteArray(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return result;
}

SoftwareSigner::SoftwareSigner(SignerKey type)
    : rsa(type == SignerKey::Rsa2048), key(makeSoftwareKey(type, "Software Signer")),
      card_(fakeCard(&destroyed_)) {}

SigningCardSelection SoftwareSigner::selection() {
    CardCertificate certificate(1);
    certificate.setCertificateDer(key.certificateDer);
    SigningCardSelection result;
    result.assign(card_, 1, rsa, certificate);
    return result;
}

void SoftwareSigner::selectScsCertificate(const SCSSelector&, int timeoutSeconds, CardCertificate& signer,
                                          CardCertificate&, CardCertificate&, const QString&,
                                          SigningCardSelection& selection) {
    timeoutSeen = timeoutSeconds;
    if (chooseNothing) {
        return;
    }
    selection = this->selection();
    signer = selection.certificate;
}

QByteArray SoftwareSigner::signScsContent(const QByteArray& bytesToSign, const QString& description,
                                          QString& signatureAlgorithm, int timeoutSeconds,
                                          QCryptographicHash::Algorithm hash, QByteArray& signature,
                                          const QString&, const CardCertificate&, const QString& contentType,
                                          const QSharedPointer<BufferedCard>&, int, bool rsaKey,
                                          const QString&, const QString&, const QByteArray&,
                                          const QByteArray&) {
    timeoutSeen = timeoutSeconds;
    lastBytesToSign = bytesToSign;
    lastDescription = description;
    if (signatureAlgorithm.isEmpty()) {
        signatureAlgorithm = rsaKey ? QStringLiteral("RSA") : QStringLiteral("ECDSA");
    }
    if (!rsaKey && signatureAlgorithm != QLatin1String("ECDSA")) {
        throw SCSException(400, QStringLiteral("Unable to use signature algorithm %1 with EC certificate")
                                    .arg(signatureAlgorithm));
    }
    const QByteArray digest =
        contentType == QLatin1String("data") ? QCryptographicHash::hash(bytesToSign, hash) : bytesToSign;

    scs::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key.key.get(), nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), mdOf(hash)) <= 0) {
        throw std::runtime_error("sign init failed");
    }
    if (rsaKey && signatureAlgorithm == QLatin1String("RSASSA-PSS")) {
        if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), RSA_PSS_SALTLEN_DIGEST) <= 0) {
            throw std::runtime_error("PSS setup failed");
        }
    }
    const auto* input = reinterpret_cast<const unsigned char*>(digest.constData());
    size_t length = 0;
    if (EVP_PKEY_sign(context.get(), nullptr, &length, input, size_t(digest.size())) <= 0) {
        throw std::runtime_error("sign failed");
    }
    QByteArray result(qsizetype(length), '\0');
    if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(result.data()), &length, input,
                      size_t(digest.size())) <= 0) {
        throw std::runtime_error("sign failed");
    }
    result.resize(qsizetype(length));
    signature = result;
    return result;
}

} // namespace testenv
