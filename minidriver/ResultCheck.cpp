/*
 * Compares a status code with the expected one and logs a mismatch, without throwing or changing
 * either code.
 */
#include "ResultCheck.h"

#include "common/Logger.h"
#include "errorMAp/errorMAp.h"

#include <fmt/format.h>

bool CheckResult(std::uint32_t result, std::uint32_t expected, const std::string& description) {
    if (result == expected) {
        return true;
    }
    // An empty description falls back to the name of the expected code.
    const std::string expectation = description.empty() ? GetHResultName(expected) : description;
    ConsoleLogError(fmt::format("'Result: {} '0x{:X}' != '0x{:X}' <- Expected({})", GetHResultName(result),
                                result, expected, expectation));
    return false;
}
