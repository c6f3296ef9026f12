// The kernel's memory wipe that the compiler may not drop.
#pragma once

#include "WinTypes.h"

// Fills the block with zeros even when nothing reads it afterwards.
void SecureZeroMemory(PVOID block, SIZE_T size);
