#include "SCSInterface/scscmssignature.h"

#include "SCSInterface/opensslptr.h"
#include "SCSInterface/scscmshandler.h"
#include "SCSInterface/scscontentdescription.h"
#include "core/scsexception.h"

namespace {

constexpr int kTimeoutSeconds = 30;

[[noreturn]] void failWith(const char* message) {
    throw SCSException(500, QString::fromLatin1(message));
}

int digestNid(const QString& hashName) {
    if (hashName == QLatin1String("SHA512")) {
        return NID_sha512;
    }
    if (hashName == QLatin1String("SHA384")) {
        return NID_sha384;
    }
    return NID_sha256;
}

int ecdsaNid(int digest) {
    switch (digest) {
    case NID_sha512:
        return NID_ecdsa_with_SHA512;
    case NID_sha384:
        return NID_ecdsa_with_SHA384;
    default:
        return NID_ecdsa_with_SHA256;
    }
}

bool setWithNullParameters(X509_ALGOR* algorithm, int nid) {
    ASN1_OBJECT* object = OBJ_nid2obj(nid);
    return object != nullptr && X509_ALGOR_set0(algorithm, object, V_ASN1_NULL, nullptr) == 1;
}

scs::X509AlgorPtr algorithmWithNullParameters(int nid) {
    scs::X509AlgorPtr algorithm(X509_ALGOR_new());
    if (!algorithm || !setWithNullParameters(algorithm.get(), nid)) {
        return {};
    }
    return algorithm;
}

// RSASSA-PSS with the request's hash, MGF1 over the same hash and a salt as long as the hash,
// which is how the card pads.
scs::X509AlgorPtr rsaPssAlgorithm(int digest) {
    const EVP_MD* md = EVP_get_digestbynid(digest);
    scs::RsaPssParamsPtr params(RSA_PSS_PARAMS_new());
    scs::X509AlgorPtr mgfHash(X509_ALGOR_new());
    if (md == nullptr || !params || !mgfHash) {
        return {};
    }
    params->hashAlgorithm = X509_ALGOR_new();
    params->maskGenAlgorithm = X509_ALGOR_new();
    params->saltLength = ASN1_INTEGER_new();
    if (params->hashAlgorithm == nullptr || params->maskGenAlgorithm == nullptr ||
        params->saltLength == nullptr || ASN1_INTEGER_set(params->saltLength, EVP_MD_get_size(md)) != 1) {
        return {};
    }
    X509_ALGOR_set_md(params->hashAlgorithm, md);
    X509_ALGOR_set_md(mgfHash.get(), md);
    ASN1_STRING* mgfParameters = nullptr;
    if (ASN1_item_pack(mgfHash.get(), ASN1_ITEM_rptr(X509_ALGOR), &mgfParameters) == nullptr) {
        return {};
    }
    if (X509_ALGOR_set0(params->maskGenAlgorithm, OBJ_nid2obj(NID_mgf1), V_ASN1_SEQUENCE, mgfParameters) !=
        1) {
        ASN1_STRING_free(mgfParameters);
        return {};
    }
    ASN1_STRING* encoded = nullptr;
    if (ASN1_item_pack(params.get(), ASN1_ITEM_rptr(RSA_PSS_PARAMS), &encoded) == nullptr) {
        return {};
    }
    scs::X509AlgorPtr algorithm(X509_ALGOR_new());
    if (!algorithm ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, encoded) != 1) {
        ASN1_STRING_free(encoded);
        return {};
    }
    return algorithm;
}

// The signed attributes over the content's digest (a "digest" request's content is one) and the
// signer certificate's SHA-256; set receives the DER of their SET.
scs::AttributeListPtr signedAttributes(const CmsSignatureInput& input, bool encapsulated, QByteArray& set) {
    const QByteArray messageDigest =
        encapsulated ? QCryptographicHash::hash(input.content, input.hash) : input.content;
    const QByteArray certificateHash =
        QCryptographicHash::hash(input.key.certificate.toDer(), QCryptographicHash::Sha256);
    try {
        return buildSignedAttributes(messageDigest, certificateHash,
                                     input.signatureType == QLatin1String("cms"), set);
    } catch (const SCSException&) {
        failWith("Error in creating CMS authenticated attributes");
    }
}

// The card's signature over the attribute SET.
QByteArray signAttributes(ScsCardAccess& cards, const CmsSignatureInput& input, bool encapsulated,
                          const QByteArray& set, QString& signatureAlgorithm) {
    // The card always signs the hash of the attribute SET: it hashes "data" itself, a digest
    // request gets the hash ready-made.
    const QByteArray toSign = encapsulated ? set : QCryptographicHash::hash(set, input.hash);
    QByteArray signature;
    cards.signScsContent(toSign, describeScsContent(input.content, input.contentType, input.hashName),
                         signatureAlgorithm, kTimeoutSeconds, input.hash, signature, input.signatureType,
                         input.key.certificate, input.contentType, input.key.card, input.key.certificateKind,
                         input.key.rsaKey, input.origin, input.version, input.serverKey, input.content);
    return signature;
}

void setIssuerAndSerial(PKCS7_SIGNER_INFO* signerInfo, X509* signer) {
    if (X509_NAME_set(&signerInfo->issuer_and_serial->issuer, X509_get_issuer_name(signer)) != 1) {
        failWith("Failed to convert user certificate");
    }
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(signer));
    if (serial == nullptr) {
        failWith("Failed to convert user certificate");
    }
    ASN1_INTEGER_free(signerInfo->issuer_and_serial->serial);
    signerInfo->issuer_and_serial->serial = serial;
}

