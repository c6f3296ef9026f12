/*
 * Initialises a token and sets or changes its login PIN for three Cryptoki calls. Each call checks
 * the library state and its arguments first, then locks the slot's mutex and does its card work in
 * a lambda passed to withCard. C_InitToken leaves default PINs on the card, C_InitPIN replaces a
 * default with the user's choice, and C_SetPIN replaces a PIN the caller knows. Scope guards reset
 * the card's security state while the mutex is still held, on normal returns and on exceptions
 * alike.
 */
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "apdus/cardmodel.h"
#include "core/apduresponseexception.h"
#include "core/pkcsexception.h"
#include "defaultpins.h"
#include "exportframe.h"
#include "pkcs11general.h"
#include "pkcs11sessions.h"
#include "pkcs11slots.h"
#include "scardoperations/pinobject.h"
#include "scardoperations/scardoperations.h"

namespace {

std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An absent value9D does not count as used up: three remaining tries without it give false, while
// three tries with a value9D of 0 give true.
bool blockedOrUsedUp(const PinObject::ControlParameters& control) {
    return control.remainingTries == 0 || (control.value9D && *control.value9D == 0);
}

// Resets the card's security state when a PIN function ends, however it ends: the PIN verified by
// CHANGE REFERENCE DATA does not outlive the call. A login of the token keeps its state, since its
// sessions rely on it; its logout resets the card later.
class ResetUnlessLoggedIn {
public:
    // The token is held by reference, so the session that supplies it must outlive this guard;
    // both callers declare the session first.
    ResetUnlessLoggedIn(std::shared_ptr<Slot> slot, const TokenState& token)
        : slot(std::move(slot)), token(token) {}
    // The login state is read here and not at construction, so what counts is the state when the
    // call ends. Both callers declare the guard after the slot lock, and reverse destruction order
    // makes the reset run before the mutex is released.
    ~ResetUnlessLoggedIn() {
        if (token.loginState() == LoginState::Public) {
            slot->resetCardSecurity();
        }
    }
    // A copy would reset the card a second time, and possibly too early.
    ResetUnlessLoggedIn(const ResetUnlessLoggedIn&) = delete;
    ResetUnlessLoggedIn& operator=(const ResetUnlessLoggedIn&) = delete;

private:
    std::shared_ptr<Slot> slot;
    const TokenState& token;
};

} // namespace

