/*
 * Builds the exception that carries a Cryptoki result code, and formats its description only when
 * what() is called.
 */
#include "pkcsexception.h"

#include <sstream>

#include "ckrnames.h"
#include "exceptiontext.h"

// Delegates with an empty message, which makes what() leave out the trailing "; " part.
PkcsException::PkcsException(SourceLocation location, CK_RV rv)
    : PkcsException(std::move(location), rv, {}) {}

PkcsException::PkcsException(SourceLocation location, CK_RV rv, std::string message)
    : resultCode(rv), location(std::move(location)), message(std::move(message)) {}

PkcsException::~PkcsException() = default;

const char* PkcsException::what() const noexcept {
    return exception_text::cached(cachedText, [this] {
        std::ostringstream out;
        out << "PKCS exception " << std::hex << resultCode << " (" << ckrName(resultCode) << ") at "
            << location.file << ":" << std::dec << location.line;
        if (!message.empty()) {
            out << "; " << message;
        }
        return out.str();
    });
}
