/*
 * Converts object identifiers between DER content, byte arcs, integers and dotted text, and maps
 * known ones to key algorithms and curves. Decoding splits the content into base-128 groups, turns
 * each into minimal big-endian bytes and separates the first group into two arcs. Building from
 * integers goes through toArcBytes and then the same validation as building from byte arcs.
 * Decoded values and values built from integers both hold minimal arcs, which lets the lookups
 * compare arc lists directly.
 */
#include "core/Oid.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "internalexception.h"

namespace {

// Drops leading zero bytes, keeping at least one byte.
Oid::Arc minimal(Oid::Arc bytes) {
    const auto firstNonZero = std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
    // An empty or all-zero input becomes the single byte 0, so zero has one form.
    if (firstNonZero == bytes.end()) {
        return Oid::Arc{0};
    }
    bytes.erase(bytes.begin(), firstNonZero);
    return bytes;
}

// The big-endian bytes of a base-128 subidentifier (seven bits per byte, most significant first).
Oid::Arc base128ToBytes(std::span<const std::uint8_t> digits) {
    // Seven bits per digit, rounded up to whole bytes. The digits 86 48 (hex) give two bytes: 6 *
    // 128 + 72 = 840, stored as 03 48.
    Oid::Arc bytes((digits.size() * 7 + 7) / 8, 0);
    std::size_t bit = 0; // counted from the least significant bit
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        // Only bits 0 to 6 carry value; bit 7 is the continuation flag.
        for (int b = 0; b < 7; ++b, ++bit) {
            if ((*it >> b) & 1) {
                bytes[bytes.size() - 1 - bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
            }
        }
    }
    return minimal(std::move(bytes));
}

// value - amount on big-endian bytes; value is at least amount.
Oid::Arc subtract(Oid::Arc value, unsigned amount) {
    unsigned borrow = amount;
    for (auto it = value.rbegin(); it != value.rend() && borrow != 0; ++it) {
        const unsigned low = borrow & 0xFF;
        borrow >>= 8;
        if (*it < low) {
            *it = static_cast<std::uint8_t>(*it + 0x100 - low);
            // The byte wrapped, so one more is taken from the next higher byte: hex 01 00 minus 80
            // gives 00 B0, which is 176.
            ++borrow;
        } else {
            *it = static_cast<std::uint8_t>(*it - low);
        }
    }
    return value;
}

} // namespace

Oid::Arc toArcBytes(std::uint64_t value) {
    Oid::Arc bytes;
    // The body runs once even for 0, which yields one zero byte instead of an empty arc that
    // validate would refuse.
    do {
        bytes.insert(bytes.begin(), static_cast<std::uint8_t>(value & 0xFF));
        value >>= 8;
    } while (value != 0);
    return bytes;
}

Oid Oid::fromDer(std::span<const std::uint8_t> content) {
    if (content.empty()) {
        throw InternalException(SOURCE_LOCATION, "No OID data to read");
    }
    Oid oid;
    oid.der.assign(content.begin(), content.end());

    std::size_t start = 0;
    bool first = true;
    while (start < content.size()) {
        std::size_t end = start;
        // A set high bit means another byte follows; the group ends at the first byte with it
        // clear.
        while (end < content.size() && (content[end] & 0x80) != 0) {
            ++end;
        }
        if (end == content.size()) {
            throw InternalException(SOURCE_LOCATION, "Incomplete OID component");
        }
        Arc value = base128ToBytes(content.subspan(start, end - start + 1));
        if (first) {
            // The first group packs two arcs as first * 40 + second. A value of 42 gives 1 and 2;
            // 180 gives 2 and 100, because the first arc is capped at 2. A value wider than one
            // byte is at least 256, so it belongs to arc 2.
            unsigned firstArc = 2;
            if (value.size() == 1) {
                firstArc = std::min(value[0] / 40u, 2u);
            }
            oid.arcList.push_back(Arc{static_cast<std::uint8_t>(firstArc)});
            // The second arc is kept in minimal form, so that a decoded value equals the same
            // identifier built from numbers.
            oid.arcList.push_back(minimal(subtract(std::move(value), firstArc * 40)));
            first = false;
        } else {
            oid.arcList.push_back(std::move(value));
        }
        start = end + 1;
    }
    return oid;
}

