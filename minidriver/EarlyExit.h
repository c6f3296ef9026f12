// What a step of a card function gives back: nothing when the function goes on, or the status the
// function ends with. The step has already written whatever line that end calls for (an exit line,
// a requirement line or none), so the caller only returns the status.
#pragma once

#include "platform/WinTypes.h"

#include <optional>

using EarlyExit = std::optional<DWORD>;
