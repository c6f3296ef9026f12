#include <cstdint>
#include <span>

#include <fmt/format.h>

#include "core/apduresponseexception.h"
#include "core/logging.h"
#include "core/pkcsexception.h"
#include "exportframe.h"
#include "pkcs11general.h"
#include "pkcs11sessions.h"
#include "pkcs11slots.h"
#include "scardoperations/scardoperations.h"

namespace {

void loginSecurityOfficer(Session& session, std::span<const std::uint8_t> pin) {
    auto slot = session.slot();
    TokenState& token = session.tokenState();
    auto guard = token.enterRwSoOnScopeSuccess();
    auto conn = slot->connectionOfToken(token);
    selectFineidApplication(conn, token.selectState());
    checkResponse(verifyPin(conn, token.selectState(), 0x13, {0x3F, 0x00}, pin));
}

void loginUser(Session& session, std::span<const std::uint8_t> pin) {
    logDebug("Login user");
    auto slot = session.slot();
    TokenState& token = session.tokenState();
    auto conn = slot->connectionOfToken(token);
    selectFineidApplication(conn, token.selectState());
    const AuthenticationParameters parameters = slot->resolveLoginPin(conn);
    auto guard = token.enterUserOnScopeSuccess(parameters);
    checkResponse(verifyPin(conn, token.selectState(), parameters.verifyReference(), parameters.path, pin));
}

} // namespace

void Session::loginContextSpecific(std::span<const std::uint8_t> pin) {
    logDebug("Login PIN2");
    // Only a running signing operation takes a context-specific login: it unlocks that operation's
    // key with the key's own PIN.
    SignState& state = signOperation();
    const AuthenticationParameters& authentication = state.authentication();
    const std::uint8_t reference = authentication.verifyReference();
    std::string path;
    for (const auto byte : authentication.path) {
        path += fmt::format("{:02x}", byte);
    }
    logInfo(fmt::format("Verify auth id {:02x}, path {}", reference, path));
    auto conn = connection();
    const ResponseApdu response = verifyPin(conn, token->selectState(), reference, authentication.path, pin);
    if (response.sw1 != 0x61 && !statusWordEquals(response.statusWord(), 0x9000)) {
        throw ApduResponseException(SOURCE_LOCATION, response.statusWord(), "On PIN2 login");
    }
    state.setAuthenticated(true);
}

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return runExported("Login", [&]() -> CK_RV {
        checkInitialized();
        if (pPin == nullptr || ulPinLen == 0) {
            return CKR_ARGUMENTS_BAD;
        }
        auto session = getSession(hSession);
        auto slot = session->slot();
        // The caller's buffer is used in place; the commands that carry it wipe their copies.
        const std::span<const std::uint8_t> pin(pPin, ulPinLen);
        try {
            std::lock_guard slotLock(slot->mutex());
            std::lock_guard tokenLock(session->tokenState().mutex());
            withCard(slot, [&] {
                switch (userType) {
                case CKU_SO:
                    loginSecurityOfficer(*session, pin);
                    break;
                case CKU_USER:
                    loginUser(*session, pin);
                    break;
                case CKU_CONTEXT_SPECIFIC:
                    session->loginContextSpecific(pin);
                    break;
                default:
                    throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
                }
            });
        } catch (const ApduResponseException& e) {
            logError(fmt::format("Error on login: {}", e.what()));
            const std::uint16_t sw = e.statusWord();
            if ((sw & 0x63C0) == 0x63C0 || sw == 0x6700) {
                return CKR_PIN_INCORRECT;
            }
            if (sw == 0x6983) {
                return CKR_PIN_LOCKED;
            }
            throw;
        }
        return CKR_OK;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return runExported("Logout", [&]() -> CK_RV {
        checkInitialized();
        auto session = getSession(hSession);
        auto slot = session->slot();
        std::lock_guard slotLock(slot->mutex());
        {
            std::lock_guard tokenLock(session->tokenState().mutex());
            auto guard = session->tokenState().enterPublicOnScopeSuccess();
            session->clearOperation();
        }
        // The PIN verified at login does not outlive the login. The reset also ends the login of
        // the reader's other slot and takes that token's lock, so this token's lock is given up
        // first: no thread holds one token's lock while it takes another's. The reader's lock,
        // held throughout, keeps the card work of the two slots apart.
        slot->resetCardSecurity();
        return CKR_OK;
    });
}
