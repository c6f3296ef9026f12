#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "core/cryptoki.h"
#include "core/scopeguard.h"
#include "pcsc/scardconnection.h"
#include "pkcs11encryption/decryptstate.h"
#include "pkcs11encryption/encryptstate.h"
#include "pkcs11objects/findstate.h"
#include "pkcs11signing/signstate.h"
#include "pkcs11signing/verifystate.h"
#include "scardoperations/tokenstate.h"

class ObjectStore;
class Slot;

// The one operation a session runs. The kinds of operation (search, sign, verify, encrypt,
// decrypt) join as their states are added; a new session runs none.
using OperationState =
    std::variant<std::monostate, FindState, SignState, VerifyState, EncryptState, DecryptState>;

// One PKCS #11 session: its slot, the token's shared state, read-write or read-only, and its
// running operation.
class Session {
public:
    Session(std::shared_ptr<Slot> slot, std::shared_ptr<TokenState> tokenState, bool readWrite);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The slot's card connection with the PKCS #15 application selected.
    std::shared_ptr<SCardConnection> connection();
    TokenState& tokenState() { return *token; }
    const std::shared_ptr<TokenState>& sharedTokenState() const { return token; }
    std::shared_ptr<Slot> slot() const { return sessionSlot; }
    std::uint32_t flags() const { return readWriteFlag; }

    void ensureNoOperation() const;
    void clearOperation();
    void loginContextSpecific(std::span<const std::uint8_t> pin);

    // The card objects of the session's slot, shared by the slot's sessions.
    std::shared_ptr<ObjectStore> objectView() const;
    // The running search; CKR_OPERATION_NOT_INITIALIZED when no search runs.
    FindState& findOperation();
    void startFindOperation(FindState state);
    void endFindOperation();
    // The running operation of each kind; CKR_OPERATION_NOT_INITIALIZED when none of that kind runs.
    // Ending one requires it to run.
    SignState& signOperation();
    void startSignOperation(SignState state);
    void endSignOperation();
    VerifyState& verifyOperation();
    void startVerifyOperation(VerifyState state);
    void endVerifyOperation();
    EncryptState& encryptOperation();
    void startEncryptOperation(EncryptState state);
    void endEncryptOperation();
    DecryptState& decryptOperation();
    void startDecryptOperation(DecryptState state);
    void endDecryptOperation();

private:
    std::shared_ptr<Slot> sessionSlot;
    std::shared_ptr<TokenState> token;
    std::uint32_t readWriteFlag;
    ScopeGuard<void> sessionCount;
    std::uint32_t deviceError = 0;
    OperationState operation;
};

std::shared_ptr<Session> getSession(CK_SESSION_HANDLE handle);
void ensureNoSessions();
// Closes the sessions whose token state is the given one (its card is gone).
void closeSessionsOfToken(const TokenState* token);
// Closes every session of the module.
void closeAllSessions();
