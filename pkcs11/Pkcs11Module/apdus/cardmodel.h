#pragma once

#include <cstdint>
#include <string>

// The card product, recognised from the exact ATR or ATS.
enum CardModel : std::uint32_t {
    CardModelUnknown = 0,
    CardModelThalesMultiAppV50 = 1,
    CardModelGemaltoMultiAppV42 = 2,
    CardModelGemaltoMultiAppV30 = 3,
    CardModelSetecSetCos = 4,
    CardModelIdemiaCosmoX = 5,
    CardModelIdemiaIdealCitiz = 6,
    CardModelOberthurCosmoV7 = 7,
    CardModelSegenmarkFineid = 8,
};

// The MultiApp models, which pad the PIN and use other key and PIN references.
inline bool isMultiApp(CardModel model) {
    return model >= CardModelThalesMultiAppV50 && model <= CardModelGemaltoMultiAppV30;
}

// The display name of a model ("Unknown" for 0 and every value above 8).
std::string cardModelName(std::uint32_t model);

// The model of an ATR or ATS given as upper-case hexadecimal text; Unknown when none matches.
CardModel cardModelFromAtr(const std::string& atrHex);
