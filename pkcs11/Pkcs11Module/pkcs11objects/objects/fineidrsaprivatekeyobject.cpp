#include "fineidrsaprivatekeyobject.h"

#include "core/logging.h"
#include "parsing/tlvhelpers.h"
#include "pkcs11objects/keysize.h"

namespace objects {

FineidRsaPrivateKeyObject::FineidRsaPrivateKeyObject(std::vector<CK_BYTE> objectId,
                                                     const PrivateKeyChoice& privateKey,
                                                     const CertificateRecord& certificate,
                                                     const AuthObjectRecord& authObject,
                                                     const MechanismsByReference& mechanismsByReference)
    : Object(objectId),
      FineidPrivateKeyObjectBase(objectId, privateKey, certificate, authObject, mechanismsByReference) {
    const auto& key =
        std::get<SubjectPublicKey>(certificate.certificate.tbsCertificate.subjectPublicKeyInfo.publicKey);
    handlers.setValue<CKA_MODULUS>(withoutLeadingZeros(key.modulus));
    handlers.setValue<CKA_PUBLIC_EXPONENT>(key.publicExponent);
    logMessage<LogLevel::DEBUG>("Private RSA key {} created", bytesToHex(this->objectId()));
}

CK_ULONG FineidRsaPrivateKeyObject::keySizeBits() const {
    return bitLengthOf(handlers.value<CKA_MODULUS>());
}

const PrivateRSAKeyAttributes& FineidRsaPrivateKeyObject::privateRsaKeyAttributes() const {
    return std::get<PrivateRsaKeyRecord>(keyChoice()).typeAttributes;
}

} // namespace objects
