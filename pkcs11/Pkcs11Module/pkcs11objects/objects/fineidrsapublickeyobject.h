#pragma once

#include "fineidpublickeyobjectbase.h"
#include "pkcs11objects/cardobjectcollections.h"
#include "publicrsakeyobject.h"

namespace objects {

// The RSA public key of a key pair on the card, from its certificate.
class FineidRsaPublicKeyObject final : public FineidPublicKeyObjectBase<cardObjectCollections::PublicRsaKey>,
                                       public virtual PublicRSAKeyObject {
public:
    // The certificate must hold an RSA key.
    FineidRsaPublicKeyObject(std::vector<CK_BYTE> objectId, const CertificateRecord& record,
                             const Bytes& keyId, const MechanismsByReference& mechanismsByReference);

    CK_ULONG keySizeBits() const override;
    std::unique_ptr<Botan::Public_Key> makePublicKey() const override;
};

} // namespace objects
