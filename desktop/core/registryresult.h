#pragma once

#include <cstdint>

// The outcome of a registry operation of WindowsIntegration: whether it ran to its end and the
// Windows status of each step (0 for success).
struct RegistryResult {
    bool ok = false;
    std::uint32_t status1 = 0;
    std::uint32_t status2 = 0;
    std::uint32_t status3 = 0;
    std::uint32_t status4 = 0;
    std::uint32_t status5 = 0;
    std::uint32_t status6 = 0;
    std::uint32_t status7 = 0;
};
