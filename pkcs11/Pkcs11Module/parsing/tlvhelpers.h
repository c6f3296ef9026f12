#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/Oid.h"

using Bytes = std::vector<std::uint8_t>;

// One BER-TLV element and, for a constructed one, its subtree.
//
// A parsed tree owns its bytes: the root keeps a copy of its encoding and every node of the tree
// views that copy, so the caller's buffer may go away after the parse. Each child records the node
// whose children list holds it; copying or moving a node keeps these links pointing at the new
// place. Nesting deeper than maxDepth is refused.
class TLVNode {
public:
    using Children = std::vector<TLVNode>;
    using Bits = std::vector<bool>;
    // The value alternatives, by index: none, BOOLEAN, children, bytes, BIT STRING, text, OBJECT
    // IDENTIFIER, time (full year, month 1 to 12).
    using Value = std::variant<std::monostate, bool, Children, Bytes, Bits, std::string, Oid, std::tm>;

    static constexpr int maxDepth = 32;

    // A node built in memory, for encoding.
    TLVNode(Bytes tag, Bytes value);
    ~TLVNode();

    TLVNode(const TLVNode& other);
    TLVNode(TLVNode&& other) noexcept;
    TLVNode& operator=(const TLVNode& other);
    TLVNode& operator=(TLVNode&& other) noexcept;

    // Parses one TLV at pos (advanced past it) that must end at or before end. Without a parent the
    // node keeps a copy of its encoding; with one whose bytes pos lies in, it views the parent's.
    // A forced tag decides the value and replaces the tag read from the data.
    static TLVNode parse(const std::uint8_t*& pos, const std::uint8_t* end, TLVNode* parent = nullptr,
                         std::optional<std::uint8_t> forcedTag = std::nullopt);

    // This node's encoding parsed again as the given (universal) tag.
    TLVNode reparseAs(std::uint8_t tag) const;

    const Bytes& tag() const { return tagBytes; }
    const TLVNode* parent() const { return parentNode; }
    std::size_t valueIndex() const { return value.index(); }

    bool& boolean();
    const bool& boolean() const;
    Children& children();
    const Children& children() const;
    Bytes& bytes();
    const Bytes& bytes() const;
    Bits& bits();
    const Bits& bits() const;
    std::string& text();
    const std::string& text() const;
    Oid& oid();
    const Oid& oid() const;
    std::tm& time();
    const std::tm& time() const;

    // The tags from the root down to this node.
    std::vector<Bytes> tagPath() const;

    // The node's whole encoding (tag, length and value); only for parsed nodes.
    const std::uint8_t* getDataBegin() const;
    const std::uint8_t* getDataEnd() const;

    // Tag, length and value bytes of a node whose value is bytes.
    Bytes buildEncoding() const;

    void dump(std::ostream& out, int depth) const;

private:
    TLVNode() = default;

    static TLVNode parseIn(const std::shared_ptr<const Bytes>& buffer, std::size_t& pos, std::size_t end,
                           TLVNode* parent, std::optional<std::uint8_t> forcedTag, int depth);
    void adoptChildren();
    int depth() const;

    Bytes tagBytes;
    Value value;
    // The encoding: [dataBegin, dataEnd) of buffer; no buffer for a node built in memory.
    std::shared_ptr<const Bytes> buffer;
    std::size_t dataBegin = 0;
    std::size_t dataEnd = 0;
    TLVNode* parentNode = nullptr;
};

struct TlvHeader {
    std::size_t tagLength;
    std::size_t valueLength;
    std::size_t lengthFieldLength;
};

// The result of the flat reader: the head's first tag byte and its children's values by their
// first tag byte.
struct FlatTlv {
    std::uint8_t tag = 0;
    std::map<std::uint8_t, Bytes> children;
};

struct FlatTlvItem {
    std::uint8_t tag;
    std::size_t tagLength;
    std::size_t valueBegin;
    std::size_t valueLength;
};

std::string tagName(const Bytes& tag);
std::string tagPathToString(const std::vector<Bytes>& path);
std::string byteToHex(std::uint8_t byte);
std::string bytesToHex(std::span<const std::uint8_t> bytes);
inline std::string bytesToHex(const std::uint8_t* data, std::size_t length) {
    return bytesToHex(std::span<const std::uint8_t>(data, length));
}
std::string bytesToDigitText(std::span<const std::uint8_t> bytes);

std::span<const std::uint8_t> readTlvTag(std::span<const std::uint8_t> bytes);
TlvHeader readTlvHeader(std::span<const std::uint8_t> bytes, std::size_t pos);
Bytes encodeTlvLength(std::size_t length);
bool isConstructedTag(const Bytes& tag);

FlatTlv parseFlatTlv(std::span<const std::uint8_t> bytes);
FlatTlvItem flatTlvItemAt(std::span<const std::uint8_t> bytes, std::size_t pos);

// BIT STRING content (the unused-bit count, then the bits) and UTCTime / GeneralizedTime text.
TLVNode::Bits parseBitString(std::span<const std::uint8_t> value);
std::tm parseAsn1Time(std::span<const std::uint8_t> value, bool fourDigitYear);
