#pragma once

#include <mutex>
#include <utility>

#include "pkcs11sessions.h"
#include "pkcs11slots.h"

// Runs a session's data call that may talk to the card with the slot and the token locked, as
// logins do, inside the slot's card connection.
template <typename Body>
auto onCard(Session& session, Body&& body) {
    const auto slot = session.slot();
    std::lock_guard slotLock(slot->mutex());
    std::lock_guard tokenLock(session.tokenState().mutex());
    return withCard(slot, std::forward<Body>(body));
}
