/*
 * Builds the exception for a failed PC/SC call, and has what() combine the code, the system's text
 * for it, the throw location and an optional message.
 */
#include "winscexception.h"

#include <cstdint>
#include <sstream>

#include "exceptiontext.h"
#include "scarderrors.h"

WinscException::WinscException(SourceLocation location, LONG code)
    : WinscException(std::move(location), code, {}) {}

// The location and message are taken by value and moved into the members, so a caller passing
// temporaries pays for no string copy.
WinscException::WinscException(SourceLocation location, LONG code, std::string message)
    : resultCode(code), location(std::move(location)), message(std::move(message)) {}

WinscException::~WinscException() = default;

const char* WinscException::what() const noexcept {
    return exception_text::cached(cachedText, [this] {
        std::ostringstream out;
        // pcsc-lite's LONG is wider than the 32-bit result codes; print the code's own 32 bits.
        out << "Winsc exception " << std::hex << static_cast<std::uint32_t>(resultCode) << " ("
            << scardErrorText(resultCode) << ") at " << location.file << ":" << std::dec << location.line;
        // An empty message, as the two-argument constructor sets, adds no separator.
        if (!message.empty()) {
            out << "; " << message;
        }
        return out.str();
    });
}
