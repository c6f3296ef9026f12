/*
 * Turns bytes into hex text and converts between UTF-16, UTF-8 and Latin-1. The hex functions
 * differ in padding and separators, so they are not interchangeable. UTF-16 is decoded by hand,
 * with surrogate pairs joined before encoding; the other two conversions use Boost.Locale in skip
 * mode.
 */
#include "TextUtils.h"

#include <iomanip>
#include <sstream>

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <fmt/format.h>

std::string BytesToHex(const BYTE* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(2 * count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

// No zero padding, and a space after each byte, the last included: 0A 3B gives "a 3b ".
std::string HexDump(std::span<const BYTE> bytes) {
    std::string text;
    for (BYTE b : bytes) {
        text += fmt::format("{:x} ", static_cast<unsigned>(b));
    }
    return text;
}

std::string BytesToSpacedHex(std::span<const BYTE> bytes) {
    std::ostringstream out;
    out << std::hex << std::setfill('0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // setw holds for one output only, so it is set again for each byte; hex and the fill
        // character stay. 0A 3B gives "0a 3b".
        out << std::setw(2) << static_cast<unsigned>(bytes[i]);
        if (i + 1 < bytes.size()) {
            out << ' ';
        }
    }
    return out.str();
}

namespace {

// Expects a code point that is no surrogate; WideToUtf8 filters those out beforehand. U+20AC takes
// the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsLowSurrogate(unit)) {
            continue;
        }
        if (IsHighSurrogate(unit)) {
            if (i + 1 == text.size()) {
                break;
            }
            // The following unit is consumed even if it is no low surrogate. In D83D D83D DE00 the
            // second unit goes with the first and DE00 is then skipped as a lone low one, so
            // nothing is written.
            const char16_t low = text[++i];
            if (IsLowSurrogate(low)) {
                // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
            }
            continue;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view text) {
    return boost::locale::conv::utf_to_utf<char16_t>(text.data(), text.data() + text.size(),
                                                     boost::locale::conv::skip);
}

std::string Latin1ToUtf8(std::span<const BYTE> bytes) {
    const std::string narrow(bytes.begin(), bytes.end());
    return boost::locale::conv::to_utf<char>(narrow, "ISO-8859-1", boost::locale::conv::skip);
}

std::vector<std::u16string> SplitWideMultiString(const WCHAR* multiString) {
    std::vector<std::u16string> texts;
    if (multiString == nullptr) {
        return texts;
    }
    for (const WCHAR* p = multiString; *p != 0;) {
        std::u16string text(p);
        // The size is read before the move below empties the text. The list must end with an empty
        // text, or the loop reads past it: "ab", "c", "" gives two texts.
        p += text.size() + 1;
        texts.push_back(std::move(text));
    }
    return texts;
}
