/*
 * Builds byte strings for the tests from hexadecimal text, as tag-length-value records and by
 * joining parts, so that nested calls can compose larger structures.
 */
#include "TestBytes.h"

#include <stdexcept>
#include <string>

Bytes Hex(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits += c;
        }
    }
    // Blanks are gone by now, so "00 A4" counts as four digits and gives two bytes.
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    Bytes bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Picks the shortest length form: 0x7F bytes give 7F, 0x80 give 81 80, and 0x100 give 82 01 00.
// Two length bytes end at 0xFFFF, so value must not be longer.
Bytes Tlv(BYTE tag, const Bytes& value) {
    Bytes out{tag};
    const std::size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<BYTE>(n));
    } else if (n < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<BYTE>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<BYTE>(n >> 8));
        out.push_back(static_cast<BYTE>(n & 0xFF));
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}
