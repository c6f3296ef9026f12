// The record framework through the records that use it, and the tag-path search.
#include <gtest/gtest.h>

#include "hexbuild.h"
#include "parsing/asn1parsing.h"
#include "parsing/tlvsearch.h"

using namespace testdata;

namespace framework_test {

// An empty path takes no step, so the start node need not have children. The result is a pointer
// to the caller's own node, not a copy, and is valid only as long as that tree lives.
TEST(TlvSearch, EmptyPathGivesTheStartNodeEvenWhenPrimitive) {
    const TLVNode node = parseRoot(hex("04 01 AA"));
    const auto found = findTlvNodes(node, {});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, &node);
}

TEST(TlvSearch, Paths) {
    // EF.DIR: 61 { 4F aid, 73 { 06 oid } }, and a template with two 30 children.
    const TLVNode dir = parseRoot(hex("61 0B 4F 02 A0 00 73 05 06 03 2A 03 04"));
    // Each step gives the bytes of a tag and a zero-based occurrence among the children with that
    // tag. The path begins below the start node, so the outer 61 is not named.
    const TlvPathElement oidPath[] = {{{0x73}, 0}, {{0x06}, 0}};
    const auto oid = findTlvNodes(dir, oidPath);
    ASSERT_TRUE(oid);
    EXPECT_EQ((*oid)->oid().toString(), "1.2.3.4");

    // The first step finds 73, but it has no children, so the search misses at the second step. A
    // miss gives an empty result and does not throw.
    const TLVNode noOid = parseRoot(hex("61 06 4F 02 A0 00 73 00"));
    EXPECT_FALSE(findTlvNodes(noOid, oidPath));

    const TLVNode twice = parseRoot(hex("A0 0A 30 02 05 00 30 04 04 02 01 02"));
    // The first 30 holds only a Null. The search does not go back to try the second 30, even
    // though that one has the wanted 04.
    const TlvPathElement first[] = {{{0x30}, 0}, {{0x04}, 0}};
    const TlvPathElement second[] = {{{0x30}, 1}, {{0x04}, 0}};
    const TlvPathElement third[] = {{{0x30}, 2}};
    EXPECT_FALSE(findTlvNodes(twice, first)); // only the named occurrence is searched
    const auto inSecond = findTlvNodes(twice, second);
    ASSERT_TRUE(inSecond);
    EXPECT_EQ((*inSecond)->bytes(), hex("01 02"));
    EXPECT_FALSE(findTlvNodes(twice, third));

    // Tags compare as whole byte strings.
    const TLVNode multi = parseRoot(hex("A0 06 9F 02 00 9F 01 00"));
    // Occurrence 0 is the second child here: 9F 02 is a different tag and does not count, although
    // it shares its first byte.
    const TlvPathElement wanted[] = {{{0x9F, 0x01}, 0}};
    const TlvPathElement shortTag[] = {{{0x9F}, 0}};
    const auto hit = findTlvNodes(multi, wanted);
    ASSERT_TRUE(hit);
    EXPECT_EQ((*hit)->tag(), hex("9F 01"));
    EXPECT_FALSE(findTlvNodes(multi, shortTag));
}

