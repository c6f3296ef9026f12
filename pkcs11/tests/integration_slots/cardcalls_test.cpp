// What a session's card call answers when the reader or the card fails it: the Cryptoki code a host
// can act on, and what becomes of the token's login. The card calls throw here as the PC/SC layer
// and the card commands would; no card is needed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/apduresponseexception.h"
#include "core/pkcsexception.h"
#include "core/winscexception.h"
#include "pkcs11slots.h"
#include "sessioncardcall.h"

namespace cardcalls_test {

struct Outcome {
    std::optional<CK_RV> rv;         // the PkcsException's code, if one came
    std::optional<LONG> pcscCode;    // a WinscException that went on unchanged
    std::optional<std::uint16_t> sw; // an ApduResponseException that went on unchanged
    LoginState loginAfter = LoginState::Public;
    bool tokenKept = true; // the slot's token is still the session's
    int runs = 0;          // how often the call's card work ran
};

Outcome runCardCall(const std::function<void(int run)>& failingCall) {
    auto slot =
        std::make_shared<Slot>(ReaderInfo{"Test reader", "", "Test reader"}, 900, SlotType::Authentication);
    auto token = slot->tokenState();
    { auto login = token->enterUserOnScopeSuccess(AuthenticationParameters(0x11, false, {0x3F, 0x00})); }
    Session session(slot, token, true);
    Outcome outcome;
    try {
        onCard(session, [&] { failingCall(++outcome.runs); });
    } catch (const PkcsException& e) {
        outcome.rv = e.rv();
    } catch (const WinscException& e) {
        outcome.pcscCode = e.code();
    } catch (const ApduResponseException& e) {
        outcome.sw = e.statusWord();
    }
    outcome.loginAfter = token->loginState();
    outcome.tokenKept = slot->tokenState() == token;
    if (outcome.loginAfter != LoginState::Public) {
        // Ends the login here, so that the token's end does not reset the (absent) card.
        auto logout = token->enterPublicOnScopeSuccess();
    }
    return outcome;
}

TEST(CardCalls, PcscFailuresBecomeDefinedCodes) {
    struct Case {
        LONG code;
        std::optional<CK_RV> rv;              // none: the failure goes on to the export frame
        std::optional<LoginState> loginAfter; // none: the token is dropped
    };
    const Case cases[] = {
        // A card being put in and powered up: the call fails, the token and its login stay.
        {static_cast<LONG>(SCARD_E_PROTO_MISMATCH), CKR_DEVICE_ERROR, LoginState::User},
        {static_cast<LONG>(SCARD_W_UNPOWERED_CARD), CKR_DEVICE_ERROR, LoginState::User},
        {static_cast<LONG>(SCARD_W_UNRESPONSIVE_CARD), CKR_DEVICE_ERROR, LoginState::User},
        // A card taken out: the token goes.
        {static_cast<LONG>(SCARD_W_REMOVED_CARD), CKR_DEVICE_REMOVED, std::nullopt},
        {static_cast<LONG>(SCARD_E_NO_SMARTCARD), CKR_DEVICE_REMOVED, std::nullopt},
        // A card reset at every run of the call: the call gives up after a few; the token stays,
        // its login is over.
        {static_cast<LONG>(SCARD_W_RESET_CARD), CKR_DEVICE_ERROR, LoginState::Public},
        // Anything else is not the card's state.
        {static_cast<LONG>(SCARD_E_INVALID_HANDLE), std::nullopt, LoginState::User},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(c.code));
        const Outcome outcome = runCardCall([&](int) { throw WinscException(SOURCE_LOCATION, c.code); });
        EXPECT_EQ(outcome.rv, c.rv);
        if (!c.rv) {
            EXPECT_EQ(outcome.pcscCode, c.code);
        }
        EXPECT_EQ(outcome.tokenKept, c.loginAfter.has_value());
        if (c.loginAfter) {
            EXPECT_EQ(outcome.loginAfter, *c.loginAfter);
        }
    }
}

// A card reset once during a call (by another application): the call's card work runs again and
// answers; the login that the reset undid is over, the token stays.
TEST(CardCalls, AResetRunsTheCallAgainWithoutTheLogin) {
    const Outcome outcome = runCardCall([](int run) {
        if (run == 1) {
            throw WinscException(SOURCE_LOCATION, static_cast<LONG>(SCARD_W_RESET_CARD));
        }
    });
    EXPECT_FALSE(outcome.rv);
    EXPECT_EQ(outcome.runs, 2);
    EXPECT_TRUE(outcome.tokenKept);
    EXPECT_EQ(outcome.loginAfter, LoginState::Public);
}

TEST(CardCalls, ACardThatLostThePinEndsTheLogin) {
    struct Case {
        std::uint16_t sw;
        std::optional<CK_RV> rv;
        LoginState loginAfter;
    };
    const Case cases[] = {
        {0x6982, CKR_USER_NOT_LOGGED_IN, LoginState::Public}, // security status not satisfied
        {0x6A80, std::nullopt, LoginState::User},             // another refusal goes on as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.sw);
        const Outcome outcome = runCardCall([&](int) { throw ApduResponseException(SOURCE_LOCATION, c.sw); });
        EXPECT_EQ(outcome.rv, c.rv);
        if (!c.rv) {
            EXPECT_EQ(outcome.sw, c.sw);
        }
        EXPECT_EQ(outcome.loginAfter, c.loginAfter);
    }
}

} // namespace cardcalls_test
