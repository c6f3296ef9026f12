/*
 * Builds the SignerInfo first, then the SignedData around it, and can later attach a time stamp
 * token. Smart pointers hold each part until OpenSSL takes it over, so a `ContainerError` at any
 * step leaks nothing. The signature bytes are stored as given, without conversion.
 */
#include "signing/signaturecontainer.h"

#include "SCSInterface/scscmshandler.h"

namespace signing {

namespace {

bool setWithNullParameters(X509_ALGOR* algorithm, int nid) {
    ASN1_OBJECT* object = OBJ_nid2obj(nid);
    return object != nullptr && X509_ALGOR_set0(algorithm, object, V_ASN1_NULL, nullptr) == 1;
}

// `V_ASN1_UNDEF` leaves the parameters field out of the encoding, whereas `V_ASN1_NULL` writes an
// explicit NULL.
bool setWithoutParameters(X509_ALGOR* algorithm, int nid) {
    ASN1_OBJECT* object = OBJ_nid2obj(nid);
    return object != nullptr && X509_ALGOR_set0(algorithm, object, V_ASN1_UNDEF, nullptr) == 1;
}

} // namespace

// The certificates stay the caller's. `signerInfo` is set only on success and is valid as long as
// the returned container lives.
scs::Pkcs7Ptr buildSignatureContainer(X509* signer, X509* firstCa, X509* secondCa,
                                      scs::AttributeListPtr attributes, const QByteArray& signature,
                                      bool rsaKey, PKCS7_SIGNER_INFO*& signerInfo) {
    scs::Pkcs7SignerInfoPtr info(PKCS7_SIGNER_INFO_new());
    if (!info) {
        throw ContainerError("Unexpected error in creating signature");
    }
    scs::Asn1IntegerPtr version = toAsn1Integer(QStringLiteral("1"));
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(signer));
    if (!version || serial == nullptr ||
        X509_NAME_set(&info->issuer_and_serial->issuer, X509_get_issuer_name(signer)) != 1) {
        // `serial` is a raw pointer until it is stored in `info`, so this path must free it; null
        // is accepted.
        ASN1_INTEGER_free(serial);
        throw ContainerError("Unexpected error in creating signature");
    }
    // `PKCS7_SIGNER_INFO_new` has already allocated these fields, so the old values are freed
    // before they are replaced.
    ASN1_INTEGER_free(info->version);
    info->version = version.release();
    ASN1_INTEGER_free(info->issuer_and_serial->serial);
    info->issuer_and_serial->serial = serial;

    // ECDSA identifiers carry no parameters (RFC 5758); verifiers refuse a NULL there.
    const bool algorithms = setWithNullParameters(info->digest_alg, NID_sha256) &&
                            (rsaKey ? setWithNullParameters(info->digest_enc_alg, NID_rsaEncryption)
                                    : setWithoutParameters(info->digest_enc_alg, NID_ecdsa_with_SHA256));
    if (!algorithms) {
        throw ContainerError("Unexpected error in creating signature");
    }
    // The SignerInfo keeps the attributes in the order that the card signed.
    if (PKCS7_set_signed_attributes(info.get(), attributes.get()) != 1 ||
        ASN1_OCTET_STRING_set(info->enc_digest, reinterpret_cast<const unsigned char*>(signature.constData()),
                              int(signature.size())) != 1) {
        throw ContainerError("Unexpected error in creating signature");
    }

    scs::Pkcs7Ptr pkcs7(PKCS7_new());
    if (!pkcs7 || PKCS7_set_type(pkcs7.get(), NID_pkcs7_signed) != 1) {
        throw ContainerError("Unexpected error in creating signature");
    }
    // The order matters: detaching removes the data from a content that must already exist,
    // leaving only its type.
    if (PKCS7_content_new(pkcs7.get(), NID_pkcs7_data) != 1 || PKCS7_set_detached(pkcs7.get(), 1) != 1) {
        throw ContainerError("Unexpected error in creating signature structure");
    }
    for (X509* certificate : {signer, firstCa, secondCa}) {
        // The container takes its own reference to each certificate.
        if (PKCS7_add_certificate(pkcs7.get(), certificate) != 1) {
            throw ContainerError("Unexpected error in updating signature structure");
        }
    }
    // This also enters the signer's digest algorithm in the SignedData's list, so `digest_alg`
    // must be set before.
    if (PKCS7_add_signer(pkcs7.get(), info.get()) != 1) {
        throw ContainerError("Unexpected error in updating signature structure");
    }
    // The container owns the SignerInfo from here on; keeping it in `info` would free it twice.
    signerInfo = info.release();
    return pkcs7;
}

// The signed attributes and the signature value are untouched, so the card's signature stays
// valid.
bool addTimeStampToken(PKCS7_SIGNER_INFO* signerInfo, PKCS7* token) {
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(token, &der);
    if (length <= 0) {
        return false;
    }
    // A string of type SEQUENCE holds the complete DER encoding, tag and length included, and is
    // written out unchanged.
    scs::Asn1StringPtr value(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
    const bool set = value && ASN1_STRING_set(value.get(), der, length) == 1;
    OPENSSL_free(der);
    if (!set) {
        return false;
    }
    // Removing the old attributes makes a second call replace the token. It comes after the
    // encoding, so a token that cannot be encoded leaves them in place.
    sk_X509_ATTRIBUTE_pop_free(signerInfo->unauth_attr, X509_ATTRIBUTE_free);
    signerInfo->unauth_attr = nullptr;
    if (PKCS7_add_attribute(signerInfo, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, value.get()) != 1) {
        return false;
    }
    // On success the attribute owns the value; on failure `value` still frees it.
    value.release();
    return true;
}

QByteArray signatureValue(const PKCS7_SIGNER_INFO* signerInfo) {
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signerInfo->enc_digest)),
                      ASN1_STRING_length(signerInfo->enc_digest));
}

} // namespace signing
