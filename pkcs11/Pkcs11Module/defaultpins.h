#pragma once

#include <cstdint>
#include <string_view>

#include "core/securebuffer.h"

// The default PINs that C_InitToken and C_InitPIN set. They are configuration values of the
// installation, read from the module's configuration file (platform::moduleConfigPath()), lines
// "DefaultPin8=", "DefaultPin6=" and "DefaultPin4=" with 8, 6 and 4 decimal digits. None is built in.
class DefaultPins {
public:
    DefaultPins();
    DefaultPins(const DefaultPins&) = delete;
    DefaultPins& operator=(const DefaultPins&) = delete;

    // The default for a PIN number (0x12 and 0x13: 8 digits, 0x15: 6, 0x11: 4, others: empty).
    // Throws when the needed default is not configured.
    std::string_view forPinNumber(std::uint8_t pinNumber) const;
    std::string_view eightDigits() const { return require(pin8, 8); }
    std::string_view fourDigits() const { return require(pin4, 4); }

private:
    std::string_view require(const SecureString& pin, std::size_t length) const;

    SecureString pin8;
    SecureString pin6;
    SecureString pin4;
};
