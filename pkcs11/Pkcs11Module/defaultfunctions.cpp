/*
 * Gives the module an answer for Cryptoki calls that nothing else defines. Each exported default
 * passes a small lambda to runExported, which logs entry and exit and returns the lambda's code
 * or, after an exception, the translated one. Apart from the two legacy parallel-function calls,
 * the lambdas check initialization first, so that failure takes precedence over missing support.
 * The bodies keep no state, and only the slot list default writes to the caller's memory.
 * Replacement works function by function, so a family such as init, update and final can be part
 * real and part default.
 */
#include "cryptoki.h"
#include "exportframe.h"
#include "pkcs11general.h"
#include "pkcs11helpers.h"

// Defaults for functions that other parts of the module define. They are weak, so a real
// definition anywhere in the module takes their place without touching this file. Until then the
// function runs in the export frame, checks initialisation and answers CKR_FUNCTION_NOT_SUPPORTED.

#define MODULE_DEFAULT __attribute__((weak))

// Does nothing because the defaults hold no slot state to release. It has no export frame, so an
// exception from a replacement would reach the caller directly.
MODULE_DEFAULT void finalizeSlots() {}

// Until the slot registry exists the module has no readers: an empty slot list.
MODULE_DEFAULT CK_RV C_GetSlotList(CK_BBOOL /*tokenPresent*/, CK_SLOT_ID_PTR /*pSlotList*/,
                                   CK_ULONG_PTR pulCount) {
    // Captures by reference because the body uses pulCount; the other defaults use no argument and
    // capture nothing.
    return runExported("GetSlotList", [&]() -> CK_RV {
        // No return value is looked at, so only an exception can stop the body here; runExported
        // turns it into the result code.
        checkInitialized();
        // Has to precede the write below, which dereferences the pointer.
        checkNotNull(pulCount);
        *pulCount = 0;
        // Both steps of the usual two-call pattern end alike: the size query and the fill each get
        // count 0 and CKR_OK, and the list buffer is left alone.
        return CKR_OK;
    });
}

