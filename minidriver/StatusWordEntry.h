// What a card status word means to the minidriver: category, severity, Windows status code and
// message.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>

// The category shared by the GET RESPONSE rows of the status-word table.
static const std::string GetResponseErrorCategory = "GetResponseError";

struct StatusWordEntry {
    std::uint16_t sw = 0;
    std::string category;
    std::int32_t severity = 0;
    DWORD status = 0;
    std::string message;

    StatusWordEntry() = default;
    StatusWordEntry(std::uint16_t sw, std::string category, std::int32_t severity, DWORD status,
                    std::string message);

    bool operator==(const StatusWordEntry&) const = default;
};
