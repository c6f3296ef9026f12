/*
 * Builds a status-word row from its five values, moving both strings in from the by-value
 * parameters.
 */
#include "StatusWordEntry.h"

#include <utility>

StatusWordEntry::StatusWordEntry(std::uint16_t sw, std::string category, std::int32_t severity, DWORD status,
                                 std::string message)
    : sw(sw), category(std::move(category)), severity(severity), status(status), message(std::move(message)) {
}
