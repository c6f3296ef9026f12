#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/scopeguard.h"
#include "parsing/asn1types.h"
#include "scardoperations/selectstate.h"

enum class LoginState : std::int32_t {
    Public = 0,
    User = 1,
    SecurityOfficer = 2,
};

// What the module knows about the token in one slot while sessions use it: the card's selection,
// who is logged in with which PIN, and how many sessions of each kind are open. Shared by the
// token's sessions; changed only through the guarded transitions.
class TokenState {
public:
    TokenState() = default;
    ~TokenState();
    TokenState(const TokenState&) = delete;
    TokenState& operator=(const TokenState&) = delete;

    SelectState& selectState() { return select; }
    LoginState loginState() const;
    std::optional<AuthenticationParameters> authenticationParameters() const;
    bool hasReadOnlySessions() const { return readOnlySessions.load() > 0; }
    bool hasReadWriteSessions() const { return readWriteSessions.load() > 0; }

    void ensureNotLoggedIn() const;
    void ensureUserLoggedIn() const;
    void ensureSoLoggedIn() const;
    void ensureAuthenticated() const;

    ScopeGuard<void> enterPublicOnScopeSuccess();
    ScopeGuard<void> enterUserOnScopeSuccess(const AuthenticationParameters& parameters);
    ScopeGuard<void> enterRwSoOnScopeSuccess();
    ScopeGuard<void> initRwSession();
    ScopeGuard<void> initRoSession();

    // The card refused an operation for want of a verified PIN (it was reset or is another card
    // now): a login that the token still records is over, as after C_Logout.
    void loginLostOnCard();

    // Called once when a token state that still holds a login is discarded (its last session has
    // closed), so that the card's security state can be reset.
    void onDiscardWhileLoggedIn(std::function<void()> callback);

    // The card was removed or reset: the token's sessions are gone.
    void markRemoved() { removed.store(true); }
    bool isRemoved() const { return removed.load(); }

    // Serialises the login transitions and card exchanges of the token.
    std::recursive_mutex& mutex() const { return tokenMutex; }

private:
    SelectState select;
    LoginState login = LoginState::Public;
    std::optional<AuthenticationParameters> parameters;
    std::atomic<std::int32_t> readWriteSessions{0};
    std::atomic<std::int32_t> readOnlySessions{0};
    std::atomic<bool> removed{false};
    std::function<void()> discardCallback;
    mutable std::recursive_mutex tokenMutex;
};
