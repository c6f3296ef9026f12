/*
 * Loads the default PINs from the module's configuration file once, at construction, and hands
 * them out as views. Parsing stores values unchecked; require() tests length and digits at each
 * request, so a bad entry only affects callers that need that PIN.
 */
#include "defaultpins.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "core/internalexception.h"
#include "platform/configfile.h"

namespace {

// For length 4, "1234" passes while "123" and "12a4" fail.
bool digitsOfLength(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Larger configuration files are read up to this size.
constexpr std::size_t maxConfigBytes = 65536;

} // namespace

DefaultPins::DefaultPins() {
    // The file holds every default PIN: it is read into one buffer of a fixed size (no stream buffer
    // and no growing string leaves a copy behind), which wipes itself when the reading ends.
    SecureString buffer(maxConfigBytes);
    const std::size_t filled = platform::readFileInto(platform::moduleConfigPath(), buffer);
    // Views only, no copies: they point into the buffer and must not outlive this constructor.
    const std::string_view content(buffer.data(), filled);
    std::size_t position = 0;
    while (position < content.size()) {
        std::size_t lineEnd = content.find('\n', position);
        if (lineEnd == std::string_view::npos) {
            // A last line without a newline ends at the end of the content.
            lineEnd = content.size();
        }
        std::string_view line = content.substr(position, lineEnd - position);
        // Drops the carriage return of a CRLF line, which would otherwise count as a PIN
        // character.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Splits at the first '='. Keys must match exactly, so "DefaultPin6 =" with a space is
        // ignored; a repeated key overwrites the earlier value.
        const auto equals = line.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = line.substr(0, equals);
            const std::string_view value = line.substr(equals + 1);
            if (key == "DefaultPin8") {
                pin8.assign(value.begin(), value.end());
            } else if (key == "DefaultPin6") {
                pin6.assign(value.begin(), value.end());
            } else if (key == "DefaultPin4") {
                pin4.assign(value.begin(), value.end());
            }
        }
        position = lineEnd + 1;
    }
}

std::string_view DefaultPins::require(const SecureString& pin, std::size_t length) const {
    if (!digitsOfLength(pin.view(), length)) {
        throw InternalException(SOURCE_LOCATION,
                                fmt::format("The {}-digit default PIN is not configured", length));
    }
    // The view points into the member, so it is valid only as long as this object.
    return pin.view();
}

std::string_view DefaultPins::forPinNumber(std::uint8_t pinNumber) const {
    switch (pinNumber) {
    case 0x12:
    case 0x13:
        return require(pin8, 8);
    case 0x15:
        return require(pin6, 6);
    case 0x11:
        return require(pin4, 4);
    default:
        // An unknown PIN number gives an empty view instead of an exception; the caller has to
        // check for it.
        return {};
    }
}
