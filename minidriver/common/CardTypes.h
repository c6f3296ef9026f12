// The FINEID card products the minidriver serves, known by their ATR.
#pragma once

#include "platform/CardMod.h"

#include <map>
#include <string>

// `AtrCardType` values.
enum AtrCardType : int {
    AtrNotInTable = 1,
    AtrMissing = 2,
    AtrIdemiaCitiz = 3,
    AtrThalesMultiAppV5 = 4,
    AtrGemaltoMultiAppV42 = 5,
    AtrOberthurCosmoV7 = 6,
    AtrGemaltoMultiAppV3 = 7,
};

// Lower-case hexadecimal ATR text to card type.
extern const std::map<std::string, int> KnownAtrTable;

// Reads only pbAtr and cbAtr. The whole ATR is tried first, then the ATR without its last byte.
int GetCardTypeFromAtr(const CARD_DATA* pCardData);
