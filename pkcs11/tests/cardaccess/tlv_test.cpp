/*
 * Checks the TLV code against small hand-written byte strings, where each expected value can be
 * worked out from the bytes. Most tests parse through parseAll and then look at the resulting
 * tree, its typed values, its dump or its re-encoding. Failures go through messageOf, which
 * reduces an exception to its message so that exact texts can be compared. Two tables drive the
 * value and the error tests, and a new case there needs just a new row. The last test covers the
 * separate flat parser, which returns child values by tag instead of a tree.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/internalexception.h"
#include "parsing/tlvhelpers.h"

namespace tlv_test {

// The end position is dropped, so bytes after the first element go unnoticed; a test that cares
// about them must call parse itself. The tree stays valid after a temporary argument is gone
// because it owns its bytes.
TLVNode parseAll(const Bytes& bytes) {
    const std::uint8_t* pos = bytes.data();
    return TLVNode::parse(pos, bytes.data() + bytes.size());
}

// Returns the text after the first "; ", which cuts off the location that precedes the message, or
// the whole text if there is no separator. When f returns normally the result is "no exception",
// which then fails the comparison. Exceptions of other types pass through to gtest.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const InternalException& e) {
        const std::string text = e.what();
        const auto separator = text.find("; ");
        return separator == std::string::npos ? text : text.substr(separator + 2);
    }
    return "no exception";
}

TEST(Tlv, ParsesSequenceWithChildren) {
    // The SEQUENCE declares 6 value bytes, so the element is 2 + 6 = 8 bytes long and the final EE
    // lies outside it.
    const Bytes der{0x30, 0x06, 0x02, 0x01, 0x05, 0x04, 0x01, 0xFF, 0xEE};
    const std::uint8_t* pos = der.data();
    const TLVNode root = TLVNode::parse(pos, der.data() + der.size());
    EXPECT_EQ(pos, der.data() + 8);
    ASSERT_EQ(root.children().size(), 2u);
    EXPECT_EQ(root.children()[0].bytes(), Bytes{0x05});
    EXPECT_EQ(root.children()[1].bytes(), Bytes{0xFF});
    // A path runs from the root down to and including the node itself, with each tag as its own
    // byte vector.
    EXPECT_EQ(root.children()[0].tagPath(), (std::vector<Bytes>{{0x30}, {0x02}}));
    EXPECT_EQ(root.children()[1].tagPath(), (std::vector<Bytes>{{0x30}, {0x04}}));
    EXPECT_EQ(root.children()[1].parent(), &root);
    EXPECT_EQ(Bytes(root.getDataBegin(), root.getDataEnd()), Bytes(der.begin(), der.begin() + 8));
}

// Nodes hold pointers to their parent and into shared bytes, so moving or copying a tree must
// leave those links pointing at the new tree.
TEST(Tlv, TreeOwnsItsBytesAndSurvivesMoves) {
    auto der = std::make_unique<Bytes>(Bytes{0x30, 0x05, 0x30, 0x03, 0x02, 0x01, 0x07});
    TLVNode root = parseAll(*der);
    // Zeroing first means that a tree still reading the caller's buffer would show wrong values,
    // not stale ones that happen to look right.
    der->assign(der->size(), 0x00); // the caller's buffer changes ...
    der.reset();                    // ... and goes away
    std::vector<TLVNode> moved;
    moved.push_back(std::move(root));
    moved.reserve(16); // reallocation moves the root again
    // Copied after the moves, so the loop checks both the moved tree and a copy of it. The parent
    // checks would catch a copy whose children still point at the tree it was taken from.
    const TLVNode copy = moved[0];
    // The cast gives both list entries the same type, const TLVNode*, which the braced list needs.
    for (const TLVNode* tree : {static_cast<const TLVNode*>(&moved[0]), &copy}) {
        const TLVNode& inner = tree->children()[0];
        const TLVNode& leaf = inner.children()[0];
        EXPECT_EQ(inner.parent(), tree);
        EXPECT_EQ(leaf.parent(), &inner);
        EXPECT_EQ(leaf.tagPath(), (std::vector<Bytes>{{0x30}, {0x30}, {0x02}}));
        EXPECT_EQ(Bytes(leaf.getDataBegin(), leaf.getDataEnd()), (Bytes{0x02, 0x01, 0x07}));
        std::ostringstream out;
        leaf.dump(out, 0);
        EXPECT_EQ(out.str(), "Int: 07\n");
    }
}

struct ValueCase {
    // Becomes the last part of the gtest test name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    Bytes der;
    // Number of the variant alternative the value must land in: 0 for no decoded value, 1 boolean,
    // 3 raw bytes, 4 bits, 5 text, 6 OID, 7 time.
    std::size_t index;
    std::function<void(const TLVNode&)> check;
};

class TlvValues : public testing::TestWithParam<ValueCase> {};

TEST_P(TlvValues, DecodesValue) {
    const TLVNode node = parseAll(GetParam().der);
    EXPECT_EQ(node.valueIndex(), GetParam().index);
    GetParam().check(node);
}

// BoolTrue uses 05 to show that a nonzero byte other than FF counts as true. The first value byte
// of a bit string is the number of unused bits: in OneBit it is 7, which leaves the top bit of 80.
// In NoBits it is 0 with no data after it, which is a valid empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, TlvValues,
    testing::Values(
        ValueCase{"BoolTrue", {0x01, 0x01, 0x05}, 1, [](const TLVNode& n) { EXPECT_TRUE(n.boolean()); }},
        ValueCase{"BoolFalse", {0x01, 0x01, 0x00}, 1, [](const TLVNode& n) { EXPECT_FALSE(n.boolean()); }},
        ValueCase{
            "Enumerated", {0x0A, 0x01, 0x03}, 3, [](const TLVNode& n) { EXPECT_EQ(n.bytes(), Bytes{3}); }},
        ValueCase{"OneBit",
                  {0x03, 0x02, 0x07, 0x80},
                  4,
                  [](const TLVNode& n) { EXPECT_EQ(n.bits(), std::vector<bool>{true}); }},
        ValueCase{"NoBits", {0x03, 0x01, 0x00}, 4, [](const TLVNode& n) { EXPECT_TRUE(n.bits().empty()); }},
        ValueCase{"TwelveBits",
                  {0x03, 0x03, 0x04, 0xA5, 0xF0},
                  4,
                  [](const TLVNode& n) {
                      // Two data bytes give 16 bits, minus the 4 unused ones: A5 is 10100101 and
                      // the upper half of F0 is 1111.
                      EXPECT_EQ(n.bits(), (std::vector<bool>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1}));
                  }},
        ValueCase{
            "Utf8", {0x0C, 0x03, 'a', '{', 'b'}, 5, [](const TLVNode& n) { EXPECT_EQ(n.text(), "a{b"); }},
        ValueCase{
            "Printable", {0x13, 0x02, 'F', 'I'}, 5, [](const TLVNode& n) { EXPECT_EQ(n.text(), "FI"); }},
        ValueCase{"Oid",
                  {0x06, 0x03, 0x55, 0x1D, 0x0F},
                  6,
                  [](const TLVNode& n) { EXPECT_EQ(n.oid().toString(), "2.5.29.15"); }},
        ValueCase{"UtcTime",
                  {0x17, 0x0D, '9', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'},
                  7,
                  [](const TLVNode& n) {
                      // The two-digit year 99 is read as 2099, not 1999, and the month is 12
                      // because months count from 1.
                      EXPECT_EQ(n.time().tm_year, 2099);
                      EXPECT_EQ(n.time().tm_mon, 12);
                      EXPECT_EQ(n.time().tm_mday, 31);
                      EXPECT_EQ(n.time().tm_hour, 23);
                      EXPECT_EQ(n.time().tm_min, 59);
                      EXPECT_EQ(n.time().tm_sec, 59);
                  }},
        ValueCase{"GeneralizedTime",
                  {0x18, 0x0F, '2', '0', '3', '1', '0', '3', '0', '7', '1', '0', '2', '0', '3', '0', 'Z'},
                  7,
                  [](const TLVNode& n) {
                      EXPECT_EQ(n.time().tm_year, 2031);
                      EXPECT_EQ(n.time().tm_mon, 3);
                      EXPECT_EQ(n.time().tm_mday, 7);
                  }},
        ValueCase{"Null", {0x05, 0x00}, 0, [](const TLVNode&) {}},
        ValueCase{"MultiByteTag",
                  {0x5F, 0x24, 0x01, 0x31},
                  0,
                  [](const TLVNode& n) {
                      // The low five bits of 5F are all set, which means that the tag continues;
                      // 24 has its top bit clear and ends it. The next byte, 01, is the length.
                      EXPECT_EQ(n.tag(), (Bytes{0x5F, 0x24}));
                  }},
        ValueCase{"LongLength",
                  [] {
                      // 82 announces two length bytes, and 01 2C is 256 + 44 = 300. The resize
                      // adds that many value bytes after the 4-byte header.
                      Bytes der{0x04, 0x82, 0x01, 0x2C};
                      der.resize(4 + 300, 0xAB);
                      return der;
                  }(),
                  3, [](const TLVNode& n) { EXPECT_EQ(n.bytes().size(), 300u); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    Bytes der;
    // Compared exactly with what messageOf returns, so it excludes the location.
    std::string message;
};

class TlvErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(TlvErrors, RefusesMalformedInput) {
    EXPECT_EQ(messageOf([&] { parseAll(GetParam().der); }), GetParam().message);
}

// ChildPastParent has the missing byte 05 in the buffer, but the SEQUENCE ends before it: a child
// is bounded by its parent, not by the input. LengthFieldTooWide encodes a length of 1 with its
// value byte present and is refused for using three length bytes. In UnterminatedTag and BadOid
// the last byte has its top bit set, which promises another byte. MalformedBits claims 3 unused
// bits with no data byte to take them from.
INSTANTIATE_TEST_SUITE_P(
    Table, TlvErrors,
    testing::Values(
        ErrorCase{"Empty", {}, "Insufficient data to read tag"},
        ErrorCase{"TruncatedValue", {0x30, 0x03, 0x02, 0x01}, "Insufficient data to parse TLV"},
        ErrorCase{"ChildPastParent", {0x30, 0x02, 0x02, 0x01, 0x05}, "Insufficient data to parse TLV"},
        ErrorCase{"Indefinite", {0x30, 0x80, 0x00, 0x00}, "Unexpected TLV tag length field"},
        ErrorCase{
            "LengthFieldTooWide", {0x04, 0x83, 0x00, 0x00, 0x01, 0x00}, "Unexpected TLV tag length field"},
        ErrorCase{"UnterminatedTag", {0x1F, 0x81}, "Insufficient data to read tag"},
        ErrorCase{"NoLength", {0x04}, "Insufficient data to read TLV length"},
        ErrorCase{"CutLengthField", {0x04, 0x82, 0x01}, "Insufficient data to read TLV length"},
        ErrorCase{"EmptyBoolean", {0x01, 0x00}, "No boolean to read"},
        ErrorCase{"NoBits", {0x03, 0x00}, "No bits to read"},
        ErrorCase{"MalformedBits", {0x03, 0x01, 0x03}, "Malformed bit string"},
        ErrorCase{"TooManyUnused", {0x03, 0x02, 0x08, 0x00}, "More than 8 bits to discard"},
        ErrorCase{"ShortTime", {0x17, 0x03, '9', '9', '1'}, "Not enough data to parse"},
        ErrorCase{"BadTimeDigit",
                  {0x17, 0x0C, '9', '9', '1', 'x', '3', '1', '2', '3', '5', '9', '5', '9'},
                  "Invalid character to parse"},
        ErrorCase{"BadOid", {0x06, 0x01, 0x88}, "Incomplete OID component"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tlv, NestingDepthIsCapped) {
    // levels nested SEQUENCEs, the innermost empty.
    const auto nested = [](int levels) {
        Bytes built{0x30, 0x00};
        for (int i = 1; i < levels; ++i) {
            // One length byte is enough below 128. The content grows by 2 bytes per level, so this
            // helper builds correct input for up to 64 levels; a larger maxDepth would need the
            // long form used below.
            Bytes outer{0x30, static_cast<std::uint8_t>(built.size())};
            outer.insert(outer.end(), built.begin(), built.end());
            built = outer;
        }
        return built;
    };
    // The root counts as depth 0, so maxDepth + 1 levels still fit and one more is refused.
    EXPECT_NO_THROW(parseAll(nested(TLVNode::maxDepth + 1)));
    EXPECT_EQ(messageOf([&] { parseAll(nested(TLVNode::maxDepth + 2)); }), "TLV nesting too deep");
    // A long chain of nested elements (the 16-bit length allows thousands) does not exhaust the stack.
    Bytes deep{0x30, 0x00};
    // Each round adds a 4-byte header, so growing from 2 bytes past 4000 takes 1000 rounds.
    while (deep.size() < 4000) {
        Bytes outer{0x30, 0x82, static_cast<std::uint8_t>(deep.size() >> 8),
                    static_cast<std::uint8_t>(deep.size())};
        outer.insert(outer.end(), deep.begin(), deep.end());
        deep.swap(outer);
    }
    EXPECT_EQ(messageOf([&] { parseAll(deep); }), "TLV nesting too deep");
}

TEST(Tlv, AccessOfWrongAlternativeThrows) {
    const TLVNode node = parseAll({0x02, 0x01, 0x05});
    // An INTEGER is kept as raw bytes, so asking for children or an OID picks an alternative that
    // isn't there. The variant's own error arrives as an InternalException.
    EXPECT_EQ(messageOf([&] { node.children(); }), "bad variant access");
    EXPECT_EQ(messageOf([&] { node.oid(); }), "bad variant access");
    // messageOf would cut off the location, so the full text is examined here.
    try {
        node.text();
    } catch (const InternalException& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Internal exception at tlvhelpers:")) << e.what();
    }
}

TEST(Tlv, ReparseAsUniversalTag) {
    const Bytes der{0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x07};
    const TLVNode root = parseAll(der);
    const TLVNode& context = root.children()[0];
    // Reads the value bytes as if the element had the given tag, which is how an implicitly tagged
    // field gets its real type: the content of A0 becomes the children of a SEQUENCE.
    const TLVNode sequence = context.reparseAs(0x30);
    EXPECT_EQ(sequence.tag(), Bytes{0x30});
    ASSERT_EQ(sequence.children().size(), 1u);
    EXPECT_EQ(sequence.children()[0].bytes(), Bytes{0x07});
    // Only the tag and the decoded value change. The data range still covers the original
    // encoding, starting with A0, and the parent is still the original root.
    EXPECT_EQ(*sequence.getDataBegin(), 0xA0);
    EXPECT_EQ(sequence.parent(), &root);

    // The parsed node is a temporary that is gone before the check, so the result must not depend
    // on it.
    const TLVNode implicitInt = parseAll({0x80, 0x01, 0x2A}).reparseAs(0x02);
    EXPECT_EQ(implicitInt.bytes(), Bytes{0x2A});
}

TEST(Tlv, BuildEncoding) {
    Bytes value(300, 0x11);
    // 300 is 0x012C, which needs the 82 form with two length bytes.
    Bytes expected{0x80, 0x82, 0x01, 0x2C};
    expected.insert(expected.end(), value.begin(), value.end());
    EXPECT_EQ(TLVNode({0x80}, value).buildEncoding(), expected);
    EXPECT_EQ(TLVNode({0x90}, {0x01, 0x02}).buildEncoding(), (Bytes{0x90, 0x02, 0x01, 0x02}));
    EXPECT_EQ(TLVNode({0x5F, 0x24}, {}).buildEncoding(), (Bytes{0x5F, 0x24, 0x00}));
    // 70000 exceeds 65535, the largest length that two bytes can hold.
    EXPECT_EQ(messageOf([] { TLVNode({0x80}, Bytes(70000)).buildEncoding(); }),
              "Construction of larger tag length not implemented");
    // 02 is complete as a one-byte tag, so the extra 01 makes the tag invalid. In the next check
    // 1F promises further tag bytes that don't follow.
    EXPECT_EQ(messageOf([] { TLVNode({0x02, 0x01}, {}).buildEncoding(); }), "Invalid tag");
    EXPECT_EQ(messageOf([] { TLVNode({0x1F}, {}).buildEncoding(); }), "Insufficient data to read tag");
    EXPECT_EQ(messageOf([] {
                  parseAll({0x01, 0x01, 0x01}).buildEncoding();
              }),
              "Support for other data types is missing");
    // A node built from a tag and a value has no source bytes to point into, so both range
    // accessors throw.
    EXPECT_EQ(
        messageOf([] { TLVNode({0x80}, {}).getDataBegin(); }),
        "TLVNode has been constructed, not parsed. getDataBegin is not supported, use buildEncoding instead");
    EXPECT_EQ(
        messageOf([] { TLVNode({0x80}, {}).getDataEnd(); }),
        "TLVNode has been constructed, not parsed. getDataEnd is not supported, use buildEncoding instead");
    // These are the borders between the forms: 7F is the last one-byte length, 80 needs the 81
    // prefix, and FFFF is the last length that fits the 82 form.
    EXPECT_EQ(encodeTlvLength(0x7F), Bytes{0x7F});
    EXPECT_EQ(encodeTlvLength(0x80), (Bytes{0x81, 0x80}));
    EXPECT_EQ(encodeTlvLength(0xFFFF), (Bytes{0x82, 0xFF, 0xFF}));
}

TEST(Tlv, Dump) {
    const auto dumpOf = [](const Bytes& der) {
        std::ostringstream out;
        parseAll(der).dump(out, 0);
        return out.str();
    };
    EXPECT_EQ(dumpOf({0x30, 0x03, 0x01, 0x01, 0xFF}), "Sequence: {\n  Bool: 1\n}\n");
    // The bit string has 6 unused bits in 40, which is 01000000, so the first two bits, 01,
    // remain.
    EXPECT_EQ(dumpOf({0x30, 0x0E, 0x05, 0x00, 0x03, 0x02, 0x06, 0x40, 0x06, 0x03, 0x55, 0x1D, 0x0F, 0x80,
                      0x01, 0x09}),
              "Sequence: {\n  Null\n  BitString: 01\n  Oid: 2.5.29.15\n  UNKNOWN TAG 80: 800109\n}\n");
    EXPECT_EQ(dumpOf({0x17, 0x0D, '3', '1', '0', '3', '0', '7', '1', '2', '0', '0', '0', '0', 'Z'}),
              "UTCTime: 2031-3-7\n");
    EXPECT_EQ(dumpOf({0xA1, 0x03, 0x0C, 0x01, 'x'}), "UNKNOWN TAG a1: {\n  UTF8: x\n}\n");
}

TEST(Tlv, NamesAndHex) {
    EXPECT_EQ(tagName({0x31}), "UNKNOWN TAG 31");
    EXPECT_EQ(tagName({0x9F, 0x38}), "UNKNOWN TAG 9f38");
    EXPECT_EQ(tagName({0x18}), "GeneralizedTime");
    EXPECT_EQ(tagPathToString({{0x30}, {0xA0}, {0x06}}), "Sequence/UNKNOWN TAG a0/Oid");
    EXPECT_EQ(tagPathToString({}), "");
    // byteToHex doesn't pad to two digits but bytesToHex does, so joining byteToHex results would
    // be ambiguous.
    EXPECT_EQ(byteToHex(0x0A), "a");
    EXPECT_EQ(byteToHex(0xAB), "ab");
    EXPECT_EQ(bytesToHex(Bytes{0x0A}), "0a");
    EXPECT_EQ(bytesToHex(Bytes{0x05, 0xAB}), "05ab");
    // Each half byte is written as a decimal number: 05 gives 0 and 5, AB gives 10 and 11.
    EXPECT_EQ(bytesToDigitText(Bytes{0x05, 0xAB}), "051011");
    // Bit 0x20 of the first tag byte marks a constructed element; A0 has it and 80 doesn't.
    EXPECT_TRUE(isConstructedTag({0xA0}));
    EXPECT_FALSE(isConstructedTag({0x80}));
}

TEST(FlatTlv, ReadsChildrenByFirstTagByte) {
    const Bytes fcp{0x62, 0x08, 0x80, 0x02, 0x00, 0x10, 0x82, 0x02, 0x01, 0x21};
    const FlatTlv flat = parseFlatTlv(fcp);
    EXPECT_EQ(flat.tag, 0x62);
    EXPECT_EQ(flat.children.size(), 2u);
    EXPECT_EQ(flat.children.at(0x80), (Bytes{0x00, 0x10}));
    EXPECT_EQ(flat.children.at(0x82), (Bytes{0x01, 0x21}));

    // A primitive outer element has no children, so its value is filed under its own tag and
    // callers can look it up the same way.
    const FlatTlv primitive = parseFlatTlv(Bytes{0x80, 0x02, 0x01, 0xF4});
    EXPECT_EQ(primitive.children.at(0x80), (Bytes{0x01, 0xF4}));

    // The second argument is a byte offset, not a child number. The tag is at 2 and the length at
    // 3, so the value begins at 4.
    const FlatTlvItem item = flatTlvItemAt(fcp, 2);
    EXPECT_EQ(item.tag, 0x80);
    EXPECT_EQ(item.tagLength, 1u);
    EXPECT_EQ(item.valueBegin, 4u);
    EXPECT_EQ(item.valueLength, 2u);
    // An offset at the end gives std::out_of_range, whereas parseFlatTlv reports empty input as an
    // InternalException.
    EXPECT_THROW(flatTlvItemAt(fcp, fcp.size()), std::out_of_range);

    // A child value that runs past the end of the bytes is refused, not read.
    EXPECT_EQ(messageOf([] {
                  // The outer length of 4 is correct, but the child declares 9 value bytes where 2
                  // are left.
                  parseFlatTlv(Bytes{0x62, 0x04, 0x80, 0x09, 0x00, 0x10});
              }),
              "Insufficient data to parse TLV");
    EXPECT_EQ(messageOf([] { parseFlatTlv(Bytes{0x80, 0x05, 0x01}); }), "Insufficient data to parse TLV");
    EXPECT_EQ(messageOf([] {
                  // 82 asks for two length bytes and one remains.
                  parseFlatTlv(Bytes{0x62, 0x03, 0x80, 0x82, 0x00});
              }),
              "Insufficient data to read TLV length");
    EXPECT_EQ(messageOf([] { parseFlatTlv(Bytes{}); }), "Insufficient data to read tag");
}

} // namespace tlv_test
