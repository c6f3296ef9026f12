/*
 * Turns an exception that escaped a card function into a status code and one console line, with
 * the status settled before any logging starts.
 */
#include "ExceptionFrame.h"

#include "common/Logger.h"
#include "platform/WinError.h"

#include <new>

#include <fmt/format.h>

DWORD EscapedExceptionStatus(const char* function, std::exception_ptr exception) noexcept {
    DWORD status = SCARD_E_UNEXPECTED;
    const char* cause = "unknown exception";
    try {
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        status = SCARD_E_NO_MEMORY;
        cause = "std::bad_alloc";
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
    }
    // Formatting can allocate and throw; in a noexcept function that would end the host process,
    // so it has its own try.
    try {
        ConsoleLogError(
            fmt::format("{}: unexpected failure ({}), returning {:#010x}", function, cause, status));
    } catch (...) {
        // No memory left even for the line: the status is what the host needs.
    }
    return status;
}