// The slot ID is not looked at, so an unknown slot gets the same answer as any other. The exit
// line prints the code in decimal: CKR_FUNCTION_NOT_SUPPORTED is 0x54 and appears as 84.
MODULE_DEFAULT CK_RV C_GetSlotInfo(CK_SLOT_ID /*slotID*/, CK_SLOT_INFO_PTR /*pInfo*/) {
    return runExported("GetSlotInfo", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// The structure at pInfo stays as the caller left it, so its fields mean nothing after this
// result.
MODULE_DEFAULT CK_RV C_GetTokenInfo(CK_SLOT_ID /*slotID*/, CK_TOKEN_INFO_PTR /*pInfo*/) {
    return runExported("GetTokenInfo", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Unlike the slot list default, this leaves the count unwritten; a caller must check the result
// before sizing a buffer from it.
MODULE_DEFAULT CK_RV C_GetMechanismList(CK_SLOT_ID /*slotID*/, CK_MECHANISM_TYPE_PTR /*pMechanismList*/,
                                        CK_ULONG_PTR /*pulCount*/) {
    return runExported("GetMechanismList", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// The mechanism type plays no part, so this result does not tell an unknown mechanism from a known
// one.
MODULE_DEFAULT CK_RV C_GetMechanismInfo(CK_SLOT_ID /*slotID*/, CK_MECHANISM_TYPE /*type*/,
                                        CK_MECHANISM_INFO_PTR /*pInfo*/) {
    return runExported("GetMechanismInfo", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Fails without reading the PIN or the label, so no token is changed and no default PIN is needed.
MODULE_DEFAULT CK_RV C_InitToken(CK_SLOT_ID /*slotID*/, CK_UTF8CHAR_PTR /*pPin*/, CK_ULONG /*ulPinLen*/,
                                 CK_UTF8CHAR_PTR /*pLabel*/) {
    return runExported("InitToken", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// The new PIN is never read, and the session is not checked for a logged-in security officer.
MODULE_DEFAULT CK_RV C_InitPIN(CK_SESSION_HANDLE /*hSession*/, CK_UTF8CHAR_PTR /*pPin*/,
                               CK_ULONG /*ulPinLen*/) {
    return runExported("InitPIN", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Neither PIN is read or compared, so a wrong old PIN cannot be told from a right one and no retry
// is used up.
MODULE_DEFAULT CK_RV C_SetPIN(CK_SESSION_HANDLE /*hSession*/, CK_UTF8CHAR_PTR /*pOldPin*/,
                              CK_ULONG /*ulOldLen*/, CK_UTF8CHAR_PTR /*pNewPin*/, CK_ULONG /*ulNewLen*/) {
    return runExported("SetPIN", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// No handle is written to phSession and the notify callback is not kept, so there is nothing to
// close after this call.
MODULE_DEFAULT CK_RV C_OpenSession(CK_SLOT_ID /*slotID*/, CK_FLAGS /*flags*/, CK_VOID_PTR /*pApplication*/,
                                   CK_NOTIFY /*Notify*/, CK_SESSION_HANDLE_PTR /*phSession*/) {
    return runExported("OpenSession", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Since the default C_OpenSession creates no handles, whatever value arrives here is refused
// without a lookup.
MODULE_DEFAULT CK_RV C_CloseSession(CK_SESSION_HANDLE /*hSession*/) {
    return runExported("CloseSession", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Reports failure even though there may be no session to close; callers that clean up
// unconditionally have to expect it.
MODULE_DEFAULT CK_RV C_CloseAllSessions(CK_SLOT_ID /*slotID*/) {
    return runExported("CloseAllSessions", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Leaves the session state unreported: pInfo is not filled, not even with zeros.
MODULE_DEFAULT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE /*hSession*/, CK_SESSION_INFO_PTR /*pInfo*/) {
    return runExported("GetSessionInfo", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// The PIN is not read and no login state changes, whichever user type is given.
MODULE_DEFAULT CK_RV C_Login(CK_SESSION_HANDLE /*hSession*/, CK_USER_TYPE /*userType*/,
                             CK_UTF8CHAR_PTR /*pPin*/, CK_ULONG /*ulPinLen*/) {
    return runExported("Login", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Gives the same answer whether or not a login came before, because no login state is consulted.
MODULE_DEFAULT CK_RV C_Logout(CK_SESSION_HANDLE /*hSession*/) {
    return runExported("Logout", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// The template entries are untouched, so the length fields still hold the caller's values and
// cannot serve as a size query.
MODULE_DEFAULT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE /*hSession*/, CK_OBJECT_HANDLE /*hObject*/,
                                         CK_ATTRIBUTE_PTR /*pTemplate*/, CK_ULONG /*ulCount*/) {
    return runExported("GetAttributeValue", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// No attribute is examined or applied, so a template is never partly written.
MODULE_DEFAULT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE /*hSession*/, CK_OBJECT_HANDLE /*hObject*/,
                                         CK_ATTRIBUTE_PTR /*pTemplate*/, CK_ULONG /*ulCount*/) {
    return runExported("SetAttributeValue", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Starts no search, and an empty template, which in Cryptoki matches all objects, is refused like
// any other.
MODULE_DEFAULT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE /*hSession*/, CK_ATTRIBUTE_PTR /*pTemplate*/,
                                       CK_ULONG /*ulCount*/) {
    return runExported("FindObjectsInit", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// The object count is not set to zero, so a search loop must stop on the result code and not on
// the count.
MODULE_DEFAULT CK_RV C_FindObjects(CK_SESSION_HANDLE /*hSession*/, CK_OBJECT_HANDLE_PTR /*phObject*/,
                                   CK_ULONG /*ulMaxObjectCount*/, CK_ULONG_PTR /*pulObjectCount*/) {
    return runExported("FindObjects", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// There is no search state to free here, so a repeated call has the same outcome.
MODULE_DEFAULT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE /*hSession*/) {
    return runExported("FindObjectsFinal", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Records no active operation. A real version needs real C_Encrypt or update and final functions
// as well, since those keep their own defaults.
MODULE_DEFAULT CK_RV C_EncryptInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                                   CK_OBJECT_HANDLE /*hKey*/) {
    return runExported("EncryptInit", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Also refuses the length query with a null output buffer, and leaves the length unwritten.
MODULE_DEFAULT CK_RV C_Encrypt(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/,
                               CK_BYTE_PTR /*pEncryptedData*/, CK_ULONG_PTR /*pulEncryptedDataLen*/) {
    return runExported("Encrypt", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Consumes no input, so no partial block is held back for C_EncryptFinal.
MODULE_DEFAULT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pPart*/,
                                     CK_ULONG /*ulPartLen*/, CK_BYTE_PTR /*pEncryptedPart*/,
                                     CK_ULONG_PTR /*pulEncryptedPartLen*/) {
    return runExported("EncryptUpdate", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Has no buffered data to flush and writes no last-part length.
MODULE_DEFAULT CK_RV C_EncryptFinal(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pLastEncryptedPart*/,
                                    CK_ULONG_PTR /*pulLastEncryptedPartLen*/) {
    return runExported("EncryptFinal", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Neither the mechanism nor the key handle is checked, so errors in them stay hidden behind this
// result.
MODULE_DEFAULT CK_RV C_DecryptInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                                   CK_OBJECT_HANDLE /*hKey*/) {
    return runExported("DecryptInit", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// No plaintext and no length come back; the output buffer keeps its old content.
MODULE_DEFAULT CK_RV C_Decrypt(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pEncryptedData*/,
                               CK_ULONG /*ulEncryptedDataLen*/, CK_BYTE_PTR /*pData*/,
                               CK_ULONG_PTR /*pulDataLen*/) {
    return runExported("Decrypt", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Each part is refused on its own, with no memory of earlier parts.
MODULE_DEFAULT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pEncryptedPart*/,
                                     CK_ULONG /*ulEncryptedPartLen*/, CK_BYTE_PTR /*pPart*/,
                                     CK_ULONG_PTR /*pulPartLen*/) {
    return runExported("DecryptUpdate", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Checks no padding, so this result says nothing about whether the ciphertext was well formed.
MODULE_DEFAULT CK_RV C_DecryptFinal(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pLastPart*/,
                                    CK_ULONG_PTR /*pulLastPartLen*/) {
    return runExported("DecryptFinal", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Leaves the session without an active signature, even for a valid key.
MODULE_DEFAULT CK_RV C_SignInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                                CK_OBJECT_HANDLE /*hKey*/) {
    return runExported("SignInit", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Gives no signature size either, so a caller cannot use a first call to learn how much to
// allocate.
MODULE_DEFAULT CK_RV C_Sign(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/,
                            CK_BYTE_PTR /*pSignature*/, CK_ULONG_PTR /*pulSignatureLen*/) {
    return runExported("Sign", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Hashes nothing; the data passed in has no effect on a later call.
MODULE_DEFAULT CK_RV C_SignUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pPart*/,
                                  CK_ULONG /*ulPartLen*/) {
    return runExported("SignUpdate", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Ends no operation, because the defaults never start one.
MODULE_DEFAULT CK_RV C_SignFinal(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pSignature*/,
                                 CK_ULONG_PTR /*pulSignatureLen*/) {
    return runExported("SignFinal", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Accepts no key, so verification cannot begin through this default.
MODULE_DEFAULT CK_RV C_VerifyInit(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                                  CK_OBJECT_HANDLE /*hKey*/) {
    return runExported("VerifyInit", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// The signature is not examined: the result means "not checked" and must not be read as a
// mismatch.
MODULE_DEFAULT CK_RV C_Verify(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pData*/, CK_ULONG /*ulDataLen*/,
                              CK_BYTE_PTR /*pSignature*/, CK_ULONG /*ulSignatureLen*/) {
    return runExported("Verify", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Takes in no data, so repeated calls build up nothing.
MODULE_DEFAULT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pPart*/,
                                    CK_ULONG /*ulPartLen*/) {
    return runExported("VerifyUpdate", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Like C_Verify, it reaches no verdict on the signature.
MODULE_DEFAULT CK_RV C_VerifyFinal(CK_SESSION_HANDLE /*hSession*/, CK_BYTE_PTR /*pSignature*/,
                                   CK_ULONG /*ulSignatureLen*/) {
    return runExported("VerifyFinal", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// Creates no objects and leaves both handle outputs unwritten, so neither may be used after this
// result.
MODULE_DEFAULT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE /*hSession*/, CK_MECHANISM_PTR /*pMechanism*/,
                                       CK_ATTRIBUTE_PTR /*pPublicKeyTemplate*/,
                                       CK_ULONG /*ulPublicKeyAttributeCount*/,
                                       CK_ATTRIBUTE_PTR /*pPrivateKeyTemplate*/,
                                       CK_ULONG /*ulPrivateKeyAttributeCount*/,
                                       CK_OBJECT_HANDLE_PTR /*phPublicKey*/,
                                       CK_OBJECT_HANDLE_PTR /*phPrivateKey*/) {
    return runExported("GenerateKeyPair", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}

// A legacy Cryptoki call with a fixed answer, CKR_FUNCTION_NOT_PARALLEL, given without the
// initialization check, so it is the same before and after C_Initialize.
MODULE_DEFAULT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE /*hSession*/) {
    return runExported("GetFunctionStatus", []() -> CK_RV { return CKR_FUNCTION_NOT_PARALLEL; });
}

// Has the same fixed answer as C_GetFunctionStatus, logged as 81 (0x51); nothing is cancelled.
MODULE_DEFAULT CK_RV C_CancelFunction(CK_SESSION_HANDLE /*hSession*/) {
    return runExported("CancelFunction", []() -> CK_RV { return CKR_FUNCTION_NOT_PARALLEL; });
}

// Returns at once whatever the flags say, so even a caller asking to block does not wait; pSlot is
// not written.
MODULE_DEFAULT CK_RV C_WaitForSlotEvent(CK_FLAGS /*flags*/, CK_SLOT_ID_PTR /*pSlot*/,
                                        CK_VOID_PTR /*pRserved*/) {
    return runExported("WaitForSlotEvent", []() -> CK_RV {
        checkInitialized();
        return CKR_FUNCTION_NOT_SUPPORTED;
    });
}
