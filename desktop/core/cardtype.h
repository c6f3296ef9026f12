#pragma once

#include <QHashFunctions>

// The type of a FINEID-profile card, as its token label names it.
enum CardType : int {
    OrganisationCard = 0,
    ProfessionalCard = 1,
    PersonnelCard = 2,
    IdentityCard = 3,
    OperatorCard = 4,
    NotSupported = 5,
};

inline size_t qHash(CardType type, size_t seed = 0) noexcept {
    return qHash(int(type), seed);
}
