#pragma once

#include <string>

#include <fmt/format.h>

#include "core/cryptoki.h"
#include "core/errorhandling.h"
#include "core/logging.h"

// The frame of every supported exported function: entry line, body inside a handler that turns any
// exception into a result code, exit line. Nothing is thrown across the exported interface, not
// even by the logging around the body.
template <typename Body>
CK_RV runExported(const char* name, Body&& body) noexcept {
    try {
        logDebug(std::string("Entering ") + name);
    } catch (...) {
    }
    CK_RV rv;
    try {
        rv = body();
    } catch (...) {
        rv = translateException();
    }
    try {
        logDebug(fmt::format(fmt::runtime(std::string("Exited ") + name + " with result {}"), rv));
    } catch (...) {
    }
    return rv;
}
