/*
 * Carries a status word with the place of the throw and an optional message, and formats them into
 * text only when what() is first called.
 */
#include "apduresponseexception.h"

#include <sstream>

#include "exceptiontext.h"

ApduResponseException::ApduResponseException(SourceLocation location, std::uint16_t statusWord)
    : ApduResponseException(std::move(location), statusWord, {}) {}

ApduResponseException::ApduResponseException(SourceLocation location, std::uint16_t statusWord,
                                             std::string message)
    : sw(statusWord), location(std::move(location)), message(std::move(message)) {}

ApduResponseException::~ApduResponseException() = default;

const char* ApduResponseException::what() const noexcept {
    return exception_text::cached(cachedText, [this] {
        std::ostringstream out;
        // The line is printed in decimal and the status word in lower-case hexadecimal without a
        // prefix, so 0x6A82 appears as 6a82.
        out << "APDU response error at " << location.file << ":" << std::dec << location.line
            << "; SW1-SW2 value: " << std::hex << sw;
        if (!message.empty()) {
            out << "; " << message;
        }
        return out.str();
    });
}
