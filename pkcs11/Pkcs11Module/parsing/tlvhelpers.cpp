/*
 * Reads, holds and writes TLV data. Free functions decode tags, lengths and single values;
 * TLVNode::parse builds a tree with them, its nodes sharing one byte buffer. Each node keeps its
 * decoded value in a variant, opened by the typed accessors, and its offsets in the buffer, which
 * reparseAs and getDataBegin need. A node made from a tag and a value has no buffer, so those
 * calls throw, while buildEncoding serves it. Children point back to their parent, and copying or
 * moving a node must renew those pointers.
 */
#include "parsing/tlvhelpers.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/conversions.h"
#include "core/internalexception.h"

namespace {

// Turns a type mismatch into an InternalException that carries the accessor's line, so the report
// shows which accessor was called on the wrong kind of node.
template <typename T, typename V>
T& alternative(V& value, int line) {
    if (auto* held = std::get_if<T>(&value)) {
        return *held;
    }
    throw InternalException(SourceLocation::fromPath(__FILE__, line), std::bad_variant_access().what());
}

template <typename T, typename V>
const T& alternative(const V& value, int line) {
    if (const auto* held = std::get_if<T>(&value)) {
        return *held;
    }
    throw InternalException(SourceLocation::fromPath(__FILE__, line), std::bad_variant_access().what());
}

int decimalDigit(std::uint8_t c) {
    if (c < '0' || c > '9') {
        throw InternalException(SOURCE_LOCATION, "Invalid character to parse");
    }
    return c - '0';
}

void indent(std::ostream& out, int depth) {
    for (int i = 0; i < depth; ++i) {
        out << "  ";
    }
}

} // namespace

// ---- free functions ----

std::span<const std::uint8_t> readTlvTag(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        throw InternalException(SOURCE_LOCATION, "Insufficient data to read tag");
    }
    // Low five bits all set announce a tag of several bytes; otherwise the first byte is the whole
    // tag. So 30 is complete and 5F is not.
    if ((bytes[0] & 0x1F) != 0x1F) {
        return bytes.first(1);
    }
    // Each further tag byte has its top bit set except the last, so 5F 24 ends at 24. The result
    // is a view into the caller's data.
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if ((bytes[i] & 0x80) == 0) {
            return bytes.first(i + 1);
        }
    }
    throw InternalException(SOURCE_LOCATION, "Insufficient data to read tag");
}

// Decodes tag and length only. Whether the value is really there is not checked, so callers must
// compare valueLength with what remains. A length field starting with 80 or with 83 and above is
// refused, which caps a value at 65535 bytes.
TlvHeader readTlvHeader(std::span<const std::uint8_t> bytes, std::size_t pos) {
    if (pos > bytes.size()) {
        throw InternalException(SOURCE_LOCATION, "Insufficient data to read tag");
    }
    const auto rest = bytes.subspan(pos);
    const std::size_t tagLength = readTlvTag(rest).size();
    const auto lengthField = rest.subspan(tagLength);
    if (lengthField.empty()) {
        throw InternalException(SOURCE_LOCATION, "Insufficient data to read TLV length");
    }
    const std::uint8_t first = lengthField[0];
    if (first < 0x80) {
        return {tagLength, first, 1};
    }
    if (first == 0x81) {
        if (lengthField.size() < 2) {
            throw InternalException(SOURCE_LOCATION, "Insufficient data to read TLV length");
        }
        return {tagLength, lengthField[1], 2};
    }
    if (first == 0x82) {
        if (lengthField.size() < 3) {
            throw InternalException(SOURCE_LOCATION, "Insufficient data to read TLV length");
        }
        return {tagLength, static_cast<std::size_t>(lengthField[1]) << 8 | lengthField[2], 3};
    }
    throw InternalException(SOURCE_LOCATION, "Unexpected TLV tag length field");
}

