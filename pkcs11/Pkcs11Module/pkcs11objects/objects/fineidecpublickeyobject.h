#pragma once

#include "fineidpublickeyobjectbase.h"
#include "pkcs11objects/cardobjectcollections.h"

namespace objects {

// The elliptic-curve public key of a key pair on the card, from its certificate.
class FineidEcPublicKeyObject final : public FineidPublicKeyObjectBase<cardObjectCollections::PublicEcKey> {
public:
    // The certificate must hold an elliptic-curve key.
    FineidEcPublicKeyObject(std::vector<CK_BYTE> objectId, const CertificateRecord& record,
                            const Bytes& keyId, const MechanismsByReference& mechanismsByReference);

    // Twice the curve's size: the length of a signature in bits.
    CK_ULONG keySizeBits() const override;
    std::unique_ptr<Botan::Public_Key> makePublicKey() const override;
};

} // namespace objects
