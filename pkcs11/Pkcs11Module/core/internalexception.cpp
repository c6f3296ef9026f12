/*
 * Stores where and why an internal failure was raised; the full text is put together on the first
 * what() call and kept.
 */
#include "internalexception.h"

#include <sstream>

#include "exceptiontext.h"

InternalException::InternalException(SourceLocation location, std::string message)
    : location(std::move(location)), message(std::move(message)) {}

InternalException::~InternalException() = default;

const char* InternalException::what() const noexcept {
    return exception_text::cached(cachedText, [this] {
        std::ostringstream out;
        out << "Internal exception at " << location.file << ":" << std::dec << location.line;
        // Without a message the text ends at the line number.
        if (!message.empty()) {
            out << "; " << message;
        }
        return out.str();
    });
}
