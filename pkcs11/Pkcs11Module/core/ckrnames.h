#pragma once

#include "cryptoki.h"

// The symbolic name of a Cryptoki result code, or "Invalid error code" for a value without one.
const char* ckrName(CK_RV rv) noexcept;
