#pragma once

// The system message table as the module uses it: the text of a PC/SC result code. On this
// platform the texts come from pcsc-lite.

#include <cstdint>

namespace platform {

using DWORD = std::uint32_t;

constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Writes the message text of messageId, terminated and ending in "\r\n", to buffer (size UTF-16
// units) and returns its length without the terminator, or 0 when there is no text for the code.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char16_t* buffer,
                     DWORD size, void* arguments);

} // namespace platform
