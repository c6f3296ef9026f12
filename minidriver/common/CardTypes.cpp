/*
 * Maps a card's ATR to a card type: the bytes become lower-case hex, the form of the table's keys,
 * and are looked up whole, then without the last byte.
 */
#include "CardTypes.h"

#include "common/TextUtils.h"

const std::map<std::string, int> KnownAtrTable = {
    {"3bdd96008031fe450031b8640429ecc1739401808248", AtrIdemiaCitiz},
    {"3b7f9600008031b865b085050011122460829000", AtrThalesMultiAppV5},
    {"3b7f9600008031b865b08504021b1200f6829000", AtrGemaltoMultiAppV42},
    {"3b7f9600008031b865b0850300ef1200f6829000", AtrGemaltoMultiAppV3},
    // The card's ATR ends in 90 00 00; its first 23 bytes are found by the shortened lookup.
    {"3bdf96008031fe450031b8640429ecc173940180829000", AtrOberthurCosmoV7},
};

int GetCardTypeFromAtr(const CARD_DATA* pCardData) {
    if (pCardData->cbAtr == 0) {
        return AtrMissing;
    }
    const std::string full = BytesToHex(pCardData->pbAtr, pCardData->cbAtr);
    // The check for an empty ATR above guarantees at least two digits here, so the subtraction
    // cannot wrap; two hex digits are one byte.
    const std::string shortened = full.substr(0, full.size() - 2);
    if (const auto it = KnownAtrTable.find(full); it != KnownAtrTable.end()) {
        return it->second;
    }
    if (const auto it = KnownAtrTable.find(shortened); it != KnownAtrTable.end()) {
        return it->second;
    }
    return AtrNotInTable;
}