// Picks the shortest form, and readTlvHeader can read each of them back: 127 becomes 7F, 200
// becomes 81 C8 and 300 becomes 82 01 2C.
Bytes encodeTlvLength(std::size_t length) {
    if (length < 0x80) {
        return {static_cast<std::uint8_t>(length)};
    }
    if (length <= 0xFF) {
        return {0x81, static_cast<std::uint8_t>(length)};
    }
    if (length <= 0xFFFF) {
        return {0x82, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
    }
    throw InternalException(SOURCE_LOCATION, "Construction of larger tag length not implemented");
}

bool isConstructedTag(const Bytes& tag) {
    return !tag.empty() && (tag[0] & 0x20) != 0;
}

// There is no zero padding: 0x05 gives 5, where bytesToHex gives 05.
std::string byteToHex(std::uint8_t byte) {
    return fmt::format("{:x}", byte);
}

std::string bytesToHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Writes each half-byte as a decimal number, so the bytes 12 34 give 1234. A half-byte above 9
// adds two characters: 1A gives 110.
std::string bytesToDigitText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const auto byte : bytes) {
        text += std::to_string(byte >> 4);
        text += std::to_string(byte & 0x0F);
    }
    return text;
}

std::string tagName(const Bytes& tag) {
    if (tag.size() == 1) {
        switch (tag[0]) {
        case 0x01:
            return "Bool";
        case 0x02:
            return "Int";
        case 0x03:
            return "BitString";
        case 0x04:
            return "OctetString";
        case 0x05:
            return "Null";
        case 0x06:
            return "Oid";
        case 0x0A:
            return "Enum";
        case 0x0C:
            return "UTF8";
        case 0x13:
            return "PrintableString";
        case 0x17:
            return "UTCTime";
        case 0x18:
            return "GeneralizedTime";
        case 0x30:
            return "Sequence";
        default:
            break;
        }
    }
    return "UNKNOWN TAG " + bytesToHex(tag);
}

std::string tagPathToString(const std::vector<Bytes>& path) {
    std::string text;
    for (const auto& tag : path) {
        if (!text.empty()) {
            text += '/';
        }
        text += tagName(tag);
    }
    return text;
}

// The first byte counts the unused low bits of the last byte. Content 05 A0 leaves 8 - 5 = 3 bits:
// 1, 0, 1. A lone 00 is an empty bit string; any other lone byte is malformed, as there is no data
// byte to drop bits from.
TLVNode::Bits parseBitString(std::span<const std::uint8_t> value) {
    if (value.empty()) {
        throw InternalException(SOURCE_LOCATION, "No bits to read");
    }
    const unsigned unused = value[0];
    if (value.size() == 1) {
        if (unused != 0) {
            throw InternalException(SOURCE_LOCATION, "Malformed bit string");
        }
        return {};
    }
    if (unused > 7) {
        throw InternalException(SOURCE_LOCATION, "More than 8 bits to discard");
    }
    TLVNode::Bits bits;
    bits.reserve((value.size() - 1) * 8);
    for (std::size_t i = 1; i < value.size(); ++i) {
        const unsigned count = i + 1 == value.size() ? 8 - unused : 8;
        for (unsigned b = 0; b < count; ++b) {
            bits.push_back(((value[i] >> (7 - b)) & 1) != 0);
        }
    }
    return bits;
}

std::tm parseAsn1Time(std::span<const std::uint8_t> value, bool fourDigitYear) {
    // This one check covers each digit pair read below: seven pairs with a four-digit year, six
    // without. Bytes after the seconds, such as a zone suffix, are not looked at.
    if (value.size() < (fourDigitYear ? 14u : 12u)) {
        throw InternalException(SOURCE_LOCATION, "Not enough data to parse");
    }
    std::size_t pos = 0;
    const auto twoDigits = [&] {
        const int high = decimalDigit(value[pos]);
        const int low = decimalDigit(value[pos + 1]);
        pos += 2;
        return high * 10 + low;
    };
    std::tm time{};
    // Each twoDigits call moves pos on, so the order of these statements is the order of the text.
    // They must stay separate statements.
    time.tm_year = fourDigitYear ? twoDigits() * 100 : 2000;
    time.tm_year += twoDigits();
    time.tm_mon = twoDigits();
    time.tm_mday = twoDigits();
    time.tm_hour = twoDigits();
    time.tm_min = twoDigits();
    time.tm_sec = twoDigits();
    return time;
}

