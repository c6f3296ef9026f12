/*
 * Converts between byte strings and hexadecimal text, and builds and splits the BER-TLV structures
 * that the card's files and answers consist of. The builders nest by value: berLength() supplies
 * the length octets, tlv() puts tag, length and content together, and derInt(), derOid() and
 * derBits() make a content and pass it to tlv(). parseTlvList() goes the other way but opens one
 * level only, so a caller parses a constructed value again. Malformed input gives an empty
 * optional from the parsers and std::invalid_argument from hex() and derOid(). The functions share
 * no state.
 */
#include "bytes.h"

#include <charconv>
#include <stdexcept>

#include <openssl/crypto.h>

namespace cardsim {

std::string toHex(const uint8_t* data, size_t size, bool upper) {
    static const char* lowerDigits = "0123456789abcdef";
    static const char* upperDigits = "0123456789ABCDEF";
    const char* digits = upper ? upperDigits : lowerDigits;
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// high holds the first digit of a pair, or -1 between pairs. Separators are accepted between pairs
// only, so "A0:1F" gives two bytes while "A:0" and "A01" fail. Empty text is valid and gives an
// empty byte string.
std::optional<Bytes> fromHex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\n' || c == '\t') {
            if (high >= 0)
                return std::nullopt;
            continue;
        }
        int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return out;
}

Bytes hex(std::string_view text) {
    auto b = fromHex(text);
    if (!b)
        throw std::invalid_argument("bad hexadecimal constant");
    return *b;
}

Bytes ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Lengths below 0x80 take one octet; longer ones get a leading octet 0x80 plus the count of octets
// that follow. 300 becomes 82 01 2C. The longest form here carries three length octets.
Bytes berLength(size_t length) {
    if (length < 0x80)
        return {static_cast<uint8_t>(length)};
    if (length <= 0xFF)
        return {0x81, static_cast<uint8_t>(length)};
    if (length <= 0xFFFF)
        return {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return {0x83, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length)};
}

Bytes tlv(const Bytes& tag, const Bytes& value) {
    Bytes out = tag;
    append(out, berLength(value.size()));
    append(out, value);
    return out;
}

Bytes derInt(unsigned value) {
    Bytes content;
    // do-while, so that 0 still yields one content octet.
    do {
        content.insert(content.begin(), static_cast<uint8_t>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    // DER integers are signed, so a set top bit would read as negative. 128 therefore becomes 02
    // 02 00 80.
    if (content[0] & 0x80)
        content.insert(content.begin(), 0x00);
    return tlv(0x02, content);
}

Bytes derOid(std::string_view dotted) {
    std::vector<unsigned long> arcs;
    size_t pos = 0;
    // <= lets the loop run once more after a trailing dot, where from_chars finds no digits and
    // the text is refused. Empty text fails the same way.
    while (pos <= dotted.size()) {
        size_t end = dotted.find('.', pos);
        if (end == std::string_view::npos)
            end = dotted.size();
        unsigned long v = 0;
        auto [p, ec] = std::from_chars(dotted.data() + pos, dotted.data() + end, v);
        if (ec != std::errc() || p != dotted.data() + end)
            throw std::invalid_argument("bad object identifier");
        arcs.push_back(v);
        pos = end + 1;
    }
    if (arcs.size() < 2 || arcs[0] > 2)
        throw std::invalid_argument("bad object identifier");
    Bytes content;
    // Seven bits per octet, most significant group first, with the top bit set on all but the
    // last: 840 becomes 86 48.
    auto base128 = [&content](unsigned long v) {
        Bytes tmp{static_cast<uint8_t>(v & 0x7F)};
        v >>= 7;
        while (v) {
            tmp.insert(tmp.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
            v >>= 7;
        }
        append(content, tmp);
    };
    // The first two arcs share one number: 1.2 gives 42, the octet 2A.
    base128(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); ++i)
        base128(arcs[i]);
    return tlv(0x06, content);
}

Bytes derBits(std::initializer_list<unsigned> bits) {
    unsigned highest = 0;
    bool any = false;
    for (unsigned b : bits) {
        highest = std::max(highest, b);
        any = true;
    }
    if (!any)
        return {0x03, 0x01, 0x00};
    size_t octets = highest / 8 + 1;
    Bytes content(octets + 1, 0);
    for (unsigned b : bits)
        content[1 + b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
    // The first content octet counts the unused bits at the end. For bits 2 and 8 the highest is
    // 8, so two octets follow and 7 bits are unused: 03 03 07 20 80.
    content[0] = static_cast<uint8_t>(7 - highest % 8);
    return tlv(0x03, content);
}

std::optional<std::vector<Tlv>> parseTlvList(const Bytes& data) {
    std::vector<Tlv> out;
    size_t i = 0;
    while (i < data.size()) {
        Tlv t;
        t.tag = data[i++];
        if ((t.tag & 0x1F) == 0x1F) {
            int more = 0;
            do {
                // At most two tag octets may follow the first, which keeps the tag within three
                // bytes.
                if (i >= data.size() || ++more > 2)
                    return std::nullopt;
                t.tag = t.tag << 8 | data[i];
            } while (data[i++] & 0x80);
        }
        if (i >= data.size())
            return std::nullopt;
        size_t len = data[i++];
        if (len & 0x80) {
            size_t n = len & 0x7F;
            // n == 0 is the indefinite form, which is refused, as are lengths of more than three
            // octets.
            if (n == 0 || n > 3 || i + n > data.size())
                return std::nullopt;
            len = 0;
            for (size_t k = 0; k < n; ++k)
                len = len << 8 | data[i++];
        }
        // Compares with what is left instead of adding to i. Since i is at most the size here, the
        // subtraction cannot wrap.
        if (len > data.size() - i)
            return std::nullopt;
        t.value.assign(data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + len));
        i += len;
        out.push_back(std::move(t));
    }
    return out;
}

void wipe(Bytes& b) {
    // OPENSSL_cleanse is used because a plain memset before clear() may be optimised away, leaving
    // the secret in the vector's storage.
    if (!b.empty())
        OPENSSL_cleanse(b.data(), b.size());
    b.clear();
}

} // namespace cardsim
