/*
 * Tests a certificate against a selector in up to four steps (issuer, authority key identifier,
 * key usage, key algorithm), and the first mismatch rejects it. The helpers that need OpenSSL each
 * decode the certificate's DER again and own the result through a smart pointer, so they can be
 * called in any order. They report failure as an empty or opaque value instead of throwing. The
 * filter weighs such failures differently: an undecodable certificate fails a non-empty issuer
 * list but skips the key usage step.
 */
#include "Card/certificatefilter.h"

#include "core/messagelogger.h"

#include <QSslCertificateExtension>
#include <QVariantMap>
#include <QtDebug>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// ASN1_STRFLGS_RFC2253 | ASN1_STRFLGS_ESC_QUOTE | XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV |
// XN_FLAG_FN_SN
constexpr unsigned long kIssuerPrintFlags = 0x12031F;

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Returns null for empty or unparsable DER, so callers must test the result. d2i_X509 advances the
// pointer it is given, which is why it gets the separate variable `bytes`.
X509Ptr decodeCertificate(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(der.isEmpty() ? nullptr : d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
}

struct KeyUsageBit {
    unsigned char mask;
    const char* name;
};

// The masks apply to the first octet of the KeyUsage bit string, whose bit 0 is the most
// significant one (0x80). The names are lower case because the filter lowers the wanted names
// before it compares.
const KeyUsageBit kKeyUsageBits[] = {
    {0x80, "digitalsignature"}, {0x40, "nonrepudiation"}, {0x20, "keyencipherment"},
    {0x10, "dataencipherment"}, {0x08, "keyagreement"},   {0x04, "keycertsign"},
    {0x02, "crlsign"},          {0x01, "encipheronly"},
};

QString authorityKeyIdentifier(const QSslCertificate& certificate) {
    for (const QSslCertificateExtension& extension : certificate.extensions()) {
        if (extension.oid() == QLatin1String("2.5.29.35")) {
            // Qt gives the key identifier as hexadecimal text; the selector carries its bytes.
            const QByteArray hex = extension.value().toMap().value(QStringLiteral("keyid")).toByteArray();
            // fromHex skips characters that are not hex digits, so separators do no harm: "01:AB"
            // gives the bytes 01 AB and then "Aas=".
            return QString::fromLatin1(QByteArray::fromHex(hex).toBase64());
        }
    }
    return {};
}

} // namespace

QSsl::KeyAlgorithm certificateKeyAlgorithm(const QSslCertificate& certificate) {
    const X509Ptr x509 = decodeCertificate(certificate);
    // The key is borrowed from x509 and must be neither freed nor used after it.
    const EVP_PKEY* key = x509 ? X509_get0_pubkey(x509.get()) : nullptr;
    if (key == nullptr) {
        return QSsl::Opaque;
    }
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
        return QSsl::Rsa;
    case EVP_PKEY_EC:
        return QSsl::Ec;
    case EVP_PKEY_DSA:
        return QSsl::Dsa;
    case EVP_PKEY_DH:
        return QSsl::Dh;
    default:
        return QSsl::Opaque;
    }
}

QString printedIssuerName(const QSslCertificate& certificate) {
    const X509Ptr x509 = decodeCertificate(certificate);
    if (!x509) {
        qDebug() << "Failed to convert QByteArray to X509";
        return {};
    }
    BIO* bio = BIO_new(BIO_s_mem());
    QString text;
    if (bio != nullptr &&
        X509_NAME_print_ex(bio, X509_get_issuer_name(x509.get()), 0, kIssuerPrintFlags) >= 0) {
        // The data belong to the BIO and are not null-terminated, so they are copied with their
        // length before BIO_free.
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        text = QString::fromUtf8(data, static_cast<qsizetype>(length));
    } else {
        qDebug() << "Failed to print X509_NAME";
    }
    BIO_free(bio);
    return text;
}

QString base64IssuerName(const QSslCertificate& certificate) {
    const X509Ptr x509 = decodeCertificate(certificate);
    if (!x509) {
        qDebug() << "Failed to convert QByteArray to X509";
        return {};
    }
    unsigned char* der = nullptr;
    // Because der starts as null, OpenSSL allocates the buffer; it has to be released once the
    // bytes are copied.
    const int length = i2d_X509_NAME(X509_get_issuer_name(x509.get()), &der);
    if (length <= 0 || der == nullptr) {
        qDebug() << "Failed to encode issuer name to DER format";
        return {};
    }
    const QByteArray bytes(reinterpret_cast<const char*>(der), length);
    CRYPTO_free(der, OPENSSL_FILE, OPENSSL_LINE);
    return QStringLiteral("base64:") + QString::fromLatin1(bytes.toBase64());
}

