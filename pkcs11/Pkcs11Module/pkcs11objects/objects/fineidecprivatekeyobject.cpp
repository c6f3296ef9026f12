#include "fineidecprivatekeyobject.h"

#include "logging.h"
#include "parsing/tlvhelpers.h"

namespace objects {

FineidEcPrivateKeyObject::FineidEcPrivateKeyObject(std::vector<CK_BYTE> objectId,
                                                   const PrivateKeyChoice& privateKey,
                                                   const CertificateRecord& certificate,
                                                   const AuthObjectRecord& authObject,
                                                   const MechanismsByReference& mechanismsByReference)
    : Object(objectId),
      FineidPrivateKeyObjectBase(objectId, privateKey, certificate, authObject, mechanismsByReference) {
    const auto& point =
        std::get<Bytes>(certificate.certificate.tbsCertificate.subjectPublicKeyInfo.publicKey);
    handlers.setValue<CKA_EC_PARAMS>(Bytes{});
    handlers.setValue<CKA_EC_POINT>(point);
    logMessage<LogLevel::DEBUG>("Private EC key {} created", bytesToHex(this->objectId()));
}

CK_ULONG FineidEcPrivateKeyObject::keySizeBits() const {
    return 3072;
}

const PrivateECKeyAttributes& FineidEcPrivateKeyObject::privateEcKeyAttributes() const {
    return std::get<PrivateEcKeyRecord>(keyChoice()).typeAttributes;
}

} // namespace objects
