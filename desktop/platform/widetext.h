#pragma once
// Wide (UTF-16) text of the Windows stand-ins as Qt text.

#include "platform/wintypes.h"

#include <QString>

namespace winapi {

// A null pointer gives an empty text.
inline QString fromWide(const WCHAR* text) {
    return text == nullptr ? QString() : QString::fromUtf16(text);
}

} // namespace winapi
