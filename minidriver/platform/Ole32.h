// OLE32's GUID text.
#pragma once

#include "WinTypes.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its terminator; returns the characters written,
// terminator included, or 0 when cchMax is too small.
int StringFromGUID2(const GUID& guid, LPWSTR lpsz, int cchMax);
