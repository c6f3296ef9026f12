/*
 * Builds the detail text of a card failure from whichever codes the caller has, and lets the
 * exception be rethrown or copied with its own type, which Qt needs to carry it between threads.
 */
#include "core/scexception.h"

namespace {

QString hex(std::uint32_t value) {
    // Unpadded, so 6c 01 and 06 c1 both read "6c1"; sw1() and sw2() tell them apart.
    return QString::number(value, 16);
}

} // namespace

SCException::SCException(InternalErrorCode code, const QString& detail) : code_(code), detail_(detail) {}

SCException::SCException(InternalErrorCode code, std::uint32_t systemError)
    : code_(code), detail_(hex(systemError)) {}

SCException::SCException(InternalErrorCode code, std::uint8_t sw1, std::uint8_t sw2)
    : code_(code), detail_(hex(sw1) + hex(sw2)), sw1_(sw1), sw2_(sw2) {}

SCException::SCException(InternalErrorCode code, std::uint8_t sw1, std::uint8_t sw2,
                         std::uint32_t systemError)
    : code_(code), detail_(hex(sw1) + hex(sw2) + "(" + hex(systemError) + ")"), sw1_(sw1), sw2_(sw2) {}

void SCException::raise() const {
    throw *this;
}

SCException* SCException::clone() const {
    return new SCException(*this);
}
