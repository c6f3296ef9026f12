#include "core/cryptoki.h"
#include "core/logging.h"

// The functions of the interface that the module does not provide. Each answers
// CKR_FUNCTION_NOT_SUPPORTED whatever its arguments and whether or not the module is initialised,
// and leaves a warning line (C_GetObjectSize answers without one).

namespace {

CK_RV notImplemented() {
    try {
        logWarning("Not implemented");
    } catch (...) {
    }
    return CKR_FUNCTION_NOT_SUPPORTED;
}

} // namespace

CK_RV C_GetOperationState(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pOperationState*/,
                          CK_ULONG_PTR /*pulOperationStateLen*/) {
    return notImplemented();
}

CK_RV C_SetOperationState(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pOperationState*/,
                          CK_ULONG /*ulOperationStateLen*/, CK_OBJECT_HANDLE /*hEncryptionKey*/,
                          CK_OBJECT_HANDLE /*hAuthenticationKey*/) {
    return notImplemented();
}

CK_RV C_CreateObject(CK_SESSION_HANDLE /*hSession*/, CK_ATTRIBUTE_PTR /*pTemplate*/, CK_ULONG /*ulCount*/,
                     CK_OBJECT_HANDLE_PTR /*phObject*/) {
    return notImplemented();
}

CK_RV C_CopyObject(CK_SESSION_HANDLE /*hSession*/, CK_OBJECT_HANDLE /*hObject*/,
                   CK_ATTRIBUTE_PTR /*pTemplate*/, CK_ULONG /*ulCount*/,
                   CK_OBJECT_HANDLE_PTR /*phNewObject*/) {
    return notImplemented();
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE /*hSession*/, CK_OBJECT_HANDLE /*hObject*/) {
    return notImplemented();
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE /*hSession*/, CK_OBJECT_HANDLE /*hObject*/,
                      CK_ULONG_PTR /*pulSize*/) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV C_DigestInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/) {
    return notImplemented();
}

CK_RV C_Digest(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/,
               CK_BYTE_PTR /*pDigest*/, CK_ULONG_PTR /*pulDigestLen*/) {
    return notImplemented();
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pPart*/, CK_ULONG /*ulPartLen*/) {
    return notImplemented();
}

CK_RV C_DigestKey(CK_SESSION_HANDLE /*hSession*/, CK_OBJECT_HANDLE /*hKey*/) {
    return notImplemented();
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pDigest*/, CK_ULONG_PTR /*pulDigestLen*/) {
    return notImplemented();
}

CK_RV C_SignRecoverInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                        CK_OBJECT_HANDLE /*hKey*/) {
    return notImplemented();
}

CK_RV C_SignRecover(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/,
                    CK_BYTE_PTR /*pSignature*/, CK_ULONG_PTR /*pulSignatureLen*/) {
    return notImplemented();
}

CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                          CK_OBJECT_HANDLE /*hKey*/) {
    return notImplemented();
}

CK_RV C_VerifyRecover(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pSignature*/, CK_ULONG /*ulSignatureLen*/,
                      CK_BYTE_PTR /*pData*/, CK_ULONG_PTR /*pulDataLen*/) {
    return notImplemented();
}

CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pPart*/, CK_ULONG /*ulPartLen*/,
                            CK_BYTE_PTR /*pEncryptedPart*/, CK_ULONG_PTR /*pulEncryptedPartLen*/) {
    return notImplemented();
}

CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pEncryptedPart*/,
                            CK_ULONG /*ulEncryptedPartLen*/, CK_BYTE_PTR /*pPart*/,
                            CK_ULONG_PTR /*pulPartLen*/) {
    return notImplemented();
}

CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pPart*/, CK_ULONG /*ulPartLen*/,
                          CK_BYTE_PTR /*pEncryptedPart*/, CK_ULONG_PTR /*pulEncryptedPartLen*/) {
    return notImplemented();
}

CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pEncryptedPart*/,
                            CK_ULONG /*ulEncryptedPartLen*/, CK_BYTE_PTR /*pPart*/,
                            CK_ULONG_PTR /*pulPartLen*/) {
    return notImplemented();
}

CK_RV C_GenerateKey(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                    CK_ATTRIBUTE_PTR /*pTemplate*/, CK_ULONG /*ulCount*/, CK_OBJECT_HANDLE_PTR /*phKey*/) {
    return notImplemented();
}

CK_RV C_WrapKey(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                CK_OBJECT_HANDLE /*hWrappingKey*/, CK_OBJECT_HANDLE /*hKey*/, CK_BYTE_PTR /*pWrappedKey*/,
                CK_ULONG_PTR /*pulWrappedKeyLen*/) {
    return notImplemented();
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                  CK_OBJECT_HANDLE /*hUnwrappingKey*/, CK_BYTE_PTR /*pWrappedKey*/,
                  CK_ULONG /*ulWrappedKeyLen*/, CK_ATTRIBUTE_PTR /*pTemplate*/, CK_ULONG /*ulAttributeCount*/,
                  CK_OBJECT_HANDLE_PTR /*phKey*/) {
    return notImplemented();
}

CK_RV C_DeriveKey(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                  CK_OBJECT_HANDLE /*hBaseKey*/, CK_ATTRIBUTE_PTR /*pTemplate*/,
                  CK_ULONG /*ulAttributeCount*/, CK_OBJECT_HANDLE_PTR /*phKey*/) {
    return notImplemented();
}

