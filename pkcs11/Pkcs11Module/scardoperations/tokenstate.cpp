/*
 * Tracks who is logged in to a token and how many sessions are open. Login changes are handed out
 * as ScopeGuards made of three callables: a check, the change itself and an empty one for failure,
 * so a failed card operation leaves the login as it was. login and parameters change together
 * under tokenMutex, which keeps parameters empty in the Public state. The ensure functions turn
 * the state into PKCS #11 errors.
 */
#include "tokenstate.h"

#include "core/pkcsexception.h"

TokenState::~TokenState() {
    // The callback runs only for a login still open on a token not marked removed. Its exceptions
    // are swallowed, since one leaving a destructor would end the process.
    if (login != LoginState::Public && discardCallback && !removed.load()) {
        try {
            discardCallback();
        } catch (...) {
        }
    }
}

LoginState TokenState::loginState() const {
    std::lock_guard lock(tokenMutex);
    return login;
}

std::optional<AuthenticationParameters> TokenState::authenticationParameters() const {
    std::lock_guard lock(tokenMutex);
    return parameters;
}

void TokenState::ensureNotLoggedIn() const {
    if (loginState() != LoginState::Public) {
        throw PkcsException(SOURCE_LOCATION, CKR_USER_ALREADY_LOGGED_IN);
    }
}

void TokenState::ensureUserLoggedIn() const {
    if (loginState() != LoginState::User) {
        throw PkcsException(SOURCE_LOCATION, CKR_USER_NOT_LOGGED_IN);
    }
}

void TokenState::ensureSoLoggedIn() const {
    if (loginState() != LoginState::SecurityOfficer) {
        throw PkcsException(SOURCE_LOCATION, CKR_USER_NOT_LOGGED_IN);
    }
}

// Passes for a user and a security officer alike, as both logins set parameters.
void TokenState::ensureAuthenticated() const {
    if (!authenticationParameters()) {
        throw PkcsException(SOURCE_LOCATION, CKR_USER_NOT_LOGGED_IN);
    }
}

ScopeGuard<void> TokenState::enterPublicOnScopeSuccess() {
    return ScopeGuard<void>([this] { ensureAuthenticated(); },
                            [this] {
                                std::lock_guard lock(tokenMutex);
                                login = LoginState::Public;
                                parameters.reset();
                            },
                            [] {});
}

ScopeGuard<void> TokenState::enterUserOnScopeSuccess(const AuthenticationParameters& given) {
    // given is captured by value because the guard outlives this call and the caller's object may
    // be gone by then.
    return ScopeGuard<void>([this] { ensureNotLoggedIn(); },
                            [this, given] {
                                std::lock_guard lock(tokenMutex);
                                login = LoginState::User;
                                parameters = given;
                            },
                            [] {});
}

ScopeGuard<void> TokenState::enterRwSoOnScopeSuccess() {
    return ScopeGuard<void>(
        [this] {
            ensureNotLoggedIn();
            // The counterpart of the check in initRoSession: a security officer login and
            // read-only sessions exclude each other.
            if (hasReadOnlySessions()) {
                throw PkcsException(SOURCE_LOCATION, CKR_SESSION_READ_ONLY_EXISTS);
            }
        },
        [this] {
            std::lock_guard lock(tokenMutex);
            login = LoginState::SecurityOfficer;
            parameters = AuthenticationParameters(0x13, false, {0x3F, 0x00});
        },
        [] {});
}

ScopeGuard<void> TokenState::initRwSession() {
    return ScopeGuard<void>([this] { ++readWriteSessions; }, [this] { --readWriteSessions; },
                            [this] { --readWriteSessions; });
}

ScopeGuard<void> TokenState::initRoSession() {
    std::lock_guard lock(tokenMutex);
    // Checked at once, not in the guard's callables, and the lock is held until the guard has been
    // built.
    if (login == LoginState::SecurityOfficer) {
        throw PkcsException(SOURCE_LOCATION, CKR_SESSION_READ_WRITE_SO_EXISTS);
    }
    return ScopeGuard<void>([this] { ++readOnlySessions; }, [this] { --readOnlySessions; },
                            [this] { --readOnlySessions; });
}

void TokenState::loginLostOnCard() {
    std::lock_guard lock(tokenMutex);
    // Without this test a second call would throw, as the guard's check requires parameters. The
    // guard's scope ends immediately, which makes the change. Its callables lock tokenMutex again
    // on this thread, so the mutex has to be recursive.
    if (parameters) {
        auto guard = enterPublicOnScopeSuccess();
    }
}

void TokenState::onDiscardWhileLoggedIn(std::function<void()> callback) {
    std::lock_guard lock(tokenMutex);
    // Replaces any earlier callback; an empty function turns the call in the destructor off.
    discardCallback = std::move(callback);
}
