#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "core/apduresponseexception.h"
#include "pkcs11sessions.h"
#include "pkcs11slots.h"

// The card's answer when the PIN an operation needs is not verified.
constexpr std::uint16_t securityStatusNotSatisfied = 0x6982;

// Runs a session's data call that may talk to the card with the slot and the token locked, as
// logins do, inside the slot's card connection. A card that refuses the call for want of a
// verified PIN no longer holds the PIN that the token's login or the operation's context-specific
// login verified (a logout of another session of the token or of the reader's other slot reset
// the card, or another application did): the call answers CKR_USER_NOT_LOGGED_IN, on which a host
// logs in again, and a login that the token still records is over.
template <typename Body>
auto onCard(Session& session, Body&& body) {
    const auto slot = session.slot();
    std::lock_guard slotLock(slot->mutex());
    std::lock_guard tokenLock(session.tokenState().mutex());
    try {
        return withCard(slot, std::forward<Body>(body));
    } catch (const ApduResponseException& e) {
        if (e.statusWord() != securityStatusNotSatisfied) {
            throw;
        }
        session.tokenState().loginLostOnCard();
        throw PkcsException(SOURCE_LOCATION, CKR_USER_NOT_LOGGED_IN, e.what());
    }
}
