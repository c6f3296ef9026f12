/*
 * Identifies the card model from its ATR and turns a model number into a readable name. Both are
 * lookups in constant tables, and a value found in neither gives the unknown model or the name
 * Unknown instead of an error.
 */
#include "apdus/cardmodel.h"

#include <array>
#include <utility>

namespace {

// The position is the model number minus one, so the order must follow the values of CardModel. A
// missing name would leave a null pointer here.
constexpr std::array<const char*, 8> modelNames{
    "Thales MultiApp v5.0",
    "Gemalto MultiApp v4.2",
    "Gemalto MultiApp v3.0",
    "Setec SetCOS",
    "Idemia Cosmo X",
    "Idemia ID.me IDeal Citiz 2.17-i",
    "Oberthur Cosmo v7 IAS-ECC",
    "Segenmark FINEID",
};

// A model may have several ATRs, one row each. The row count is part of the type and has to grow
// with the table.
constexpr std::array<std::pair<const char*, CardModel>, 14> atrModels{{
    {"3B7F9600008031B865B085050011122460829000", CardModelThalesMultiAppV50},
    {"14787795028031B865B085050011122460829000", CardModelThalesMultiAppV50},
    {"3B7F9600008031B865B08504021B1200F6829000", CardModelGemaltoMultiAppV42},
    {"14787795028031B865B08504021B1200F6829000", CardModelGemaltoMultiAppV42},
    {"3B7F9600008031B865B0850300EF1200F6829000", CardModelGemaltoMultiAppV30},
    {"14787795028031B865B0850300EF1200F6829000", CardModelGemaltoMultiAppV30},
    {"3B7B000000806200515646696E454944", CardModelSetecSetCos},
    {"3BDD96008031FE450031B8640429ECC1739401808349", CardModelIdemiaCosmoX},
    {"3B8980010031B8640429ECC17394018083", CardModelIdemiaCosmoX},
    {"3BDD96008031FE450031B8640429ECC1739401808248", CardModelIdemiaIdealCitiz},
    {"3B8980018057434954495A323191", CardModelIdemiaIdealCitiz},
    {"3BDF96008031FE450031B8640429ECC17394018082900000", CardModelOberthurCosmoV7},
    {"3B7B180000806201545646696E454944", CardModelSegenmarkFineid},
    {"", CardModelUnknown},
}};

} // namespace

std::string cardModelName(std::uint32_t model) {
    if (model >= 1 && model <= modelNames.size()) {
        return modelNames[model - 1];
    }
    return "Unknown";
}

CardModel cardModelFromAtr(const std::string& atrHex) {
    for (const auto& [atr, model] : atrModels) {
        // The whole text must be equal, so the caller has to pass upper-case hex without
        // separators.
        if (model != CardModelUnknown && atrHex == atr) {
            return model;
        }
    }
    return CardModelUnknown;
}