// The returned valueBegin counts from the start of bytes, not from pos. Only the header has been
// checked, so the value may still run past the end; parseFlatTlv tests that before slicing. A
// position at or beyond the end gives std::out_of_range instead of InternalException.
FlatTlvItem flatTlvItemAt(std::span<const std::uint8_t> bytes, std::size_t pos) {
    if (pos >= bytes.size()) {
        throw std::out_of_range("flatTlvItemAt: position beyond the data");
    }
    const TlvHeader header = readTlvHeader(bytes, pos);
    return {bytes[pos], header.tagLength, pos + header.tagLength + header.lengthFieldLength,
            header.valueLength};
}

// Goes one level deep: the children's values stay raw bytes, nested TLVs included. Children are
// keyed by their first tag byte, so with a repeated key the last value wins. A primitive outer TLV
// becomes a single entry under its own tag.
FlatTlv parseFlatTlv(std::span<const std::uint8_t> bytes) {
    const TlvHeader head = readTlvHeader(bytes, 0);
    FlatTlv result;
    result.tag = bytes[0];
    std::size_t pos = head.tagLength + head.lengthFieldLength;
    if ((result.tag & 0x20) != 0) {
        while (pos < bytes.size()) {
            const FlatTlvItem item = flatTlvItemAt(bytes, pos);
            if (item.valueLength > bytes.size() - item.valueBegin) {
                throw InternalException(SOURCE_LOCATION, "Insufficient data to parse TLV");
            }
            const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(item.valueBegin);
            result.children[item.tag] = Bytes(begin, begin + static_cast<std::ptrdiff_t>(item.valueLength));
            pos = item.valueBegin + item.valueLength;
        }
    } else {
        if (head.valueLength > bytes.size() - pos) {
            throw InternalException(SOURCE_LOCATION, "Insufficient data to parse TLV");
        }
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
        result.children[result.tag] = Bytes(begin, begin + static_cast<std::ptrdiff_t>(head.valueLength));
    }
    return result;
}

// ---- TLVNode ----

TLVNode::TLVNode(Bytes tag, Bytes valueBytes) : tagBytes(std::move(tag)), value(std::move(valueBytes)) {}

TLVNode::~TLVNode() = default;

// The byte buffer is shared, not duplicated, and the copy keeps the source's parent. The copied
// children still name the source as their parent until adoptChildren points them here.
TLVNode::TLVNode(const TLVNode& other)
    : tagBytes(other.tagBytes), value(other.value), buffer(other.buffer), dataBegin(other.dataBegin),
      dataEnd(other.dataEnd), parentNode(other.parentNode) {
    adoptChildren();
}

// The children keep their addresses, but their parent pointers name the moved-from node until they
// are adopted. Without noexcept, a growing vector of nodes would copy whole subtrees instead of
// moving them.
TLVNode::TLVNode(TLVNode&& other) noexcept
    : tagBytes(std::move(other.tagBytes)), value(std::move(other.value)), buffer(std::move(other.buffer)),
      dataBegin(other.dataBegin), dataEnd(other.dataEnd), parentNode(other.parentNode) {
    adoptChildren();
}

