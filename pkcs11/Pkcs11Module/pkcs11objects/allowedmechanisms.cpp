#include "pkcs11objects/allowedmechanisms.h"

#include "core/conversions.h"

std::vector<CK_ULONG> allowedMechanisms(const MechanismsByReference& tokenMechanisms, CK_KEY_TYPE keyType,
                                        bool signsOrVerifies, bool decryptsOrEncrypts) {
    std::vector<CK_ULONG> allowed;
    for (const auto& [reference, mechanism] : tokenMechanisms) {
        const bool signature = signsOrVerifies && signsWithKeyType(mechanism, keyType);
        const bool cipher = decryptsOrEncrypts && keyType == CKK_RSA && isRsaCipherMechanism(mechanism);
        if (signature || cipher) {
            allowed.push_back(mechanism);
        }
    }
    return allowed;
}
