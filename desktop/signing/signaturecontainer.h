#pragma once
// The detached CMS SignedData of a PAdES signature (sub-filter ETSI.CAdES.detached), assembled
// field by field around the card's signature over the signed attributes.

#include "SCSInterface/opensslptr.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace signing {

// A step that failed; message is the log line of the document signer.
class ContainerError : public std::runtime_error {
public:
    explicit ContainerError(const char* message) : std::runtime_error(message) {}
};

// SignedData with the three certificates (signer, first CA, second CA) and one SignerInfo:
// version 1, issuer and serial of the signer, SHA-256, the attributes, rsaEncryption or
// ecdsa-with-SHA256, the signature. signerInfo points at the SignerInfo inside the result.
// Throws ContainerError.
scs::Pkcs7Ptr buildSignatureContainer(X509* signer, X509* firstCa, X509* secondCa,
                                      scs::AttributeListPtr attributes, const QByteArray& signature,
                                      bool rsaKey, PKCS7_SIGNER_INFO*& signerInfo);

// Makes the token the SignerInfo's only unsigned attribute (id-aa-timeStampToken). False when
// the token cannot be encoded or attached.
bool addTimeStampToken(PKCS7_SIGNER_INFO* signerInfo, PKCS7* token);

// The SignerInfo's signature value.
QByteArray signatureValue(const PKCS7_SIGNER_INFO* signerInfo);

} // namespace signing
