/*
 * Carries the Cryptoki encryption and decryption calls from the exported functions to the
 * session's EncryptState or DecryptState. An init call checks the key and mechanism and stores a
 * state in the session; the data and final calls fetch that state and run it. An EndGuard in each
 * of those ends the operation on the way out unless told to keep it, so an exception cannot leave
 * a half-used operation behind, except in C_DecryptUpdate, which keeps its operation on purpose.
 * Encryption works with a public key object, while decryption needs a user login and goes through
 * onCard.
 */
#include <mutex>

#include <fmt/format.h>

#include "core/logging.h"
#include "exportframe.h"
#include "keylookups.h"
#include "objectstore.h"
#include "pkcs11encryption/encryptionkeys.h"
#include "pkcs11encryption/encryptionpadding.h"
#include "pkcs11general.h"
#include "pkcs11sessions.h"
#include "pkcs11signing/endguard.h"
#include "pkcs11slots.h"
#include "sessioncardcall.h"

// The encryption and decryption functions.

namespace {

// Turns a pointer into an integer so that the {:x} format accepts it; the memory behind it is not
// read.
std::uintptr_t address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// Logs addresses and lengths but not the data itself, so plaintext stays out of the log. The
// length behind outputLength is the caller's value on entry, before the operation overwrites it.
void logDataCall(const char* name, const char* lengthName, CK_SESSION_HANDLE hSession, const void* input,
                 CK_ULONG inputLength, const void* output, const CK_ULONG* outputLength) {
    logDebug(fmt::format("{}({:x}, {:x}, {}, {:x}, {:x})", name, hSession, address(input), inputLength,
                         address(output), address(outputLength)));
    if (outputLength != nullptr) {
        logDebug(fmt::format("{}={}", lengthName, *outputLength));
    }
}

CK_RV EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    logDebug(fmt::format("EncryptInit({:x}, {:x}, {:x})", hSession, address(pMechanism), hKey));
    checkInitialized();
    const auto session = getSession(hSession);
    // A null mechanism cancels the current encryption. This must come before ensureNoOperation,
    // which would otherwise object to the very operation being cancelled.
    if (pMechanism == nullptr) {
        session->endEncryptOperation();
        return CKR_OK;
    }
    session->ensureNoOperation();
    const auto key = publicRsaKeyObject(*session, hKey);
    // The state is built before it is stored, so a forbidden key or a refused mechanism leaves the
    // session without an operation.
    session->startEncryptOperation(makeEncryptState(*key, *pMechanism));
    return CKR_OK;
}

// Shared by C_Encrypt and C_EncryptUpdate, which differ only in the names they log. For both, the
// outcome alone decides whether the operation stays active.
CK_RV EncryptPart(const char* name, const char* lengthName, CK_SESSION_HANDLE hSession, CK_BYTE_PTR input,
                  CK_ULONG inputLength, CK_BYTE_PTR output, CK_ULONG_PTR outputLength) {
    logDataCall(name, lengthName, hSession, input, inputLength, output, outputLength);
    checkInitialized();
    const auto session = getSession(hSession);
    EncryptState& state = session->encryptOperation();
    // Made after the operation is fetched, so a failed fetch ends nothing. The lambda holds its
    // own copy of session. The state reference must not be used once the guard has run.
    EndGuard guard([session] { session->endEncryptOperation(); });
    const auto outcome = state.encryptPart(input, inputLength, output, outputLength);
    guard.keepIf(outcome.keepsOperation);
    return outcome.rv;
}

// Takes no input and does not go through onCard; the state answers from the caller's buffer and
// length alone.
CK_RV EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                   CK_ULONG_PTR pulLastEncryptedPartLen) {
    checkInitialized();
    const auto session = getSession(hSession);
    EncryptState& state = session->encryptOperation();
    EndGuard guard([session] { session->endEncryptOperation(); });
    logDebug(fmt::format("EncryptFinal({:x}, {:x}, {:x})", hSession, address(pLastEncryptedPart),
                         address(pulLastEncryptedPartLen)));
    if (pulLastEncryptedPartLen != nullptr) {
        logDebug(fmt::format("pulLastEncryptedPartLen={}", *pulLastEncryptedPartLen));
    }
    const auto outcome = state.finish(pLastEncryptedPart, pulLastEncryptedPartLen);
    guard.keepIf(outcome.keepsOperation);
    return outcome.rv;
}

