#pragma once

#include <cstdint>
#include <string>

// The default PINs that C_InitToken and C_InitPIN set. They are configuration values of the
// installation, read from the file named by VELMORA_PKCS11_CONFIG (else
// /etc/velmora-id/pkcs11.conf), lines "DefaultPin8=", "DefaultPin6=" and "DefaultPin4=" with
// 8, 6 and 4 decimal digits. None is built in.
class DefaultPins {
public:
    DefaultPins();
    ~DefaultPins();
    DefaultPins(const DefaultPins&) = delete;
    DefaultPins& operator=(const DefaultPins&) = delete;

    // The default for a PIN number (0x12 and 0x13: 8 digits, 0x15: 6, 0x11: 4, others: empty).
    // Throws when the needed default is not configured.
    const std::string& forPinNumber(std::uint8_t pinNumber) const;
    const std::string& eightDigits() const { return require(pin8, 8); }
    const std::string& fourDigits() const { return require(pin4, 4); }

private:
    const std::string& require(const std::string& pin, std::size_t length) const;

    std::string pin8;
    std::string pin6;
    std::string pin4;
    std::string empty;
};
