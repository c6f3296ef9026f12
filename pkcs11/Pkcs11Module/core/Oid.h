#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <vector>

// An object identifier: decoded from the DER content of an OBJECT IDENTIFIER or built from arcs.
// Each arc is held as big-endian bytes; equality compares the arcs only.
class Oid {
public:
    using Arc = std::vector<std::uint8_t>;

    Oid() = default;

    // Decodes the content bytes of an OBJECT IDENTIFIER element.
    static Oid fromDer(std::span<const std::uint8_t> content);
    static Oid fromDer(const std::vector<std::uint8_t>& content) {
        return fromDer(std::span<const std::uint8_t>(content));
    }

    // Builds a value from arcs given as bytes, after validating them.
    static Oid fromArcs(std::vector<Arc> arcs);
    // Builds a value from integer arcs, after validating them.
    static Oid fromNumbers(std::initializer_list<std::uint64_t> numbers);
    static Oid fromNumbers(const std::vector<std::uint64_t>& numbers);

    // Every arc as a number; an arc wider than 32 bits throws.
    std::vector<std::uint32_t> toArcs() const;

    const std::vector<Arc>& arcs() const { return arcList; }
    std::vector<std::uint8_t> encoding() const { return der; }

    bool hasAtLeastAsManyArcs(const Oid& other) const { return other.arcList.size() <= arcList.size(); }
    bool operator==(const Oid& other) const { return arcList == other.arcList; }

    std::string toString() const;
    bool equalsText(const std::string& text) const { return toString() == text; }

private:
    static void validate(const std::vector<Arc>& arcs);

    std::vector<std::uint8_t> der;
    std::vector<Arc> arcList;
};

std::ostream& operator<<(std::ostream& out, const Oid& oid);

// The minimal big-endian bytes of a number (at least one byte).
Oid::Arc toArcBytes(std::uint64_t value);

enum class PublicKeyAlgorithm : int {
    RSA = 0,
    EC = 1,
};

enum class EcCurve : int {
    prime192v1 = 0,
    prime192v2 = 1,
    prime192v3 = 2,
    prime239v1 = 3,
    prime239v2 = 4,
    prime239v3 = 5,
    prime256v1 = 6,
    secp384r1 = 7,
};

PublicKeyAlgorithm keyAlgorithmFromOid(const Oid& oid);
EcCurve curveFromOid(const Oid& oid);

// Fills a pattern with one "{}" placeholder.
std::string formatMessage(const std::string& pattern, const std::string& text);