void Oid::validate(const std::vector<Arc>& arcs) {
    if (arcs.empty()) {
        throw InternalException(SOURCE_LOCATION, "Empty oid");
    }
    for (const auto& arc : arcs) {
        if (arc.empty()) {
            throw InternalException(SOURCE_LOCATION, "Empty oid component");
        }
    }
    if (arcs[0].size() != 1 || arcs[0][0] > 2) {
        throw InternalException(SOURCE_LOCATION, "First arc of oid greater than 2");
    }
    // Under first arcs 0 and 1 the second must stay below 40, or the packed number would be
    // ambiguous: 1.40 and 2.0 would both be 80.
    if (arcs.size() >= 2 && arcs[0][0] != 2 && (arcs[1].size() != 1 || arcs[1][0] >= 40)) {
        throw InternalException(SOURCE_LOCATION, "First arc of oid not 2, and second arc greater than 39");
    }
}

Oid Oid::fromArcs(std::vector<Arc> arcs) {
    validate(arcs);
    // Only the arcs are set here; encoding() stays empty for a value not decoded from DER.
    Oid oid;
    oid.arcList = std::move(arcs);
    return oid;
}

Oid Oid::fromNumbers(const std::vector<std::uint64_t>& numbers) {
    std::vector<Arc> arcs;
    arcs.reserve(numbers.size());
    for (const auto number : numbers) {
        arcs.push_back(toArcBytes(number));
    }
    return fromArcs(std::move(arcs));
}

Oid Oid::fromNumbers(std::initializer_list<std::uint64_t> numbers) {
    return fromNumbers(std::vector<std::uint64_t>(numbers));
}

std::vector<std::uint32_t> Oid::toArcs() const {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(arcList.size());
    for (const auto& arc : arcList) {
        // Leading zeros are dropped first, so they don't count towards the four-byte limit.
        const Arc value = minimal(arc);
        if (value.size() > 4) {
            throw InternalException(SOURCE_LOCATION, "OID component larger than 32 bits");
        }
        std::uint32_t number = 0;
        for (const auto byte : value) {
            number = (number << 8) | byte;
        }
        numbers.push_back(number);
    }
    return numbers;
}

std::string Oid::toString() const {
    if (arcList.empty()) {
        return "<Oid not initialized>";
    }
    std::string text = std::to_string(arcList[0].empty() ? 0 : arcList[0][0]);
    for (std::size_t i = 1; i < arcList.size(); ++i) {
        text += '.';
        const Arc& arc = arcList[i];
        // Eight bytes fill the 64-bit number below; a longer arc could lose its high bits in the
        // shift.
        if (arc.size() >= 9) {
            text += "<too large to show>";
            continue;
        }
        std::uint64_t number = 0;
        for (const auto byte : arc) {
            number = (number << 8) | byte;
        }
        text += std::to_string(number);
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const Oid& oid) {
    return out << oid.toString();
}

PublicKeyAlgorithm keyAlgorithmFromOid(const Oid& oid) {
    if (oid == Oid::fromNumbers({1, 2, 840, 113549, 1, 1, 1})) {
        return PublicKeyAlgorithm::RSA;
    }
    if (oid == Oid::fromNumbers({1, 2, 840, 10045, 2, 1})) {
        return PublicKeyAlgorithm::EC;
    }
    throw InternalException(SOURCE_LOCATION, formatMessage("Unrecognized algorithm oid: {}", oid.toString()));
}

EcCurve curveFromOid(const Oid& oid) {
    // Built once, on the first call, and reused afterwards.
    static const std::array<std::pair<Oid, EcCurve>, 8> curves{{
        {Oid::fromNumbers({1, 2, 840, 10045, 3, 1, 1}), EcCurve::prime192v1},
        {Oid::fromNumbers({1, 2, 840, 10045, 3, 1, 2}), EcCurve::prime192v2},
        {Oid::fromNumbers({1, 2, 840, 10045, 3, 1, 3}), EcCurve::prime192v3},
        {Oid::fromNumbers({1, 2, 840, 10045, 3, 1, 4}), EcCurve::prime239v1},
        {Oid::fromNumbers({1, 2, 840, 10045, 3, 1, 5}), EcCurve::prime239v2},
        {Oid::fromNumbers({1, 2, 840, 10045, 3, 1, 6}), EcCurve::prime239v3},
        {Oid::fromNumbers({1, 2, 840, 10045, 3, 1, 7}), EcCurve::prime256v1},
        {Oid::fromNumbers({1, 3, 132, 0, 34}), EcCurve::secp384r1},
    }};
    for (const auto& [curveOid, curve] : curves) {
        if (oid == curveOid) {
            return curve;
        }
    }
    throw InternalException(SOURCE_LOCATION, formatMessage("Unrecognized ECC curve: {}", oid.toString()));
}

std::string formatMessage(const std::string& pattern, const std::string& text) {
    // The pattern is known only at run time, so a malformed one makes fmt throw here rather than
    // fail to compile.
    return fmt::format(fmt::runtime(pattern), text);
}
