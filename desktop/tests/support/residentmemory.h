#pragma once
// The resident memory of the test process, for tests that bound what an operation holds.

#include <QtGlobal>

namespace testenv {

// The highest resident memory of this process since the last reset, in bytes; -1 when unknown.
qint64 peakResident();
// Starts a new peak at the present resident memory; false when the system refuses.
bool resetPeakResident();

// Whether the program runs on AddressSanitizer's allocator, which keeps freed memory for a while:
// its resident memory then does not show what an operation holds.
constexpr bool sanitizedAllocator() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace testenv
