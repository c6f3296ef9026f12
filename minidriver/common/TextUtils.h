// Hexadecimal renderings, character-set conversions and the wide multi-string split.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string BytesToHex(const BYTE* bytes, std::size_t count);
std::string HexDump(std::span<const BYTE> bytes);
std::string BytesToSpacedHex(std::span<const BYTE> bytes);

// Ill-formed UTF-16 is dropped: a lone low surrogate, a final high surrogate, and a high surrogate
// together with the unit that follows it when that is no low surrogate.
std::string WideToUtf8(std::u16string_view text);
// Ill-formed UTF-8 sequences are dropped.
std::u16string Utf8ToWide(std::string_view text);
// Every byte becomes the character of the same number.
std::string Latin1ToUtf8(std::span<const BYTE> bytes);

// Texts of a NUL-separated list that ends with an empty text. A null pointer gives no texts.
std::vector<std::u16string> SplitWideMultiString(const WCHAR* multiString);
