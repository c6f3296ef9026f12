/*
 * Parses a length-prefixed BCD number, verifies its Luhn check digit and splits the digits before
 * it into the first eight and the rest.
 */
#include "helpers/SerialNumber.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/internalexception.h"
#include "core/logging.h"
#include "parsing/tlvhelpers.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

SerialNumber::SerialNumber(std::vector<std::uint8_t> pan) : panBytes(std::move(pan)) {
    std::string hex;
    for (const auto byte : panBytes) {
        hex += fmt::format("{:02x}", byte);
    }
    // The length byte is read as decimal digits: 0x19 means 19 digits, not 25.
    const int count = std::stoi(hex.substr(0, 2));
    if (count < 0 || hex.size() - std::min<std::size_t>(hex.size(), 2) < static_cast<std::size_t>(count)) {
        throw InternalException(SOURCE_LOCATION, "PAN BCD length is invalid.");
    }
    // The count includes the check digit. With 19, the body is the 18 digits from index 2 and the
    // check digit is at index 20; anything after it is ignored.
    const std::size_t bodyLength = std::min(hex.size() - 2, static_cast<std::size_t>(std::max(count - 1, 0)));
    const std::string body = hex.substr(2, bodyLength);
    const char check = hex.at(static_cast<std::size_t>(count) + 1);

    // BCD holds decimal digits only; a nibble A to F cannot pass the check.
    bool valid = isDigit(check) && std::all_of(body.begin(), body.end(), isDigit);
    if (valid) {
        int sum = 0;
        // The check digit is outside the loop, so doubling starts at the last body digit.
        bool doubled = true;
        for (auto it = body.rbegin(); it != body.rend(); ++it, doubled = !doubled) {
            int digit = *it - '0';
            if (doubled) {
                digit *= 2;
                if (digit >= 10) {
                    // Same as adding the two digits: 7 doubles to 14, which becomes 5.
                    digit -= 9;
                }
            }
            sum += digit;
        }
        // Body 7992739871 sums to 67, so only check digit 3 passes.
        valid = (sum + (check - '0')) % 10 == 0;
    }
    if (!valid) {
        logError(fmt::format("Malformed serial number: {}", bytesToHex(panBytes)));
        throw InternalException(SOURCE_LOCATION, "PAN BCD checksum mismatch.");
    }
    first = body.substr(0, 8);
    remaining = body.substr(8);
}
