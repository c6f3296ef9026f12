/*
 * Maps an RSA encryption mechanism to the padding name that the cryptographic library expects.
 * PKCS #1 v1.5 and raw RSA share one name, while an OAEP mechanism first has its parameter block
 * checked, in the order size, label, mask function, hash. A refusal is an exception, so a returned
 * name is one of the two literals.
 */
#include "pkcs11encryption/encryptionpadding.h"

#include "core/logging.h"
#include "core/pkcsexception.h"

namespace {

const char* const wrongParameterLine = "Size of the parameter wrong or Data specified. Length {}";

std::string oaepPadding(const CK_MECHANISM& mechanism) {
    // Size and pointer are checked before the cast below, because the block is then read as a
    // whole structure.
    if (mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS) || mechanism.pParameter == nullptr) {
        logOaepLength(wrongParameterLine, mechanism.ulParameterLen);
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_PARAM_INVALID);
    }
    const auto& parameters = *static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(mechanism.pParameter);
    // Only the empty label is supported; it may be given as a data-specified source of no bytes.
    if (parameters.source == CKZ_DATA_SPECIFIED && parameters.ulSourceDataLen != 0) {
        logOaepLength(wrongParameterLine, mechanism.ulParameterLen);
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_PARAM_INVALID);
    }
    logOaepParams("MGF: {}, hash: {}", parameters.mgf, parameters.hashAlg);
    if (parameters.mgf != CKG_MGF1_SHA1) {
        logDebug("Hashfunction not found");
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_PARAM_INVALID);
    }
    if (parameters.hashAlg != CKM_SHA_1) {
        logDebug("Hash algorithm wrong");
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_PARAM_INVALID);
    }
    logDebug("Using EME-OAEP(SHA-1)");
    return "EME-OAEP(SHA-1)";
}

} // namespace

std::string encryptionPaddingFor(const CK_MECHANISM& mechanism) {
    switch (mechanism.mechanism) {
    case CKM_RSA_PKCS:
    // makeEncryptState handles CKM_RSA_X_509 before it asks for a name, so its calls do not reach
    // this case.
    case CKM_RSA_X_509:
        logDebug("Using CKM_RSA_PKCS");
        return "EME-PKCS1-v1_5";
    case CKM_RSA_PKCS_OAEP:
        return oaepPadding(mechanism);
    default:
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_INVALID);
    }
}
