// Byte strings, hexadecimal text and BER-TLV building for the simulated card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardsim {

using Bytes = std::vector<uint8_t>;

std::string toHex(const uint8_t* data, size_t size, bool upper = true);
inline std::string toHex(const Bytes& b, bool upper = true) {
    return toHex(b.data(), b.size(), upper);
}
// Parses hexadecimal text; blanks and colons between digit pairs are ignored. Empty on bad input.
std::optional<Bytes> fromHex(std::string_view text);
Bytes hex(std::string_view text); // for constants: throws std::invalid_argument on bad text

Bytes ascii(std::string_view text);
Bytes concat(std::initializer_list<Bytes> parts);
void append(Bytes& to, const Bytes& from);

// BER length octets in their shortest form.
Bytes berLength(size_t length);
// One TLV element; the tag is given as its encoded bytes (one or more).
Bytes tlv(const Bytes& tag, const Bytes& value);
inline Bytes tlv(uint8_t tag, const Bytes& value) {
    return tlv(Bytes{tag}, value);
}
// DER INTEGER of a small non-negative number.
Bytes derInt(unsigned value);
// DER OBJECT IDENTIFIER from dotted text; throws std::invalid_argument on bad text.
Bytes derOid(std::string_view dotted);
// BIT STRING with the named bits (bit 0 is the most significant bit of the first octet).
Bytes derBits(std::initializer_list<unsigned> bits);

// One parsed element of a flat BER-TLV list.
struct Tlv {
    unsigned tag = 0; // the tag bytes as one big-endian number (at most 3 bytes)
    Bytes value;
};
// Splits a buffer into its top-level elements. Fails on truncated or over-long data.
std::optional<std::vector<Tlv>> parseTlvList(const Bytes& data);

// Wipes a buffer that held a secret.
void wipe(Bytes& b);

} // namespace cardsim
