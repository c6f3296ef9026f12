#include "fineidrsapublickeyobject.h"

#include <botan/bigint.h>
#include <botan/rsa.h>

#include "pkcs11objects/keysize.h"

namespace objects {

FineidRsaPublicKeyObject::FineidRsaPublicKeyObject(std::vector<CK_BYTE> objectId,
                                                   const CertificateRecord& record, const Bytes& keyId,
                                                   const MechanismsByReference& mechanismsByReference)
    : Object(objectId), FineidPublicKeyObjectBase(objectId, record, keyId, mechanismsByReference) {
    const auto& key = std::get<SubjectPublicKey>(certificate().tbsCertificate.subjectPublicKeyInfo.publicKey);
    handlers.setValue<CKA_MODULUS>(withoutLeadingZeros(key.modulus));
    handlers.setValue<CKA_MODULUS_BITS>(bitLengthOf(key.modulus));
    handlers.setValue<CKA_PUBLIC_EXPONENT>(key.publicExponent);
    logMessage<LogLevel::DEBUG>("Public RSA key {} created", bytesToHex(this->objectId()));
}

CK_ULONG FineidRsaPublicKeyObject::keySizeBits() const {
    return bitLengthOf(handlers.value<CKA_MODULUS>());
}

std::unique_ptr<Botan::Public_Key> FineidRsaPublicKeyObject::makePublicKey() const {
    const auto& modulus = handlers.value<CKA_MODULUS>();
    const auto& exponent = handlers.value<CKA_PUBLIC_EXPONENT>();
    return std::make_unique<Botan::RSA_PublicKey>(Botan::BigInt(modulus.data(), modulus.size()),
                                                  Botan::BigInt(exponent.data(), exponent.size()));
}

} // namespace objects
