#pragma once

#include "fineidprivatekeyobjectbase.h"
#include "pkcs11objects/cardobjectcollections.h"
#include "privateeckeyobject.h"

namespace objects {

// An elliptic-curve private key of the card.
class FineidEcPrivateKeyObject final : public FineidPrivateKeyObjectBase<cardObjectCollections::PrivateEcKey>,
                                       public virtual PrivateECKeyObject {
public:
    // The certificate must hold an elliptic-curve key.
    FineidEcPrivateKeyObject(std::vector<CK_BYTE> objectId, const PrivateKeyChoice& privateKey,
                             const CertificateRecord& certificate, const AuthObjectRecord& authObject,
                             const MechanismsByReference& mechanismsByReference);

    // A fixed 3072: a signature length query answers an upper bound for every curve.
    CK_ULONG keySizeBits() const override;
    const PrivateECKeyAttributes& privateEcKeyAttributes() const override;
};

} // namespace objects
