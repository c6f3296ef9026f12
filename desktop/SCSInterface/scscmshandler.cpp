/*
 * Builds the attribute list for a SignerInfo together with the exact bytes to be signed, and turns
 * finished PKCS #7 structures into DER. buildSignedAttributes() appends the attributes one by one,
 * with signingCertificateV2() encoding the certificate reference, and then encodes the list
 * itself, so the list and the signed bytes agree. The list must not be changed or reordered
 * afterwards, or the signature no longer matches. Failures in building or encoding end in an
 * SCSException with code 500, while toAsn1Integer() reports them as null.
 */
#include "SCSInterface/scscmshandler.h"

#include "core/messagelogger.h"
#include "core/scsexception.h"

#include <ctime>
#include <limits>

// clang-format off
ASN1_SEQUENCE(ESSCertIDv2) = {
    ASN1_SIMPLE(ESSCertIDv2, hashAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(ESSCertIDv2, certHash, ASN1_OCTET_STRING),
    ASN1_OPT(ESSCertIDv2, issuerSerial, PKCS7_ISSUER_AND_SERIAL),
} ASN1_SEQUENCE_END(ESSCertIDv2)
IMPLEMENT_ASN1_FUNCTIONS(ESSCertIDv2)

ASN1_SEQUENCE(SigningCertificateV2) = {
    ASN1_SEQUENCE_OF(SigningCertificateV2, certs, ESSCertIDv2),
} ASN1_SEQUENCE_END(SigningCertificateV2)
IMPLEMENT_ASN1_FUNCTIONS(SigningCertificateV2)
    // clang-format on

    namespace {

    using ESSCertIDv2Ptr = scs::OpenSslPtr<ESSCertIDv2, ESSCertIDv2_free>;
    using SigningCertificateV2Ptr = scs::OpenSslPtr<SigningCertificateV2, SigningCertificateV2_free>;

    // Being noreturn, it lets callers go on after a check without a return of their own.
    // createCmsSignature() ends up throwing a 500 with a message text in its place.
    [[noreturn]] void failCreating() {
        MessageLogger::instance()->log(QStringLiteral("Error in creating CMS authenticated attributes"),
                                       MessageLogger::Debug, true);
        throw SCSException(500);
    }

    [[noreturn]] void failEncoding() {
        MessageLogger::instance()->log(QStringLiteral("Error in processing CMS authenticated attributes"),
                                       MessageLogger::Debug, true);
        throw SCSException(500);
    }

    const unsigned char* bytes(const QByteArray& data) {
        return reinterpret_cast<const unsigned char*>(data.constData());
    }

    scs::Asn1OctetStringPtr octetString(const QByteArray& data) {
        scs::Asn1OctetStringPtr string(ASN1_OCTET_STRING_new());
        if (!string || ASN1_OCTET_STRING_set(string.get(), bytes(data), int(data.size())) != 1) {
            return {};
        }
        return string;
    }

    // X509_ATTRIBUTE_create takes the value only when it succeeds.
    template <typename Value>
    scs::AttributePtr makeAttribute(int nid, int valueType, Value value) {
        // A value that could not be created arrives as null and is passed on as a null attribute,
        // so the check in append covers both failures.
        if (!value) {
            return {};
        }
        scs::AttributePtr attribute(X509_ATTRIBUTE_create(nid, valueType, value.get()));
        if (attribute) {
            value.release();
        }
        return attribute;
    }

    // issuerSerial is left null and so is omitted from the encoding, being optional.
    QByteArray signingCertificateV2(const QByteArray& certificateHash) {
        ESSCertIDv2Ptr id(ESSCertIDv2_new());
        if (!id ||
            ASN1_OCTET_STRING_set(id->certHash, bytes(certificateHash), int(certificateHash.size())) != 1) {
            failCreating();
        }
        // SHA-256 is written without parameters.
        X509_ALGOR_set_md(id->hashAlgorithm, EVP_sha256());
        SigningCertificateV2Ptr certificate(SigningCertificateV2_new());
        if (!certificate || sk_ESSCertIDv2_push(certificate->certs, id.get()) <= 0) {
            failCreating();
        }
        // The stack stores the pointer itself, so the certificate now owns the entry; without the
        // release both would free it.
        id.release();
        // A null pointer makes the i2d function allocate the buffer, which is why it is copied and
        // then given to OPENSSL_free.
        unsigned char* der = nullptr;
        const int length = i2d_SigningCertificateV2(certificate.get(), &der);
        if (length <= 0) {
            failCreating();
        }
        QByteArray encoding(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
        return encoding;
    }

    // DER length octets: below 128 a single byte, otherwise 0x80 plus the number of octets, then
    // the length with its high byte first. 127 gives 7F, 200 gives 81 C8 and 300 gives 82 01 2C.
    QByteArray derLength(qsizetype length) {
        if (length < 0x80) {
            return QByteArray(1, char(length));
        }
        QByteArray octets;
        for (qsizetype rest = length; rest > 0; rest >>= 8) {
            octets.prepend(char(rest & 0xFF));
        }
        return QByteArray(1, char(0x80 | octets.size())) + octets;
    }

} // namespace

scs::AttributeListPtr buildSignedAttributes(const QByteArray& digest, const QByteArray& certificateHash,
                                            bool withSigningTime, QByteArray& setEncoding) {
    scs::AttributeListPtr list(sk_X509_ATTRIBUTE_new_null());
    if (!list) {
        failCreating();
    }
    // The list takes over the pointer without copying, so the attribute is released only after the
    // push has succeeded; before that, the exception frees it.
    auto append = [&list](scs::AttributePtr attribute) {
        if (!attribute || sk_X509_ATTRIBUTE_push(list.get(), attribute.get()) <= 0) {
            failCreating();
        }
        attribute.release();
    };

    // OBJ_nid2obj returns an entry of OpenSSL's static table, on which ASN1_OBJECT_free has no
    // effect.
    append(makeAttribute(NID_pkcs9_contentType, V_ASN1_OBJECT,
                         std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)>(
                             OBJ_nid2obj(NID_pkcs7_data), ASN1_OBJECT_free)));
    append(makeAttribute(NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, octetString(digest)));

    const QByteArray certificates = signingCertificateV2(certificateHash);
    // For a SEQUENCE value the string holds the complete encoding with tag and length, and OpenSSL
    // writes it out unchanged.
    scs::Asn1StringPtr sequence(ASN1_STRING_type_new(V_ASN1_SEQUENCE));
    if (!sequence ||
        ASN1_STRING_set(sequence.get(), certificates.constData(), int(certificates.size())) != 1) {
        failCreating();
    }
    append(makeAttribute(NID_id_smime_aa_signingCertificateV2, V_ASN1_SEQUENCE, std::move(sequence)));

    if (withSigningTime) {
        scs::Asn1TimePtr now(ASN1_UTCTIME_set(nullptr, std::time(nullptr)));
        append(makeAttribute(NID_pkcs9_signingTime, V_ASN1_UTCTIME, std::move(now)));
    }

    // The SET keeps the list order: the SignerInfo carries the attributes in this order and
    // verifiers rebuild the signed bytes from it.
    QByteArray contents;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(list.get()); ++i) {
        unsigned char* der = nullptr;
        const int length = i2d_X509_ATTRIBUTE(sk_X509_ATTRIBUTE_value(list.get(), i), &der);
        if (length <= 0) {
            list.reset();
            failEncoding();
        }
        contents.append(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
    }
    // 0x31 is the tag of a SET. Attributes of 200 bytes in total give 31 81 C8 and then the
    // contents, 203 bytes. setEncoding is assigned only here, so it keeps its old value when an
    // exception is thrown.
    setEncoding = QByteArray(1, char(0x31)) + derLength(contents.size()) + contents;
    return list;
}

scs::Asn1IntegerPtr toAsn1Integer(const QString& decimal) {
    bool ok = false;
    const qlonglong value = decimal.toLongLong(&ok, 10);
    // The range check comes before the cast because long has 32 bits on some platforms:
    // "2147483648" parses but gives null, while "-1" is accepted. Empty text fails in the parsing.
    if (!ok || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return {};
    }
    scs::Asn1IntegerPtr integer(ASN1_INTEGER_new());
    if (!integer || ASN1_INTEGER_set(integer.get(), long(value)) != 1) {
        return {};
    }
    return integer;
}

QByteArray pkcs7ToDer(scs::Pkcs7Ptr pkcs7) {
    unsigned char* der = nullptr;
    // A null structure takes the same error path as a failed encoding. The parameter is owned by
    // value, so the exception frees it too.
    const int length = pkcs7 ? i2d_PKCS7(pkcs7.get(), &der) : -1;
    if (length <= 0) {
        MessageLogger::instance()->log(QStringLiteral("Unexpected error in finalizing signature"),
                                       MessageLogger::Debug, true);
        throw SCSException(500, QStringLiteral("Unexpected error in finalizing signature"));
    }
    QByteArray encoding(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return encoding;
}
