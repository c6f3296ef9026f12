#include "scarderrors.h"

#include <algorithm>
#include <array>
#include <codecvt>
#include <cstdint>
#include <locale>
#include <stdexcept>

#include "platform/formatmessage.h"

std::string wideToUtf8(const std::u16string& text) {
    // One converter per call: the converter keeps per-conversion state and must not be shared
    // between threads.
    std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> converter;
    std::string result = converter.to_bytes(text);
    // A high surrogate at the very end counts as an incomplete sequence and is silently dropped
    // by the converter; it is invalid input like any other unpaired surrogate.
    if (converter.converted() != text.size()) {
        throw std::range_error("wstring_convert::to_bytes");
    }
    if (const auto zero = result.find('\0'); zero != std::string::npos) {
        result.resize(zero);
    }
    return result;
}

std::string scardErrorText(LONG code) {
    std::array<char16_t, 512> buffer{};
    const auto length = platform::FormatMessageW(
        platform::FORMAT_MESSAGE_FROM_SYSTEM | platform::FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<platform::DWORD>(static_cast<std::uint32_t>(code)), 0, buffer.data(),
        static_cast<platform::DWORD>(buffer.size()), nullptr);
    buffer[511] = u'\0';
    if (length == 0) {
        return "Unknown error";
    }
    std::string text = wideToUtf8(std::u16string(buffer.data()));
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (static_cast<std::uint32_t>(code) == static_cast<std::uint32_t>(SCARD_E_SHARING_VIOLATION)) {
        text += "; code = SCARD_E_SHARING_VIOLATION";
    }
    return text;
}
