#pragma once
// The contactless cards of this folder's fixture (cards.txt) and helpers of their tests.

#include "integration_card/simulatedcards.h"

#include <QString>

namespace nfc {

inline constexpr int kOrgCard = 0;      // nfc-org-idme
inline constexpr int kIdentityCard = 1; // nfc-fineid-id-atr5: two signing certificates
inline constexpr int kLockCard = 2;     // nfc-fineid-id-atr3: its PIN1 gets locked by a test
inline constexpr int kCardCount = 3;

// Puts every card on its reader and waits until pcscd sees them.
void insertAll();
// Takes the card off its reader or puts it back, and waits until pcscd sees it.
void setPresent(int card, bool present);
// The PACE commands (MSE SET, GENERAL AUTHENTICATE) in the card's APDU log.
int paceCommands(int card);
// The UID that the card's reader answers.
QString uid(int card);

} // namespace nfc
