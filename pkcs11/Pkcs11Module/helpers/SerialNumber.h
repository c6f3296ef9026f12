#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A primary account number held in BCD: the digit count, the digits and the Luhn check digit.
// Construction checks the length and the check digit and splits the digits.
class SerialNumber {
public:
    explicit SerialNumber(std::vector<std::uint8_t> pan);

    const std::vector<std::uint8_t>& bytes() const { return panBytes; }
    const std::string& firstEightDigits() const { return first; }
    const std::string& remainingDigits() const { return remaining; }

private:
    std::vector<std::uint8_t> panBytes;
    std::string first;
    std::string remaining;
};