// The checks run from cheap to costly: login, free session, key, mechanism, and then the card. The
// new operation is stored last, so a failure at an earlier step leaves none active.
CK_RV DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    logDebug(fmt::format("DecryptInit({:x}, {:x}, {:x})", hSession, address(pMechanism), hKey));
    checkInitialized();
    const auto session = getSession(hSession);
    if (pMechanism == nullptr) {
        session->endDecryptOperation();
        return CKR_OK;
    }
    session->tokenState().ensureUserLoggedIn();
    session->ensureNoOperation();
    const auto key = privateRsaKeyObject(*session, hKey);
    // The key and the mechanism are checked before the card is connected and selected.
    if (!key->canDecrypt()) {
        throw PkcsException(SOURCE_LOCATION, CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    // The returned padding name is dropped, since the call serves only to reject an unsuitable
    // mechanism early; the DecryptState constructor asks for the name again.
    encryptionPaddingFor(*pMechanism);
    // The state receives the shared token state as well, so that later calls can notice a logout.
    auto state = onCard(*session, [&] {
        return makeDecryptState(*key, *pMechanism, session->connection(), session->sharedTokenState());
    });
    session->startDecryptOperation(std::move(state));
    return CKR_OK;
}

// Serves C_Decrypt with endsOperation true and C_DecryptUpdate with false. The flag also tells
// decryptPart whether to log a plaintext that is too long.
CK_RV DecryptPart(const char* name, const char* lengthName, CK_SESSION_HANDLE hSession, CK_BYTE_PTR input,
                  CK_ULONG inputLength, CK_BYTE_PTR output, CK_ULONG_PTR outputLength, bool endsOperation) {
    logDataCall(name, lengthName, hSession, input, inputLength, output, outputLength);
    checkInitialized();
    const auto session = getSession(hSession);
    DecryptState& state = session->decryptOperation();
    EndGuard guard([session] { session->endDecryptOperation(); });
    // Set before the card is used, because an exception from onCard skips the second keepIf: a
    // failed C_DecryptUpdate then keeps its operation, and a failed C_Decrypt ends it.
    guard.keepIf(!endsOperation);
    const auto outcome = onCard(
        *session, [&] { return state.decryptPart(input, inputLength, output, outputLength, endsOperation); });
    // For C_Decrypt a length query keeps the operation and a cryptogram of the wrong length ends
    // it; for C_DecryptUpdate both keep it.
    guard.keepIf(!endsOperation || outcome.keepsOperation);
    return outcome.rv;
}

// No onCard is needed, as finish only applies the length rules. A length query or a short buffer
// keeps the operation, so the caller can repeat the call; other results end it.
CK_RV DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
    logDebug(
        fmt::format("DecryptFinal({:x}, {:x}, {:x})", hSession, address(pLastPart), address(pulLastPartLen)));
    if (pulLastPartLen != nullptr) {
        logDebug(fmt::format("pulLastPartLen={}", *pulLastPartLen));
    }
    checkInitialized();
    const auto session = getSession(hSession);
    DecryptState& state = session->decryptOperation();
    EndGuard guard([session] { session->endDecryptOperation(); });
    const auto outcome = state.finish(pLastPart, pulLastPartLen);
    guard.keepIf(outcome.keepsOperation);
    return outcome.rv;
}

} // namespace

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return runExported("EncryptInit", [&] { return EncryptInit(hSession, pMechanism, hKey); });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                CK_ULONG_PTR pulEncryptedDataLen) {
    return runExported("Encrypt", [&] {
        return EncryptPart("Encrypt", "pulEncryptedDataLen", hSession, pData, ulDataLen, pEncryptedData,
                           pulEncryptedDataLen);
    });
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                      CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    return runExported("EncryptUpdate", [&] {
        return EncryptPart("EncryptUpdate", "pulEncryptedPartLen", hSession, pPart, ulPartLen, pEncryptedPart,
                           pulEncryptedPartLen);
    });
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                     CK_ULONG_PTR pulLastEncryptedPartLen) {
    return runExported("EncryptFinal",
                       [&] { return EncryptFinal(hSession, pLastEncryptedPart, pulLastEncryptedPartLen); });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return runExported("DecryptInit", [&] { return DecryptInit(hSession, pMechanism, hKey); });
}

// One call is the whole decryption, so the operation ends unless the caller still has to come back
// with a large enough buffer.
CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return runExported("Decrypt", [&] {
        return DecryptPart("Decrypt", "pulDataLen", hSession, pEncryptedData, ulEncryptedDataLen, pData,
                           pulDataLen, true);
    });
}

// The operation outlives this call whatever its result; C_DecryptFinal or a C_DecryptInit with a
// null mechanism ends it.
CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                      CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    return runExported("DecryptUpdate", [&] {
        return DecryptPart("DecryptUpdate", "pulPartLen", hSession, pEncryptedPart, ulEncryptedPartLen, pPart,
                           pulPartLen, false);
    });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
    return runExported("DecryptFinal", [&] { return DecryptFinal(hSession, pLastPart, pulLastPartLen); });
}