// Works in two chained steps: the caller's PIN is used to give reference 0x12 the eight-digit
// default, then that default is used to give the login PIN the four-digit one. The label is
// ignored.
CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR /*pLabel*/) {
    return runExported("InitToken", [&]() -> CK_RV {
        checkInitialized();
        ensureNoSessions();
        if (pPin == nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        auto slot = getSlot(slotID);
        const DefaultPins defaults;
        // Every default PIN the two steps need is checked before the first card command, so that a
        // missing one leaves the card as it was.
        const std::string_view eightDigits = defaults.eightDigits();
        const std::string_view fourDigits = defaults.fourDigits();
        std::lock_guard slotLock(slot->mutex());
        withCard(slot, [&] {
            auto conn = slot->connection(ConnectionMode::Card);
            auto token = slot->tokenState();
            SelectState& select = token->selectState();
            selectFineidApplication(conn, select);
            // The login PIN is looked up before the first step, so a failed lookup leaves the PINs
            // unchanged.
            const AuthenticationParameters login = slot->resolveLoginPin(conn);
            // Declared inside the lambda and after conn, so the reset runs before the connection
            // pointer is dropped and before withCard regains control. It also covers a failure
            // between the two steps.
            struct ResetAtEnd {
                std::shared_ptr<Slot> slot;
                // The security officer's PIN verified here does not outlive the call.
                ~ResetAtEnd() { slot->resetCardSecurity(); }
            } reset{slot};
            initTokenOnCard(conn, select, 0x13, std::span<const std::uint8_t>(pPin, ulPinLen), 0x12, false,
                            {0x3F, 0x00}, asBytes(eightDigits));
            // Passes for 0x12 the same eight-digit value that the step above set, so the two calls
            // cannot be swapped.
            initTokenOnCard(conn, select, 0x12, asBytes(eightDigits), login.reference, login.local,
                            login.path, asBytes(fourDigits));
        });
        return CKR_OK;
    });
}

// Needs a security officer login, but authorises the change itself with the PIN's default value as
// the old PIN. It therefore succeeds only while the card still holds that default.
CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return runExported("InitPIN", [&]() -> CK_RV {
        checkInitialized();
        if (pPin == nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        auto session = getSession(hSession);
        session->tokenState().ensureSoLoggedIn();
        auto slot = session->slot();
        std::lock_guard slotLock(slot->mutex());
        const ResetUnlessLoggedIn reset(slot, session->tokenState());
        return withCard(slot, [&]() -> CK_RV {
            auto conn = session->connection();
            const AuthenticationParameters login = slot->resolveLoginPin(conn);
            const PinObject pin =
                makePinObject(login.reference, login.path, conn, session->tokenState().selectState());
            // Control parameters are required: value() throws when the PIN object has none.
            const auto& control = pin.controlParameters().value();
            // Checked before the change is sent, so a PIN without tries left is not presented to
            // the card again.
            if (blockedOrUsedUp(control)) {
                return CKR_FUNCTION_FAILED;
            }
            const DefaultPins defaults;
            try {
                changeReferenceData(conn, session->tokenState().selectState(), login.reference, login.local,
                                    login.path, asBytes(defaults.forPinNumber(pin.pinNumber())),
                                    std::span<const std::uint8_t>(pPin, ulPinLen));
            } catch (const ApduResponseException& e) {
                // The card's length complaint is the one status translated here; other statuses
                // travel on as exceptions.
                if (e.statusWord() == 0x6700) {
                    return CKR_PIN_LEN_RANGE;
                }
                throw;
            }
            return CKR_OK;
        });
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
               CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    return runExported("SetPIN", [&]() -> CK_RV {
        checkInitialized();
        if (pOldPin == nullptr || pNewPin == nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        auto session = getSession(hSession);
        // Session flags of zero mean read-only here, and such a session is refused before the slot
        // is locked.
        if (session->flags() == 0) {
            return CKR_SESSION_READ_ONLY;
        }
        auto slot = session->slot();
        std::lock_guard slotLock(slot->mutex());
        const ResetUnlessLoggedIn reset(slot, session->tokenState());
        return withCard(slot, [&]() -> CK_RV {
            auto conn = session->connection();
            SelectState& select = session->tokenState().selectState();
            // The parameters kept by the token state take precedence, and the slot's login PIN is
            // resolved only when there are none.
            const auto stored = session->tokenState().authenticationParameters();
            const AuthenticationParameters target = stored ? *stored : slot->resolveLoginPin(conn);
            const PinObject pin = makePinObject(target.reference, target.path, conn, select);
            const auto& control = pin.controlParameters().value();
            if (blockedOrUsedUp(control)) {
                return CKR_PIN_LOCKED;
            }
            // Both limits are inclusive: with a minimum of 4 and a maximum of 8, lengths 3 and 9
            // are refused and 4 and 8 pass. The refusal comes before the change is sent, so it
            // costs no try. Without usage parameters the card judges the length.
            if (pin.usageParameters() && (ulNewLen > pin.usageParameters()->maxPinLength ||
                                          ulNewLen < pin.usageParameters()->minPinLength)) {
                return CKR_PIN_LEN_RANGE;
            }
            // The MultiApp cards report a fixed length that their PINs need not have; there the card
            // itself judges the old PIN.
            if (!isMultiApp(conn->cardModel()) && control.value80 && ulOldLen != *control.value80) {
                return CKR_PIN_INCORRECT;
            }
            try {
                changeReferenceData(conn, select, target.reference, target.local, target.path,
                                    std::span<const std::uint8_t>(pOldPin, ulOldLen),
                                    std::span<const std::uint8_t>(pNewPin, ulNewLen));
            } catch (const ApduResponseException& e) {
                const std::uint16_t sw = e.statusWord();
                if (sw == 0x6700) {
                    return CKR_PIN_LEN_RANGE;
                }
                if (sw == 0x6984) {
                    return CKR_PIN_LOCKED;
                }
                // The mask ignores the low four bits, where the card reports the tries left:
                // 0x63C2 & 0x63C0 is 0x63C0, so two remaining tries still match.
                if (sw == 0x6983 || (sw & 0x63C0) == 0x63C0) {
                    return CKR_PIN_INCORRECT;
                }
                throw;
            }
            return CKR_OK;
        });
    });
}
