/*
 * Implements the PKCS #11 calls that sign and verify. An Init call looks up the key and stores a
 * state object in the session; the later calls fetch that state, which fails when no such
 * operation runs, and pass it the caller's data. An EndGuard ends the operation when a call
 * leaves, unless the outcome asks to keep it. Producing a signature runs inside onCard, while
 * verification makes no card call here.
 */
#include <mutex>

#include "cardsigner.h"
#include "exportframe.h"
#include "keylookups.h"
#include "objectstore.h"
#include "pkcs11general.h"
#include "pkcs11sessions.h"
#include "pkcs11signing/endguard.h"
#include "pkcs11signing/signingkeys.h"
#include "pkcs11slots.h"
#include "sessioncardcall.h"

// The signing and verification functions.

namespace {

CK_RV SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    checkInitialized();
    const auto session = getSession(hSession);
    if (pMechanism == nullptr) {
        // A null mechanism cancels the running signature, as PKCS #11 provides. Ending requires a
        // signature to run, so cancelling without one is an error.
        session->endSignOperation();
        return CKR_OK;
    }
    // A session runs one operation at a time, so an active search or verification is refused here
    // too. The check precedes the key lookup, so CKR_OPERATION_ACTIVE wins over a bad key handle.
    session->ensureNoOperation();
    const auto key = privateKeyObject(*session, hKey);
    // The state is built before the session takes it, so a key or mechanism that makes this throw
    // leaves the session without an operation.
    session->startSignOperation(makeSignState(*key, pMechanism->mechanism, session->sharedTokenState()));
    return CKR_OK;
}

CK_RV Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
           CK_ULONG_PTR pulSignatureLen) {
    checkInitialized();
    // The shared pointer keeps the session alive for the whole call, even if another thread closes
    // it meanwhile.
    const auto session = getSession(hSession);
    // Fetched before the guard exists, so that a call without a running signature fails without
    // trying to end one. The reference leads into the session and dangles once the operation ends.
    SignState& state = session->signOperation();
    EndGuard guard([session] { session->endSignOperation(); });
    const auto outcome = onCard(*session, [&] {
        return state.sign(pData, ulDataLen, pSignature, pulSignatureLen, cardSignerFor(*session));
    });
    // PKCS #11 keeps a signature active after a length query (null pSignature) or
    // CKR_BUFFER_TOO_SMALL, so that the host can repeat the call. An exception from onCard skips
    // this line, and the operation ends.
    guard.keepIf(outcome.keepsOperation);
    return outcome.rv;
}

CK_RV SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    checkInitialized();
    const auto session = getSession(hSession);
    SignState& state = session->signOperation();
    EndGuard guard([session] { session->endSignOperation(); });
    // Taking in a part happens outside onCard, so the card is first involved in SignFinal.
    const auto outcome = state.update(pPart, ulPartLen);
    guard.keepIf(outcome.keepsOperation);
    return outcome.rv;
}

// Completes a signature built up through SignUpdate, with the same rule as Sign for keeping the
// operation.
CK_RV SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    checkInitialized();
    const auto session = getSession(hSession);
    SignState& state = session->signOperation();
    EndGuard guard([session] { session->endSignOperation(); });
    const auto outcome =
        onCard(*session, [&] { return state.final(pSignature, pulSignatureLen, cardSignerFor(*session)); });
    guard.keepIf(outcome.keepsOperation);
    return outcome.rv;
}

CK_RV VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    checkInitialized();
    const auto session = getSession(hSession);
    if (pMechanism == nullptr) {
        session->endVerifyOperation();
        return CKR_OK;
    }
    session->ensureNoOperation();
    const auto key = publicKeyObject(*session, hKey);
    // Unlike a signing state, this one is given no token state: it is made from the public key and
    // the mechanism alone.
    session->startVerifyOperation(makeVerifyState(*key, pMechanism->mechanism));
    return CKR_OK;
}

// There is no keepIf here, so the verification ends whatever the result, and another attempt needs
// a new VerifyInit. With no output buffer there is no length query to stay active for.
CK_RV Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG ulSignatureLen) {
    checkInitialized();
    const auto session = getSession(hSession);
    VerifyState& state = session->verifyOperation();
    EndGuard guard([session] { session->endVerifyOperation(); });
    // The result code is copied out before the guard ends the operation and destroys the state.
    return state.verify(pData, ulDataLen, pSignature, ulSignatureLen).rv;
}

CK_RV VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    checkInitialized();
    const auto session = getSession(hSession);
    VerifyState& state = session->verifyOperation();
    EndGuard guard([session] { session->endVerifyOperation(); });
    const auto outcome = state.update(pPart, ulPartLen);
    // Without this the guard would end the verification after its first part.
    guard.keepIf(outcome.keepsOperation);
    return outcome.rv;
}

// Ends the verification on success and failure alike, as Verify does.
CK_RV VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    checkInitialized();
    const auto session = getSession(hSession);
    VerifyState& state = session->verifyOperation();
    EndGuard guard([session] { session->endVerifyOperation(); });
    return state.final(pSignature, ulSignatureLen).rv;
}

} // namespace

// The exported functions only forward, so session checks and state handling belong in the
// functions above. The string names the call without its C_ prefix.
CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return runExported("SignInit", [&] { return SignInit(hSession, pMechanism, hKey); });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
             CK_ULONG_PTR pulSignatureLen) {
    return runExported("Sign", [&] { return Sign(hSession, pData, ulDataLen, pSignature, pulSignatureLen); });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return runExported("SignUpdate", [&] { return SignUpdate(hSession, pPart, ulPartLen); });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return runExported("SignFinal", [&] { return SignFinal(hSession, pSignature, pulSignatureLen); });
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return runExported("VerifyInit", [&] { return VerifyInit(hSession, pMechanism, hKey); });
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
               CK_ULONG ulSignatureLen) {
    return runExported("Verify",
                       [&] { return Verify(hSession, pData, ulDataLen, pSignature, ulSignatureLen); });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return runExported("VerifyUpdate", [&] { return VerifyUpdate(hSession, pPart, ulPartLen); });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return runExported("VerifyFinal", [&] { return VerifyFinal(hSession, pSignature, ulSignatureLen); });
}
