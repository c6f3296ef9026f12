#pragma once

#include <cstdint>
#include <vector>

// What was last selected on a token's card: the application by AID and the DF or EF path (as the
// caller gave it). Used to skip SELECT commands whose target is already selected.
struct SelectState {
    std::vector<std::uint8_t> selectedAid;
    std::vector<std::uint8_t> currentPath;
};
