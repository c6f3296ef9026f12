#pragma once
// CMS signed attributes for the SCS "cms" and "cms-pades" signatures and for document
// signatures: the attribute list that goes into the SignerInfo and the SET encoding of it
// that the card signs, plus two small PKCS #7 helpers.

#include "SCSInterface/opensslptr.h"

#include <QByteArray>
#include <QString>

#include <openssl/asn1t.h>
#include <openssl/safestack.h>

// ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier, certHash OCTET STRING,
//                            issuerSerial IssuerAndSerialNumber OPTIONAL }
// hashAlgorithm is always written (some verifiers want it even though it defaults to SHA-256).
struct ESSCertIDv2 {
    X509_ALGOR* hashAlgorithm;
    ASN1_OCTET_STRING* certHash;
    PKCS7_ISSUER_AND_SERIAL* issuerSerial;
};
DECLARE_ASN1_FUNCTIONS(ESSCertIDv2)
DEFINE_STACK_OF(ESSCertIDv2)

// SigningCertificateV2 ::= SEQUENCE { certs SEQUENCE OF ESSCertIDv2 }
struct SigningCertificateV2 {
    STACK_OF(ESSCertIDv2) * certs;
};
DECLARE_ASN1_FUNCTIONS(SigningCertificateV2)

// The signed attributes, in this order: contentType (id-data), messageDigest (digest),
// signingCertificateV2 (one ESSCertIDv2 with SHA-256 and certificateHash), and signingTime
// (now, UTCTime) when asked for. setEncoding receives the DER SET of the attributes in list
// order, which is what the card signs and what the SignerInfo carries.
// Throws SCSException 500 on failure.
scs::AttributeListPtr buildSignedAttributes(const QByteArray& digest, const QByteArray& certificateHash,
                                            bool withSigningTime, QByteArray& setEncoding);

// A new INTEGER from decimal text; null for text that is not a number in the signed 32-bit
// range.
scs::Asn1IntegerPtr toAsn1Integer(const QString& decimal);

// The DER of the structure, which is freed in every case. Throws SCSException 500 when the
// structure cannot be encoded.
QByteArray pkcs7ToDer(scs::Pkcs7Ptr pkcs7);
