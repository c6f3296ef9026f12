// Helpers of the minidriver tests: hexadecimal byte literals and TLV building.
#pragma once

#include "common/Bytes.h"

#include <string_view>

// "00 A4 04 00" or "00a40400": pairs of hexadecimal digits, blanks ignored.
Bytes Hex(std::string_view text);
Bytes Tlv(BYTE tag, const Bytes& value);
Bytes Concat(std::initializer_list<Bytes> parts);