// The full copy is made before this node changes, so a failed allocation leaves it intact and a
// node can be assigned from one of its own descendants.
TLVNode& TLVNode::operator=(const TLVNode& other) {
    if (this != &other) {
        TLVNode copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TLVNode& TLVNode::operator=(TLVNode&& other) noexcept {
    if (this != &other) {
        tagBytes = std::move(other.tagBytes);
        value = std::move(other.value);
        buffer = std::move(other.buffer);
        dataBegin = other.dataBegin;
        dataEnd = other.dataEnd;
        parentNode = other.parentNode;
        adoptChildren();
    }
    return *this;
}

// Direct children are enough: deeper nodes either kept their parent's address or were adopted when
// their own parent was copied or moved.
void TLVNode::adoptChildren() {
    if (auto* list = std::get_if<Children>(&value)) {
        for (auto& child : *list) {
            child.parentNode = this;
        }
    }
}

int TLVNode::depth() const {
    int d = 0;
    for (const TLVNode* node = parentNode; node != nullptr; node = node->parentNode) {
        ++d;
    }
    return d;
}

// Reads one TLV and moves pos behind it, so a caller can repeat this until pos reaches end. If it
// throws, pos stays where it was.
TLVNode TLVNode::parse(const std::uint8_t*& pos, const std::uint8_t* end, TLVNode* parent,
                       std::optional<std::uint8_t> forcedTag) {
    if (pos == nullptr || end < pos) {
        throw InternalException(SOURCE_LOCATION, "Insufficient data to read tag");
    }
    // With a parent whose bytes hold pos, view them; otherwise keep a copy of this TLV.
    if (parent != nullptr && parent->buffer) {
        const std::uint8_t* first = parent->buffer->data();
        const std::uint8_t* last = first + parent->buffer->size();
        if (pos >= first && end <= last) {
            std::size_t offset = static_cast<std::size_t>(pos - first);
            TLVNode node = parseIn(parent->buffer, offset, static_cast<std::size_t>(end - first), parent,
                                   forcedTag, parent->depth() + 1);
            pos = first + offset;
            return node;
        }
    }
    const std::span<const std::uint8_t> available(pos, static_cast<std::size_t>(end - pos));
    const TlvHeader header = readTlvHeader(available, 0);
    const std::size_t headerLength = header.tagLength + header.lengthFieldLength;
    if (header.valueLength > available.size() - headerLength) {
        throw InternalException(SOURCE_LOCATION, "Insufficient data to parse TLV");
    }
    // The header was read first just to learn how much to copy. The tree then owns its bytes and
    // can outlive the caller's array.
    auto copy = std::make_shared<const Bytes>(pos, pos + headerLength + header.valueLength);
    std::size_t offset = 0;
    TLVNode node = parseIn(copy, offset, copy->size(), parent, forcedTag, parent ? parent->depth() + 1 : 0);
    pos += offset;
    return node;
}

// Decodes the TLV at pos, reading no further than end, and sets pos to the byte after it. Children
// get this value's end as their limit, so none can reach beyond its parent. forcedTag applies to
// this node alone. depth is passed along because a child's parent pointer is not yet set when its
// own children are parsed; the limit on it bounds the recursion.
TLVNode TLVNode::parseIn(const std::shared_ptr<const Bytes>& buffer, std::size_t& pos, std::size_t end,
                         TLVNode* parent, std::optional<std::uint8_t> forcedTag, int depth) {
    if (depth > maxDepth) {
        throw InternalException(SOURCE_LOCATION, "TLV nesting too deep");
    }
    const std::span<const std::uint8_t> all(buffer->data(), end);
    TLVNode node;
    node.parentNode = parent;
    const TlvHeader header = readTlvHeader(all, pos);
    node.tagBytes.assign(all.begin() + static_cast<std::ptrdiff_t>(pos),
                         all.begin() + static_cast<std::ptrdiff_t>(pos + header.tagLength));
    const std::size_t valueBegin = pos + header.tagLength + header.lengthFieldLength;
    if (header.valueLength > end - valueBegin) {
        throw InternalException(SOURCE_LOCATION, "Insufficient data to parse TLV");
    }
    const std::size_t valueEnd = valueBegin + header.valueLength;
    node.buffer = buffer;
    node.dataBegin = pos;
    node.dataEnd = valueEnd;

    // The header always comes from the original bytes; a forced tag only chooses how the value is
    // decoded. Forcing 04 on a primitive 80, for example, yields Bytes where the plain parse
    // decodes nothing.
    const Bytes deciding = forcedTag ? Bytes{*forcedTag} : node.tagBytes;
    const auto valueBytes = all.subspan(valueBegin, header.valueLength);
    if ((deciding[0] & 0x20) != 0) {
        Children children;
        std::size_t childPos = valueBegin;
        while (childPos < valueEnd) {
            // The parent pointer is set right after; children are adopted again whenever the
            // node moves.
            children.push_back(parseIn(buffer, childPos, valueEnd, nullptr, std::nullopt, depth + 1));
        }
        node.value = std::move(children);
        node.adoptChildren();
    } else if (deciding.size() == 1) {
        switch (deciding[0]) {
        case 0x01:
            if (valueBytes.empty()) {
                throw InternalException(SOURCE_LOCATION, "No boolean to read");
            }
            node.value = valueBytes[0] != 0;
            break;
        case 0x02:
        case 0x04:
        case 0x0A:
            node.value = Bytes(valueBytes.begin(), valueBytes.end());
            break;
        case 0x03:
            node.value = parseBitString(valueBytes);
            break;
        case 0x06:
            node.value = Oid::fromDer(valueBytes);
            break;
        case 0x0C:
        case 0x13:
            node.value = std::string(valueBytes.begin(), valueBytes.end());
            break;
        case 0x17:
            node.value = parseAsn1Time(valueBytes, false);
            break;
        case 0x18:
            node.value = parseAsn1Time(valueBytes, true);
            break;
        // Tag 05 and single-byte tags without a case leave value as it was constructed, as do
        // primitive tags of several bytes. Their content stays reachable through getDataBegin and
        // getDataEnd.
        default:
            break;
        }
    }
    if (forcedTag) {
        // The buffer is not touched, so after forcing 30 on an A0 element tag() gives 30 while
        // getDataBegin still points at A0.
        node.tagBytes = Bytes{*forcedTag};
    }
    pos = valueEnd;
    return node;
}

// Returns a separate node and leaves this one unchanged. The result shares the buffer and names
// the same parent, but it is not among that parent's children.
TLVNode TLVNode::reparseAs(std::uint8_t forcedTag) const {
    if (!buffer) {
        throw InternalException(SOURCE_LOCATION,
                                "TLVNode has been constructed, not parsed. Cannot reparse it");
    }
    std::size_t pos = dataBegin;
    return parseIn(buffer, pos, dataEnd, parentNode, forcedTag, depth());
}

// Like the other non-const accessors below, this lets callers change the decoded value. The buffer
// does not follow, so getDataBegin and reparseAs still work on the bytes as parsed.
bool& TLVNode::boolean() {
    return alternative<bool>(value, __LINE__);
}
const bool& TLVNode::boolean() const {
    return alternative<bool>(value, __LINE__);
}
TLVNode::Children& TLVNode::children() {
    return alternative<Children>(value, __LINE__);
}
const TLVNode::Children& TLVNode::children() const {
    return alternative<Children>(value, __LINE__);
}
Bytes& TLVNode::bytes() {
    return alternative<Bytes>(value, __LINE__);
}
const Bytes& TLVNode::bytes() const {
    return alternative<Bytes>(value, __LINE__);
}
TLVNode::Bits& TLVNode::bits() {
    return alternative<Bits>(value, __LINE__);
}
const TLVNode::Bits& TLVNode::bits() const {
    return alternative<Bits>(value, __LINE__);
}
std::string& TLVNode::text() {
    return alternative<std::string>(value, __LINE__);
}
const std::string& TLVNode::text() const {
    return alternative<std::string>(value, __LINE__);
}
Oid& TLVNode::oid() {
    return alternative<Oid>(value, __LINE__);
}
const Oid& TLVNode::oid() const {
    return alternative<Oid>(value, __LINE__);
}
std::tm& TLVNode::time() {
    return alternative<std::tm>(value, __LINE__);
}
const std::tm& TLVNode::time() const {
    return alternative<std::tm>(value, __LINE__);
}

// Walks upward and inserts at the front, so the root's tag comes first and this node's last: an
// integer in a sequence prints as Sequence/Int through tagPathToString.
std::vector<Bytes> TLVNode::tagPath() const {
    std::vector<Bytes> path;
    for (const TLVNode* node = this; node != nullptr; node = node->parentNode) {
        path.insert(path.begin(), node->tagBytes);
    }
    return path;
}

// Points at the first tag byte, so the range up to getDataEnd is the whole TLV, header included.
// The pointer is valid only while some node still shares the buffer.
const std::uint8_t* TLVNode::getDataBegin() const {
    if (!buffer) {
        throw InternalException(SOURCE_LOCATION, "TLVNode has been constructed, not parsed. getDataBegin is "
                                                 "not supported, use buildEncoding instead");
    }
    return buffer->data() + dataBegin;
}

const std::uint8_t* TLVNode::getDataEnd() const {
    if (!buffer) {
        throw InternalException(SOURCE_LOCATION, "TLVNode has been constructed, not parsed. getDataEnd is "
                                                 "not supported, use buildEncoding instead");
    }
    return buffer->data() + dataEnd;
}

Bytes TLVNode::buildEncoding() const {
    // The tag bytes must form exactly one tag: 30 01 is refused because readTlvTag stops after 30,
    // and an empty tag throws inside readTlvTag.
    if (readTlvTag(tagBytes).size() != tagBytes.size()) {
        throw InternalException(SOURCE_LOCATION, "Invalid tag");
    }
    const auto* valueBytes = std::get_if<Bytes>(&value);
    if (valueBytes == nullptr) {
        throw InternalException(SOURCE_LOCATION, "Support for other data types is missing");
    }
    Bytes encoding = tagBytes;
    const Bytes length = encodeTlvLength(valueBytes->size());
    encoding.insert(encoding.end(), length.begin(), length.end());
    encoding.insert(encoding.end(), valueBytes->begin(), valueBytes->end());
    return encoding;
}

// The tag picks the branch and the branch opens the matching accessor. A node whose value does not
// fit its tag therefore throws partway, with some output already written.
void TLVNode::dump(std::ostream& out, int depth) const {
    indent(out, depth);
    out << tagName(tagBytes);
    if (isConstructedTag(tagBytes)) {
        out << ": {" << std::endl;
        for (const auto& child : children()) {
            child.dump(out, depth + 1);
        }
        indent(out, depth);
        out << "}";
    } else if (tagBytes.size() == 1 && tagBytes[0] == 0x05) {
        // NULL: the name alone.
    } else if (tagBytes.size() == 1 && tagBytes[0] == 0x01) {
        out << ": " << (boolean() ? 1 : 0);
    } else if (tagBytes.size() == 1 && (tagBytes[0] == 0x02 || tagBytes[0] == 0x04 || tagBytes[0] == 0x0A)) {
        out << ": " << bytesToHex(bytes());
    } else if (tagBytes.size() == 1 && tagBytes[0] == 0x03) {
        out << ": ";
        for (const bool bit : bits()) {
            out << (bit ? '1' : '0');
        }
    } else if (tagBytes.size() == 1 && tagBytes[0] == 0x06) {
        out << ": " << oid().toString();
    } else if (tagBytes.size() == 1 && (tagBytes[0] == 0x0C || tagBytes[0] == 0x13)) {
        out << ": " << text();
    } else if (tagBytes.size() == 1 && (tagBytes[0] == 0x17 || tagBytes[0] == 0x18)) {
        out << ": " << dateToString(time());
    } else {
        // Prints the whole encoding with tag and length, taken from the buffer, so a node that was
        // not parsed throws here.
        out << ": " << bytesToHex(std::span<const std::uint8_t>(getDataBegin(), getDataEnd()));
    }
    out << std::endl;
}