TEST(TlvSearch, MissWritesNothingToStandardOutput) {
    const TLVNode node = parseRoot(hex("A0 02 30 00"));
    const TlvPathElement path[] = {{{0x30}, 1}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(findTlvNodes(node, path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// An empty container is a miss, but stepping into a primitive node is an error. Callers that start
// from a node of unknown form have to expect the exception.
TEST(TlvSearch, PrimitiveStepThrows) {
    const TLVNode node = parseRoot(hex("04 01 AA"));
    const TlvPathElement path[] = {{{0x30}, 0}};
    EXPECT_THROW(findTlvNodes(node, path), InternalException);
}

// The comparison is on text and does not normalise: a trailing dot, a leading zero or one more
// digit all make it fail. A missing OID matches neither text tried here.
TEST(OidText, ComparesTheExactText) {
    const Oid oid = Oid::fromNumbers({1, 2, 246, 517, 4, 1, 4});
    EXPECT_TRUE(oidTextEquals(oid, "1.2.246.517.4.1.4"));
    EXPECT_FALSE(oidTextEquals(oid, "1.2.246.517.4.1.4."));
    EXPECT_FALSE(oidTextEquals(oid, "01.2.246.517.4.1.4"));
    EXPECT_FALSE(oidTextEquals(oid, "1.2.246.517.4.1.40"));
    EXPECT_FALSE(oidTextEquals(std::nullopt, ""));
    EXPECT_FALSE(oidTextEquals(std::nullopt, "1.2.246.517.4.1.4"));
}

// A record of its own, built from the framework's readers, for the cases no real record shows.
struct Probe {
    std::optional<Bytes> octets;
    std::string text;
    // An optional around the vector keeps a list that is absent apart from one that is present and
    // empty.
    std::optional<std::vector<DigestInfo>> list;
    std::optional<asn1::SkippedElement<0x30>> skipped;
};

// One cursor runs through the children and the readers move it past what they accept, so the calls
// must stand in the order of the fields. Only the text is required. An optional that does not
// match leaves both its target empty and the cursor where it was.
void parseProbe(const TLVNode& node, Probe& out) {
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readOptional(pos, end, out.octets, 0x04, [](const TLVNode& n, Bytes& b) { b = expectOctetString(n); });
    readNext(pos, end, out.text, [](const TLVNode& n, std::string& s) { s = expectUtf8String(n); });
    readOptionalNested(pos, end, out.list, [](const TLVNode& n, std::vector<DigestInfo>& list) {
        // Throwing on a wrong tag is how this reader declines: readOptionalNested takes the
        // failure as "not present".
        expectTag(n, {0xA1});
        auto p = n.children().begin();
        readSequenceOf(p, n.children().end(), list, parseDigestInfo);
        // readSequenceOf stops at the first element it cannot read and does not throw. Without
        // this check a list with a bad entry would be accepted, cut short at that entry.
        expectNoMoreElements(p, n.children().end());
    });
    readOptionalNested(pos, end, out.skipped);
    // Makes leftovers an error. It is also the only place where an optional element that was
    // present but malformed becomes visible.
    expectNoMoreElements(pos, end);
}

// An algorithm Sequence with OID 2A (1.2), followed by the digest 01 02.
const Bytes digestInfo = hex("30 09 30 03 06 01 2A 04 02 01 02");

TEST(RecordFramework, OptionalsStayEmptyAndLeaveTheElement) {
    Probe probe;
    parseProbe(parseRoot(tlv("30", {hex("0C 02 41 42")})), probe);
    EXPECT_FALSE(probe.octets);
    EXPECT_EQ(probe.text, "AB");
    EXPECT_FALSE(probe.list);
    EXPECT_FALSE(probe.skipped);
}

TEST(RecordFramework, ListRecords) {
    Probe probe;
    parseProbe(parseRoot(tlv("30", {hex("0C 00"), tlv("A1", {digestInfo, digestInfo}), hex("30 00")})),
               probe);
    ASSERT_TRUE(probe.list);
    EXPECT_EQ(probe.list->size(), 2u);
    EXPECT_TRUE(probe.skipped);

    // A1 00 is a list without entries and must give an empty vector, not an empty optional.
    Probe empty;
    parseProbe(parseRoot(tlv("30", {hex("0C 00"), hex("A1 00")})), empty);
    ASSERT_TRUE(empty.list);
    EXPECT_TRUE(empty.list->empty());

    // One malformed element makes the whole list fail; inside an optional it is dropped whole,
    // and the element is left for the record's end check.
    const Bytes bad = hex("30 02 05 00");
    const std::string error = errorOf([&] {
        Probe p;
        parseProbe(parseRoot(tlv("30", {hex("0C 00"), tlv("A1", {digestInfo, digestInfo, bad, digestInfo})})),
                   p);
    });
    EXPECT_EQ(
        error,
        "Internal exception at asn1parsing:1029; Unexpected additional element: Sequence/UNKNOWN TAG a1");
}

// The same bad list read without an optional around it. The path in the error now reaches the
// failing entry, a1/Sequence, whereas inside an optional only the list as a whole is named.
TEST(RecordFramework, ListEndCheckNamesTheFailingElement) {
    const TLVNode list = parseRoot(tlv("A1", {digestInfo, digestInfo, hex("30 02 05 00"), digestInfo}));
    std::vector<DigestInfo> out;
    const std::string error = errorOf([&] {
        auto pos = list.children().begin();
        readSequenceOf(pos, list.children().end(), out, parseDigestInfo);
        expectNoMoreElements(pos, list.children().end());
    });
    EXPECT_EQ(
        error,
        "Internal exception at asn1parsing:1029; Unexpected additional element: UNKNOWN TAG a1/Sequence");
    // The two entries ahead of the bad one remain in the output after the failure, and the good
    // one behind it was not read.
    EXPECT_EQ(out.size(), 2u);
}

TEST(RecordFramework, FixedTextsAndLines) {
    const TLVNode node = parseRoot(hex("30 02 05 00"));
    auto pos = node.children().begin();
    const auto end = node.children().end();
    std::string s;
    EXPECT_EQ(errorOf([&] {
                  readNext(pos, end, s, [](const TLVNode& n, std::string& t) { t = expectUtf8String(n); });
              }),
              "Internal exception at asn1parsing:52; Got Null, expected UTF8");
    EXPECT_EQ(pos, node.children().begin()); // a failed read does not move the cursor
    asn1::SkippedElement<0x30> skipped;
    EXPECT_EQ(errorOf([&] { readNext(pos, end, skipped); }),
              "Internal exception at asn1parsing:425; Expected tag Sequence");
    // The failed reads left the cursor on the Null, so it is moved by hand. That was the only
    // child, and the next read must notice the end before it looks at an element.
    ++pos;
    EXPECT_EQ(errorOf([&] { readNext(pos, end, skipped); }),
              "Internal exception at asn1parsing:196; Nodes exhausted");

    // A two-byte tag whose first byte is the wanted one is still refused.
    const TLVNode high = parseRoot(hex("A0 03 9F 01 00"));
    auto highPos = high.children().begin();
    asn1::SkippedElement<0x9F> skippedHigh;
    EXPECT_EQ(errorOf([&] { readNext(highPos, high.children().end(), skippedHigh); }),
              "Internal exception at asn1parsing:425; Expected tag UNKNOWN TAG 9f");

    // The text of the inner failure is embedded in the outer one, so both positions, 63 and 52,
    // appear in the message.
    EXPECT_EQ(
        errorOf([&] { expectEitherTag(parseRoot(hex("13 00")), {0x17}, {0x18}); }),
        "Internal exception at asn1parsing:63; Internal exception at asn1parsing:52; Got PrintableString, "
        "expected GeneralizedTime or UTCTime");
}

TEST(RecordFramework, ImplicitPrimitive) {
    const TLVNode node = parseRoot(hex("80 02 41 42"));
    std::string s;
    // The first tag is the one in the data, 80, and the second the type that it stands for, UTF8
    // (0C). This is the form that the label of the token information has.
    readImplicit(node, 0x80, 0x0C, s, [](const TLVNode& r) { return r.text(); });
    EXPECT_EQ(s, "AB");
}

TEST(RecordFramework, FlagBits) {
    // Three bits 1 1 0: flags 0 and 1, the rest false; twelve bits: bits from n on are ignored.
    EXPECT_EQ(readFlagBits(parseRoot(hex("03 02 05 C0")), "F", 8),
              (std::vector<bool>{true, true, false, false, false, false, false, false}));
    // With 4 unused bits, 00 F0 gives 12 bits, and the ones that are set are bits 8 to 11, all
    // beyond the eight requested.
    EXPECT_EQ(readFlagBits(parseRoot(hex("03 03 04 00 F0")), "F", 8), std::vector<bool>(8, false));
    EXPECT_EQ(errorOf([] { readFlagBits(parseRoot(hex("04 00")), "F", 8); }),
              "Internal exception at asn1parsing:52; Got OctetString, expected BitString");
}

} // namespace framework_test
