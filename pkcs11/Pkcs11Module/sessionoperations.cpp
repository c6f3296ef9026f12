/*
 * Gives typed access to the one variant in which a session keeps its running operation. Each kind
 * has the same three steps: start stores the state, the accessor hands out a reference to it for
 * the calls that follow, and end puts std::monostate back. That reference is dead once the
 * operation ends.
 */
#include <variant>

#include "core/pkcsexception.h"
#include "pkcs11sessions.h"

// The session's running operation for the kinds of the cryptographic functions.

namespace {

template <typename State>
State& operationOf(OperationState& operation) {
    // Null both when the session is idle and when an operation of another kind runs, so both give
    // the same error.
    auto* state = std::get_if<State>(&operation);
    if (state == nullptr) {
        throw PkcsException(SOURCE_LOCATION, CKR_OPERATION_NOT_INITIALIZED);
    }
    return *state;
}

} // namespace

SignState& Session::signOperation() {
    return operationOf<SignState>(operation);
}
void Session::startSignOperation(SignState state) {
    // Must come before the assignment, which would silently replace a running operation's state.
    ensureNoOperation();
    operation = std::move(state);
}
void Session::endSignOperation() {
    // Called for its check alone: without it, this would clear an operation of another kind.
    signOperation();
    operation = std::monostate{};
}

VerifyState& Session::verifyOperation() {
    return operationOf<VerifyState>(operation);
}
void Session::startVerifyOperation(VerifyState state) {
    ensureNoOperation();
    operation = std::move(state);
}
void Session::endVerifyOperation() {
    verifyOperation();
    operation = std::monostate{};
}

EncryptState& Session::encryptOperation() {
    return operationOf<EncryptState>(operation);
}
void Session::startEncryptOperation(EncryptState state) {
    ensureNoOperation();
    operation = std::move(state);
}
void Session::endEncryptOperation() {
    encryptOperation();
    operation = std::monostate{};
}

DecryptState& Session::decryptOperation() {
    return operationOf<DecryptState>(operation);
}
void Session::startDecryptOperation(DecryptState state) {
    ensureNoOperation();
    operation = std::move(state);
}
void Session::endDecryptOperation() {
    decryptOperation();
    operation = std::monostate{};
}
