#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "sourcelocation.h"

// The card answered a command with an unexpected status word (SW1 in the high byte).
class ApduResponseException : public std::exception {
public:
    ApduResponseException(SourceLocation location, std::uint16_t statusWord);
    ApduResponseException(SourceLocation location, std::uint16_t statusWord, std::string message);
    ~ApduResponseException() override;

    const char* what() const noexcept override;
    std::uint16_t statusWord() const noexcept { return sw; }

private:
    std::uint16_t sw;
    mutable std::string cachedText;
    SourceLocation location;
    std::string message;
};
