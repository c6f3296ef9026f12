// The result check of the minidriver's logging: it names status codes through the HRESULT name
// map, so it sits above both the loggers and the map.
#pragma once

#include <cstdint>
#include <string>

// True when result equals expected; otherwise writes an ERROR line naming both codes.
bool CheckResult(std::uint32_t result, std::uint32_t expected, const std::string& description);
