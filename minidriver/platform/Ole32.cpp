/*
 * Formats a GUID as braced uppercase hex and widens it into the caller's buffer, all or nothing.
 */
#include "Ole32.h"

#include <fmt/format.h>

int StringFromGUID2(const GUID& guid, LPWSTR lpsz, int cchMax) {
    // Doubled braces print as single ones.
    const std::string text =
        fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", guid.Data1,
                    guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                    guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    // 38 characters and the terminator make 39.
    const int needed = static_cast<int>(text.size()) + 1;
    if (lpsz == nullptr || cchMax < needed) {
        return 0;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        lpsz[i] = static_cast<WCHAR>(text[i]);
    }
    lpsz[text.size()] = 0;
    return needed;
}
