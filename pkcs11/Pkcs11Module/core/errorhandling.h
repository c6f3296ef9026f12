#pragma once

#include <winscard.h>

#include "cryptoki.h"
#include "sourcelocation.h"

// Throws a PkcsException when rv is not CKR_OK.
void checkRv(SourceLocation location, CK_RV rv);

// Throws a WinscException when a PC/SC call did not succeed.
void checkWinscResult(SourceLocation location, LONG code);

// Turns the exception being handled into the result code of an exported function and logs it.
// Call only from inside a catch-all handler.
CK_RV translateException() noexcept;
