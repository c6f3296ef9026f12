// USER32's window test. There are no windows here: the handles that count as windows are the ones
// the host lists in VELMORA_MINIDRIVER_WINDOWS (comma-separated numbers, as md-host sets it).
#pragma once

#include "WinTypes.h"

inline constexpr const char* kWindowHandlesVariable = "VELMORA_MINIDRIVER_WINDOWS";

BOOL IsWindow(HWND hWnd);
