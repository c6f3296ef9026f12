#include "defaultpins.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "internalexception.h"

namespace {

bool digitsOfLength(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

DefaultPins::DefaultPins() {
    const char* configured = std::getenv("VELMORA_PKCS11_CONFIG");
    std::ifstream file(configured != nullptr && *configured != '\0' ? configured : "/etc/velmora-id/pkcs11.conf");
    std::string line;
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) {
            const std::string key = line.substr(0, equals);
            std::string value = line.substr(equals + 1);
            if (key == "DefaultPin8") {
                pin8 = value;
            } else if (key == "DefaultPin6") {
                pin6 = value;
            } else if (key == "DefaultPin4") {
                pin4 = value;
            }
            explicit_bzero(value.data(), value.size());
        }
        explicit_bzero(line.data(), line.size());
    }
}

DefaultPins::~DefaultPins() {
    explicit_bzero(pin8.data(), pin8.size());
    explicit_bzero(pin6.data(), pin6.size());
    explicit_bzero(pin4.data(), pin4.size());
}

const std::string& DefaultPins::require(const std::string& pin, std::size_t length) const {
    if (!digitsOfLength(pin, length)) {
        throw InternalException(SOURCE_LOCATION,
                                fmt::format("The {}-digit default PIN is not configured", length));
    }
    return pin;
}

const std::string& DefaultPins::forPinNumber(std::uint8_t pinNumber) const {
    switch (pinNumber) {
    case 0x12:
    case 0x13:
        return require(pin8, 8);
    case 0x15:
        return require(pin6, 6);
    case 0x11:
        return require(pin4, 4);
    default:
        return empty;
    }
}
