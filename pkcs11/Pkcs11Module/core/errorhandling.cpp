/*
 * Converts failures in both directions: result codes become exceptions inside the module, and
 * translateException turns a caught exception back into a CK_RV, logging it first.
 */
#include "errorhandling.h"

#include <exception>
#include <new>

#include "logging.h"
#include "pkcsexception.h"
#include "winscexception.h"

void checkRv(SourceLocation location, CK_RV rv) {
    if (rv != CKR_OK) {
        throw PkcsException(std::move(location), rv);
    }
}

void checkWinscResult(SourceLocation location, LONG code) {
    if (code != SCARD_S_SUCCESS) {
        throw WinscException(std::move(location), code);
    }
}

namespace {

// Logging must not let a second exception escape the translation.
template <typename Log>
void logSafely(Log&& log) noexcept {
    try {
        log();
    } catch (...) {
    }
}

} // namespace

CK_RV translateException() noexcept {
    try {
        // Rethrows the current exception to sort it by type; with none being handled, this ends
        // the process through std::terminate.
        throw;
    } catch (const PkcsException& e) {
        logSafely([&] { logExceptionWhat("Pkcs exception: {}", e.what()); });
        return e.rv();
    } catch (const WinscException& e) {
        logSafely([&] { logExceptionWhat("Winsc exception: {}", e.what()); });
        return CKR_GENERAL_ERROR;
    } catch (const std::bad_alloc& e) {
        // bad_alloc derives from std::exception, so this handler must precede the general one to
        // keep CKR_HOST_MEMORY.
        logSafely([&] { logExceptionWhat("Bad alloc exception: {}", e.what()); });
        return CKR_HOST_MEMORY;
    } catch (const std::exception& e) {
        logSafely([&] { logExceptionWhat("Exception: {}", e.what()); });
        return CKR_GENERAL_ERROR;
    } catch (...) {
        logSafely([] { logError("Unknown exception"); });
        return CKR_GENERAL_ERROR;
    }
}