QStringList keyUsageNames(const QSslCertificate& certificate) {
    const X509Ptr x509 = decodeCertificate(certificate);
    if (!x509) {
        return {};
    }
    // Returns a new object that must be freed here, or null when the extension is absent or cannot
    // be decoded.
    auto* usage =
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x509.get(), NID_key_usage, nullptr, nullptr));
    if (usage == nullptr) {
        return {};
    }
    QStringList names;
    if (ASN1_STRING_length(usage) > 0) {
        // A first octet of 0xC0, for example, yields digitalsignature and nonrepudiation. The
        // length test above keeps an empty bit string from being read.
        const unsigned char first = ASN1_STRING_get0_data(usage)[0];
        for (const KeyUsageBit& bit : kKeyUsageBits) {
            if ((first & bit.mask) != 0) {
                names << QString::fromLatin1(bit.name);
            }
        }
    }
    ASN1_BIT_STRING_free(usage);
    return names;
}

bool filterCertificateByKeyUsage(const QSslCertificate& certificate, const SCSSelector& selector,
                                 const QString& contentType) {
    if (!selector.issuers.isEmpty()) {
        const X509Ptr x509 = decodeCertificate(certificate);
        QString printed;
        QString base64;
        if (x509) {
            printed = printedIssuerName(certificate);
            base64 = base64IssuerName(certificate);
        } else {
            qDebug() << "Failed to convert QByteArray to X509";
        }
        // Either spelling of the issuer is enough. The isEmpty tests keep a failed conversion from
        // matching an empty entry in the selector.
        if (!(selector.issuers.contains(printed) && !printed.isEmpty()) &&
            !(selector.issuers.contains(base64) && !base64.isEmpty())) {
            return false;
        }
    }

    // A certificate without the extension yields an empty identifier, which a list of real
    // identifiers does not contain.
    if (!selector.akis.isEmpty() && !selector.akis.contains(authorityKeyIdentifier(certificate))) {
        return false;
    }

    if (!selector.keyusages.isEmpty()) {
        // An undecodable certificate or a missing extension is only logged, and the filter goes on
        // to the key algorithm.
        const X509Ptr x509 = decodeCertificate(certificate);
        if (!x509) {
            qDebug() << "Failed to convert QSslCertificate to X509";
        } else if (X509_get_ext_by_NID(x509.get(), NID_key_usage, -1) < 0) {
            qDebug() << "KeyUsage extension not found";
        } else {
            const QStringList names = keyUsageNames(certificate);
            // Applies whatever usages were asked for: a certificate with both digitalsignature and
            // nonrepudiation is rejected for digest content even if the selector wants just
            // nonrepudiation.
            if (names.contains(QLatin1String("digitalsignature")) && contentType != QLatin1String("data")) {
                MessageLogger::instance()->log(
                    QStringLiteral(
                        "Excluding certificate for having digitalSignature bit set: data to be signed is "
                        "in digest format."),
                    MessageLogger::Debug);
                return false;
            }
            // Every wanted usage must be present; additional bits in the certificate do not
            // matter.
            for (const QString& wanted : selector.keyusages) {
                if (!names.contains(wanted.toLower())) {
                    return false;
                }
            }
        }
    }

    if (!selector.keyalgorithms.isEmpty()) {
        // A key that cannot be read is neither, and no algorithm list names it.
        const QSsl::KeyAlgorithm keyAlgorithm = certificateKeyAlgorithm(certificate);
        const QString algorithm = keyAlgorithm == QSsl::Ec    ? QStringLiteral("EC")
                                  : keyAlgorithm == QSsl::Rsa ? QStringLiteral("RSA")
                                                              : QString();
        // A mismatch rejects only under strictKeyPolicy; otherwise the list has no effect on the
        // result.
        if (!selector.keyalgorithms.contains(algorithm) && selector.strictKeyPolicy) {
            return false;
        }
    }
    return true;
}
