#pragma once

#include "fineidprivatekeyobjectbase.h"
#include "pkcs11objects/cardobjectcollections.h"
#include "privatersakeyobject.h"

namespace objects {

// An RSA private key of the card.
class FineidRsaPrivateKeyObject final
    : public FineidPrivateKeyObjectBase<cardObjectCollections::PrivateRsaKey>,
      public virtual PrivateRSAKeyObject {
public:
    // The certificate must hold an RSA key.
    FineidRsaPrivateKeyObject(std::vector<CK_BYTE> objectId, const PrivateKeyChoice& privateKey,
                              const CertificateRecord& certificate, const AuthObjectRecord& authObject,
                              const MechanismsByReference& mechanismsByReference);

    // The bit length of the modulus.
    CK_ULONG keySizeBits() const override;
    const PrivateRSAKeyAttributes& privateRsaKeyAttributes() const override;
};

} // namespace objects
