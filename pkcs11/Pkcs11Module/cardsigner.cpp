/*
 * Makes the callback through which a signing state reaches the card.
 */
#include "cardsigner.h"

#include "scardoperations/scardoperations.h"

SignState::CardSigner cardSignerFor(Session& session) {
    // Captures the session by reference, so it must outlive the returned function.
    return [&session](const SignState& state, const std::vector<std::uint8_t>& value, std::uint32_t hash,
                      std::uint32_t keyType) {
        auto connection = session.connection();
        return signOnCard(connection, session.tokenState().selectState(), state.keyReference(),
                          state.authentication(), value, hash, keyType);
    };
}