// "cms" names the key's signature algorithm; a PSS signature needs the RSASSA-PSS identifier with
// its parameters, or nobody could verify it. "cms-pades" names the hash for EC keys only. With an
// RSA key it keeps the key-based identifier too (rsaEncryption, or RSASSA-PSS with its
// parameters): OpenSSL and other verifiers refuse a hash OID as the signature algorithm of an RSA
// SignerInfo, since it names no padding.
scs::X509AlgorPtr signatureAlgorithmOf(const CmsSignatureInput& input, int digest,
                                       const QString& signatureAlgorithm) {
    scs::X509AlgorPtr keyBased;
    if (!input.key.rsaKey) {
        keyBased = algorithmWithNullParameters(ecdsaNid(digest));
    } else if (signatureAlgorithm == QLatin1String("RSASSA-PSS")) {
        keyBased = rsaPssAlgorithm(digest);
    } else {
        keyBased = algorithmWithNullParameters(NID_rsaEncryption);
    }
    scs::X509AlgorPtr hashBased = algorithmWithNullParameters(digest);
    if (!keyBased || !hashBased) {
        failWith("Failed to convert encryption algorithm");
    }
    const bool namesHash = input.signatureType != QLatin1String("cms") && !input.key.rsaKey;
    return namesHash ? std::move(hashBased) : std::move(keyBased);
}

// The SignerInfo: version 1, issuer and serial, digest and signature algorithms, the signed
// attributes and the card's signature; no unsigned attributes.
scs::Pkcs7SignerInfoPtr signerInfoOf(const CmsSignatureInput& input, X509* signer,
                                     scs::AttributeListPtr attributes, const QByteArray& signature,
                                     const QString& signatureAlgorithm) {
    scs::Pkcs7SignerInfoPtr signerInfo(PKCS7_SIGNER_INFO_new());
    if (!signerInfo) {
        failWith("Failed to convert user certificate");
    }
    setIssuerAndSerial(signerInfo.get(), signer);
    const int digest = digestNid(input.hashName);
    if (!setWithNullParameters(signerInfo->digest_alg, digest)) {
        failWith("Failed to convert digest algorithm");
    }
    X509_ALGOR_free(signerInfo->digest_enc_alg);
    signerInfo->digest_enc_alg = signatureAlgorithmOf(input, digest, signatureAlgorithm).release();

    scs::Asn1IntegerPtr version = toAsn1Integer(QStringLiteral("1"));
    if (!version) {
        failWith("Failed to create cms structure");
    }
    ASN1_INTEGER_free(signerInfo->version);
    signerInfo->version = version.release();

    // The SignerInfo keeps the attributes in the order that the card signed.
    if (PKCS7_set_signed_attributes(signerInfo.get(), attributes.get()) != 1 ||
        ASN1_OCTET_STRING_set(signerInfo->enc_digest,
                              reinterpret_cast<const unsigned char*>(signature.constData()),
                              int(signature.size())) != 1) {
        failWith("Failed to create cms structure");
    }
    return signerInfo;
}

// The SignedData around the SignerInfo, with the signer certificate only; the content inside for
// "data", detached for "digest".
scs::Pkcs7Ptr signedData(const CmsSignatureInput& input, bool encapsulated, X509* signer,
                         scs::Pkcs7SignerInfoPtr signerInfo) {
    scs::Pkcs7Ptr pkcs7(PKCS7_new());
    if (!pkcs7 || PKCS7_set_type(pkcs7.get(), NID_pkcs7_signed) != 1 ||
        PKCS7_content_new(pkcs7.get(), NID_pkcs7_data) != 1) {
        failWith("Failed to create cms structure");
    }
    if (encapsulated) {
        ASN1_OCTET_STRING* inner = pkcs7->d.sign->contents->d.data;
        if (inner == nullptr ||
            ASN1_OCTET_STRING_set(inner, reinterpret_cast<const unsigned char*>(input.content.constData()),
                                  int(input.content.size())) != 1) {
            failWith("Failed to add original data");
        }
    } else if (PKCS7_set_detached(pkcs7.get(), 1) != 1) {
        failWith("Failed to create cms structure");
    }
    if (PKCS7_add_certificate(pkcs7.get(), signer) != 1) {
        failWith("Failed to add signer certificate");
    }
    if (PKCS7_add_signer(pkcs7.get(), signerInfo.get()) != 1) {
        failWith("Failed to add signer info");
    }
    signerInfo.release();
    return pkcs7;
}

} // namespace

void selectCmsSigner(ScsCardAccess& cards, const SCSSelector& selector, const QString& contentType,
                     CardCertificate& signer, CardCertificate& firstCa, CardCertificate& secondCa,
                     SigningCardSelection& selection) {
    cards.selectScsCertificate(selector, kTimeoutSeconds, signer, firstCa, secondCa, contentType, selection);
    if (selection.card.isNull()) {
        failWith("Error in selecting certificate for sign");
    }
}

QByteArray createCmsSignature(ScsCardAccess& cards, const CmsSignatureInput& input,
                              QString& signatureAlgorithm) {
    const bool encapsulated = input.contentType == QLatin1String("data");
    QByteArray attributesSet;
    scs::AttributeListPtr attributes = signedAttributes(input, encapsulated, attributesSet);
    const QByteArray signature =
        signAttributes(cards, input, encapsulated, attributesSet, signatureAlgorithm);

    const QByteArray signerDer = input.key.certificate.toDer();
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(signerDer.constData());
    scs::X509Ptr signer(d2i_X509(nullptr, &cursor, long(signerDer.size())));
    if (!signer) {
        failWith("Failed to convert user certificate");
    }
    scs::Pkcs7SignerInfoPtr signerInfo =
        signerInfoOf(input, signer.get(), std::move(attributes), signature, signatureAlgorithm);
    return pkcs7ToDer(signedData(input, encapsulated, signer.get(), std::move(signerInfo)));
}
