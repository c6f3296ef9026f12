/*
 * Checks which type number GetCardTypeFromAtr gives for a card's ATR bytes. TypeOf puts the bytes
 * of each row into an otherwise zeroed CARD_DATA, so the result rests on pbAtr and cbAtr alone.
 */
#include "common/CardTypes.h"
#include "TestBytes.h"
#include "common/TextUtils.h"

#include <gtest/gtest.h>

namespace {

int TypeOf(Bytes atr) {
    CARD_DATA data{};
    data.pbAtr = atr.data();
    data.cbAtr = static_cast<DWORD>(atr.size());
    return GetCardTypeFromAtr(&data);
}

TEST(GetCardTypeFromAtr, KnownAndUnknownAtrs) {
    const Bytes thales = Hex("3B 7F 96 00 00 80 31 B8 65 B0 85 05 00 11 12 24 60 82 90 00");
    struct Case {
        Bytes atr;
        int type;
    };
    // Length matters: the thales bytes with one more byte still give 4, but with two more, or with
    // the last one missing, they give 1 like any unknown ATR.
    const Case cases[] = {
        {Hex("3bdd96008031fe450031b8640429ecc1739401808248"), 3},
        {thales, 4},
        {Concat({thales, Hex("42")}), 4},
        {Bytes(thales.begin(), thales.end() - 1), 1},
        {Hex("3b7f9600008031b865b08504021b1200f6829000"), 5},
        {Hex("3B DF 96 00 80 31 FE 45 00 31 B8 64 04 29 EC C1 73 94 01 80 82 90 00 00"), 6},
        {Hex("3bdf96008031fe450031b8640429ecc173940180829000"), 6},
        {Hex("3b7f9600008031b865b0850300ef1200f6829000"), 7},
        {Concat({thales, Hex("0000")}), 1},
        {Hex("3B"), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeOf(c.atr), c.type) << BytesToSpacedHex(c.atr);
    }
}

TEST(GetCardTypeFromAtr, NoAtr) {
    BYTE junk[] = {0x3B, 0x7F};
    CARD_DATA data{};
    data.pbAtr = junk;
    // The length decides, not the pointer: zero bytes give 2, which differs from the 1 for an
    // unknown ATR.
    data.cbAtr = 0;
    EXPECT_EQ(GetCardTypeFromAtr(&data), 2);
}

} // namespace
