#pragma once

#include <cstddef>
#include <vector>

#include "core/cryptoki.h"

// An object search in progress: the matching handles in ascending order, fixed when the search
// starts, and the position of the next one to hand out.
struct FindState {
    std::vector<CK_OBJECT_HANDLE> results;
    std::size_t cursor = 0;
};