CK_RV C_SeedRandom(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pSeed*/, CK_ULONG /*ulSeedLen*/) {
    return notImplemented();
}

CK_RV C_LoginUser(CK_SESSION_HANDLE /*hSession*/, CK_USER_TYPE /*userType*/, CK_CHAR_PTR /*pPin*/,
                  CK_ULONG /*ulPinLen*/, CK_UTF8CHAR_PTR /*pUsername*/, CK_ULONG /*ulUsernameLen*/) {
    return notImplemented();
}

CK_RV C_SessionCancel(CK_SESSION_HANDLE /*hSession*/, CK_FLAGS /*flags*/) {
    return notImplemented();
}

CK_RV C_MessageEncryptInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                           CK_OBJECT_HANDLE /*hKey*/) {
    return notImplemented();
}

CK_RV C_EncryptMessage(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                       CK_ULONG /*ulParameterLen*/, CK_BYTE_PTR /*pAssociatedData*/,
                       CK_ULONG /*ulAssociatedDataLen*/, CK_BYTE_PTR /*pPlaintext*/,
                       CK_ULONG /*ulPlaintextLen*/, CK_BYTE_PTR /*pCiphertext*/,
                       CK_ULONG_PTR /*pulCiphertextLen*/) {
    return notImplemented();
}

CK_RV C_EncryptMessageBegin(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                            CK_ULONG /*ulParameterLen*/, CK_BYTE_PTR /*pAssociatedData*/,
                            CK_ULONG /*ulAssociatedDataLen*/) {
    return notImplemented();
}

CK_RV C_EncryptMessageNext(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                           CK_ULONG /*ulParameterLen*/, CK_BYTE_PTR /*pPlaintextPart*/,
                           CK_ULONG /*ulPlaintextPartLen*/, CK_BYTE_PTR /*pCiphertextPart*/,
                           CK_ULONG_PTR /*pulCiphertextPartLen*/, CK_FLAGS /*flags*/) {
    return notImplemented();
}

CK_RV C_MessageEncryptFinal(CK_SESSION_HANDLE /*hSession*/) {
    return notImplemented();
}

CK_RV C_MessageDecryptInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                           CK_OBJECT_HANDLE /*hKey*/) {
    return notImplemented();
}

CK_RV C_DecryptMessage(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                       CK_ULONG /*ulParameterLen*/, CK_BYTE_PTR /*pAssociatedData*/,
                       CK_ULONG /*ulAssociatedDataLen*/, CK_BYTE_PTR /*pCiphertext*/,
                       CK_ULONG /*ulCiphertextLen*/, CK_BYTE_PTR /*pPlaintext*/,
                       CK_ULONG_PTR /*pulPlaintextLen*/) {
    return notImplemented();
}

CK_RV C_DecryptMessageBegin(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                            CK_ULONG /*ulParameterLen*/, CK_BYTE_PTR /*pAssociatedData*/,
                            CK_ULONG /*ulAssociatedDataLen*/) {
    return notImplemented();
}

CK_RV C_DecryptMessageNext(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                           CK_ULONG /*ulParameterLen*/, CK_BYTE_PTR /*pCiphertextPart*/,
                           CK_ULONG /*ulCiphertextPartLen*/, CK_BYTE_PTR /*pPlaintextPart*/,
                           CK_ULONG_PTR /*pulPlaintextPartLen*/, CK_FLAGS /*flags*/) {
    return notImplemented();
}

CK_RV C_MessageDecryptFinal(CK_SESSION_HANDLE /*hSession*/) {
    return notImplemented();
}

CK_RV C_MessageSignInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                        CK_OBJECT_HANDLE /*hKey*/) {
    return notImplemented();
}

CK_RV C_SignMessage(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/, CK_ULONG /*ulParameterLen*/,
                    CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/, CK_BYTE_PTR /*pSignature*/,
                    CK_ULONG_PTR /*pulSignatureLen*/) {
    return notImplemented();
}

CK_RV C_SignMessageBegin(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                         CK_ULONG /*ulParameterLen*/) {
    return notImplemented();
}

CK_RV C_SignMessageNext(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                        CK_ULONG /*ulParameterLen*/, CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/,
                        CK_BYTE_PTR /*pSignature*/, CK_ULONG_PTR /*pulSignatureLen*/) {
    return notImplemented();
}

CK_RV C_MessageSignFinal(CK_SESSION_HANDLE /*hSession*/) {
    return notImplemented();
}

CK_RV C_MessageVerifyInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                          CK_OBJECT_HANDLE /*hKey*/) {
    return notImplemented();
}

CK_RV C_VerifyMessage(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/, CK_ULONG /*ulParameterLen*/,
                      CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/, CK_BYTE_PTR /*pSignature*/,
                      CK_ULONG /*ulSignatureLen*/) {
    return notImplemented();
}

CK_RV C_VerifyMessageBegin(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                           CK_ULONG /*ulParameterLen*/) {
    return notImplemented();
}

CK_RV C_VerifyMessageNext(CK_SESSION_HANDLE /*hSession*/, CK_VOID_PTR /*pParameter*/,
                          CK_ULONG /*ulParameterLen*/, CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/,
                          CK_BYTE_PTR /*pSignature*/, CK_ULONG /*ulSignatureLen*/) {
    return notImplemented();
}

CK_RV C_MessageVerifyFinal(CK_SESSION_HANDLE /*hSession*/) {
    return notImplemented();
}
