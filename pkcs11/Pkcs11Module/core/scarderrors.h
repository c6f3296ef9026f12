#pragma once

#include <string>

#include <winscard.h>

// The system's message text for a PC/SC result code ("Unknown error" when there is none).
std::string scardErrorText(LONG code);

// UTF-16 to UTF-8; stops at the first zero. Invalid UTF-16 throws std::range_error.
std::string wideToUtf8(const std::u16string& text);
