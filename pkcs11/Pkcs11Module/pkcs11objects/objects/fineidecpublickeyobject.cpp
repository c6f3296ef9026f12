#include "fineidecpublickeyobject.h"

#include <botan/asn1_obj.h>
#include <botan/ecdsa.h>

#include "parsing/asn1types.h"
#include "pkcs11objects/keysize.h"

namespace objects {

FineidEcPublicKeyObject::FineidEcPublicKeyObject(std::vector<CK_BYTE> objectId,
                                                 const CertificateRecord& record, const Bytes& keyId,
                                                 const MechanismsByReference& mechanismsByReference)
    : Object(objectId), FineidPublicKeyObjectBase(objectId, record, keyId, mechanismsByReference) {
    const auto& info = certificate().tbsCertificate.subjectPublicKeyInfo;
    const auto& point = std::get<Bytes>(info.publicKey);
    // Hosts read the named curve's DER and the point as a DER OCTET STRING.
    handlers.setValue<CKA_EC_PARAMS>(ecParametersOf(info.algorithm.parameters));
    handlers.setValue<CKA_EC_POINT>(ecPointOctetString(point));
    logMessage<LogLevel::DEBUG>("Public EC key {} created", bytesToHex(this->objectId()));
}

CK_ULONG FineidEcPublicKeyObject::keySizeBits() const {
    switch (curveFromOid(algorithmParameters(certificate().tbsCertificate.subjectPublicKeyInfo.algorithm))) {
    case EcCurve::prime192v1:
    case EcCurve::prime192v2:
    case EcCurve::prime192v3:
        return 2 * 192;
    case EcCurve::prime239v1:
    case EcCurve::prime239v2:
    case EcCurve::prime239v3:
        return 2 * 239;
    case EcCurve::prime256v1:
        return 2 * 256;
    case EcCurve::secp384r1:
        return 2 * 384;
    }
    return 0;
}

std::unique_ptr<Botan::Public_Key> FineidEcPublicKeyObject::makePublicKey() const {
    const AlgorithmIdentifier& algorithm = certificate().tbsCertificate.subjectPublicKeyInfo.algorithm;
    Botan::OID oid(algorithm.algorithm.toArcs());
    const Botan::AlgorithmIdentifier identifier(oid, algorithm.parameters.value());
    const auto& point = std::get<Bytes>(certificate().tbsCertificate.subjectPublicKeyInfo.publicKey);
    logMessage<LogLevel::DEBUG>("ECDSA point: size {}, content {}", point.size(), bytesToHex(point));
    return std::make_unique<Botan::ECDSA_PublicKey>(identifier, point);
}

} // namespace objects
