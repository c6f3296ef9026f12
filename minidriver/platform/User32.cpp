/*
 * Tests a window handle against the numbers in an environment variable, which is read at each
 * call.
 */
#include "User32.h"

#include <cstdlib>
#include <sstream>
#include <string>

BOOL IsWindow(HWND hWnd) {
    if (hWnd == nullptr) {
        return FALSE;
    }
    const char* list = std::getenv(kWindowHandlesVariable);
    if (list == nullptr) {
        return FALSE;
    }
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(item.c_str(), &end, 0);
        // The whole item must parse as a number; base 0 also takes 0x and octal forms.
        if (end != item.c_str() && *end == '\0' && value == reinterpret_cast<std::uintptr_t>(hWnd)) {
            return TRUE;
        }
    }
    return FALSE;
}
