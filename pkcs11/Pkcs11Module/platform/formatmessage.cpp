#include "platform/formatmessage.h"

#include <cstring>
#include <string>

#include <winscard.h>

namespace platform {

namespace {

// pcsc-lite knows the texts of its own result codes; for any other value it returns a text of
// the form "Unknown error: 0x...", which counts as no text here.
bool hasSystemText(const char* text) {
    return text != nullptr && std::strncmp(text, "Unknown error", 13) != 0 &&
           std::strncmp(text, "Unkown error", 12) != 0;
}

} // namespace

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD /*languageId*/, char16_t* buffer,
                     DWORD size, void* /*arguments*/) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || source != nullptr || buffer == nullptr || size == 0) {
        return 0;
    }
    // The result codes are 32-bit values; pcsc-lite's LONG is wider and holds them unsigned.
    const char* text = pcsc_stringify_error(static_cast<LONG>(messageId));
    if (!hasSystemText(text)) {
        return 0;
    }
    std::string message(text);
    message += "\r\n";
    // The texts are ASCII; each byte is one UTF-16 unit.
    if (message.size() + 1 > size) {
        return 0;
    }
    for (std::size_t i = 0; i < message.size(); ++i) {
        buffer[i] = static_cast<unsigned char>(message[i]);
    }
    buffer[message.size()] = u'\0';
    return static_cast<DWORD>(message.size());
}

} // namespace platform
