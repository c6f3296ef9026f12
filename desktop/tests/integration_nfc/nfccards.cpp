/*
 * Moves the simulated cards on and off their readers through sim::cardEnv, waiting for each change
 * to be seen, and reads their APDU logs and UIDs back for the tests.
 */
#include "nfccards.h"

#include <gtest/gtest.h>

namespace nfc {

void insertAll() {
    for (int card = 0; card < kCardCount; ++card) {
        sim::cardEnv({"insert", QString::number(card)});
    }
    for (int card = 0; card < kCardCount; ++card) {
        EXPECT_TRUE(sim::waitForCard(card, true)) << "card " << card;
    }
}

void setPresent(int card, bool present) {
    sim::cardEnv({present ? "insert" : "remove", QString::number(card)});
    EXPECT_TRUE(sim::waitForCard(card, present)) << "card " << card;
}

int paceCommands(int card) {
    int count = 0;
    for (const QString& line : sim::apduLog(card)) {
        // The conditional binds looser than ||, so a line matching either prefix adds one.
        count += line.startsWith("MSE SET") || line.startsWith("GENERAL AUTHENTICATE") ? 1 : 0;
    }
    return count;
}

QString uid(int card) {
    return sim::cardEnv({"uid", QString::number(card)}).trimmed();
}

} // namespace nfc
