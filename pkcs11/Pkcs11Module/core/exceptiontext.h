#pragma once

#include <string>

namespace exception_text {

// Returns the cached text, building it on the first call. what() may not throw: when the text
// cannot be built (memory exhaustion) a fixed text is returned and the cache stays empty.
template <typename Build>
const char* cached(std::string& cache, Build&& build) noexcept {
    if (cache.empty()) {
        try {
            cache = build();
        } catch (...) {
            return "Exception text unavailable (out of memory)";
        }
    }
    return cache.c_str();
}

} // namespace exception_text
