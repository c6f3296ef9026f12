/*
 * Checks that the login state follows the outcome of a card command: a guard taken before the
 * command changes the state when its scope ends normally and leaves it alone when an exception
 * passes through. The first test shows this on the guard itself; the others cover which sessions
 * and logins exclude each other, and when a token that goes away asks for a card reset.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/pkcsexception.h"
#include "core/scopeguard.h"
#include "scardoperations/tokenstate.h"

namespace {

// Turns the outcome into a return value that can be compared; an exception of another type passes
// through and fails the test.
CK_RV codeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PkcsException& e) {
        return e.rv();
    }
    return CKR_OK;
}

} // namespace

TEST(ScopeGuard, CallbacksByHowTheScopeEnds) {
    int success = 0;
    int failure = 0;
    {
        ScopeGuard<void> guard([] {}, [&] { ++success; }, [&] { ++failure; });
    }
    EXPECT_EQ(success, 1);
    try {
        ScopeGuard<void> guard([] {}, [&] { ++success; }, [&] { ++failure; });
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(failure, 1);
    // The first callback throws inside the constructor, so no guard comes to exist and neither of
    // the other callbacks runs.
    EXPECT_THROW(
        ScopeGuard<void>([] { throw std::logic_error("refused"); }, [&] { ++success; }, [&] { ++failure; }),
        std::logic_error);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(failure, 1);
}

TEST(TokenState, LoginTransitions) {
    TokenState token;
    const AuthenticationParameters pin(0x01, true, {0x3F, 0x00, 0x50, 0x16});
    EXPECT_EQ(codeOf([&] { token.enterPublicOnScopeSuccess(); }), CKR_USER_NOT_LOGGED_IN);

    // A refused card command leaves the state as it was.
    try {
        auto guard = token.enterUserOnScopeSuccess(pin);
        throw std::runtime_error("VERIFY refused");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(token.loginState(), LoginState::Public);
    EXPECT_FALSE(token.authenticationParameters());

    { auto guard = token.enterUserOnScopeSuccess(pin); }
    EXPECT_EQ(token.loginState(), LoginState::User);
    EXPECT_EQ(token.authenticationParameters(), pin);
    EXPECT_EQ(codeOf([&] { token.enterUserOnScopeSuccess(pin); }), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(codeOf([&] { token.enterRwSoOnScopeSuccess(); }), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(codeOf([&] { token.ensureSoLoggedIn(); }), CKR_USER_NOT_LOGGED_IN);
    { auto guard = token.enterPublicOnScopeSuccess(); }
    EXPECT_EQ(token.loginState(), LoginState::Public);
}

TEST(TokenState, SessionsAndSecurityOfficer) {
    TokenState token;
    {
        auto readOnly = token.initRoSession();
        EXPECT_TRUE(token.hasReadOnlySessions());
        EXPECT_EQ(codeOf([&] { token.enterRwSoOnScopeSuccess(); }), CKR_SESSION_READ_ONLY_EXISTS);
    }
    EXPECT_FALSE(token.hasReadOnlySessions());
    // An open read-write session does not stand in the way of the security officer's login, unlike
    // the read-only one above.
    auto readWrite = token.initRwSession();
    { auto guard = token.enterRwSoOnScopeSuccess(); }
    EXPECT_EQ(token.loginState(), LoginState::SecurityOfficer);
    EXPECT_EQ(token.authenticationParameters(), AuthenticationParameters(0x13, false, {0x3F, 0x00}));
    EXPECT_EQ(codeOf([&] { token.initRoSession(); }), CKR_SESSION_READ_WRITE_SO_EXISTS);
    // The refused session must not have been counted.
    EXPECT_FALSE(token.hasReadOnlySessions());
}

TEST(TokenState, DiscardedLoginResetsTheCard) {
    int resets = 0;
    {
        TokenState token;
        token.onDiscardWhileLoggedIn([&] { ++resets; });
    }
    EXPECT_EQ(resets, 0);
    {
        TokenState token;
        token.onDiscardWhileLoggedIn([&] { ++resets; });
        // Declared after the token, the guard is destroyed first: the login takes effect, and the
        // token is then discarded while logged in.
        auto guard = token.enterUserOnScopeSuccess(AuthenticationParameters(0x11, false, {0x3F, 0x00}));
    }
    EXPECT_EQ(resets, 1);
    {
        // A removed card has nothing left to reset.
        TokenState token;
        token.onDiscardWhileLoggedIn([&] { ++resets; });
        { auto guard = token.enterUserOnScopeSuccess(AuthenticationParameters(0x11, false, {0x3F, 0x00})); }
        token.markRemoved();
    }
    EXPECT_EQ(resets, 1);
}
