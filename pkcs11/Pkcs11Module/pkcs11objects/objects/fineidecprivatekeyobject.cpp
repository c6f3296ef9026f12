#include "fineidecprivatekeyobject.h"

#include "core/logging.h"
#include "parsing/tlvhelpers.h"
#include "pkcs11objects/keysize.h"

namespace objects {

FineidEcPrivateKeyObject::FineidEcPrivateKeyObject(std::vector<CK_BYTE> objectId,
                                                   const PrivateKeyChoice& privateKey,
                                                   const CertificateRecord& certificate,
                                                   const AuthObjectRecord& authObject,
                                                   const MechanismsByReference& mechanismsByReference)
    : Object(objectId),
      FineidPrivateKeyObjectBase(objectId, privateKey, certificate, authObject, mechanismsByReference) {
    const auto& info = certificate.certificate.tbsCertificate.subjectPublicKeyInfo;
    const auto& point = std::get<Bytes>(info.publicKey);
    // Hosts read the named curve's DER and the point as a DER OCTET STRING.
    handlers.setValue<CKA_EC_PARAMS>(ecParametersOf(info.algorithm.parameters));
    handlers.setValue<CKA_EC_POINT>(ecPointOctetString(point));
    logMessage<LogLevel::DEBUG>("Private EC key {} created", bytesToHex(this->objectId()));
}

CK_ULONG FineidEcPrivateKeyObject::keySizeBits() const {
    return 3072;
}

const PrivateECKeyAttributes& FineidEcPrivateKeyObject::privateEcKeyAttributes() const {
    return std::get<PrivateEcKeyRecord>(keyChoice()).typeAttributes;
}

} // namespace objects
