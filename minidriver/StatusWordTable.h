// Card status words to StatusWordEntry: ten fixed rows, a class match on SW1 for the rows whose
// SW2 is 00, and an "Unknown" entry for everything else.
#pragma once

#include "StatusWordEntry.h"

#include <cstddef>
#include <cstdint>

class StatusWordTable {
public:
    // Never fails; the caller owns the copy.
    static StatusWordEntry Lookup(std::uint16_t sw);

    // Number of entries in the lookup map (zero before the first lookup).
    static std::size_t MapSize();
};
