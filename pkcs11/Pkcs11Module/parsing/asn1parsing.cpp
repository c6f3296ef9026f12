/*
 * Checks the tags of parsed TLV nodes and copies their values into AlgorithmIdentifier and
 * DigestInfo records. A parse function requires a SEQUENCE, then walks its children with one
 * cursor that the read helpers share and advance. parseDigestInfo reaches parseAlgorithmIdentifier
 * through such a helper, so a failure in the nested record ends the outer parse too. Fields filled
 * before a throw stay filled, so a caller must not use a record whose parse threw.
 */
#include "parsing/asn1parsing.h"

#include <fmt/format.h>

#include "internalexception.h"
#include "logging.h"

namespace {

const TLVNode& nextChild(ChildIterator& pos, ChildIterator end) {
    // This test has to precede the dereference, because the end iterator refers to no node.
    if (pos == end) {
        throw InternalException(SOURCE_LOCATION, "Nodes exhausted");
    }
    return *pos;
}

} // namespace

void expectTag(const TLVNode& node, const Bytes& tag) {
    if (node.tag() != tag) {
        throw InternalException(SOURCE_LOCATION,
                                fmt::format("Got {}, expected {}", tagName(node.tag()), tagName(tag)));
    }
}

const TLVNode::Children& expectSequence(const TLVNode& node) {
    expectTag(node, {0x30});
    return node.children();
}

const Oid& expectOid(const TLVNode& node) {
    expectTag(node, {0x06});
    return node.oid();
}

const Bytes& expectOctetString(const TLVNode& node) {
    expectTag(node, {0x04});
    return node.bytes();
}

void readNextOid(ChildIterator& pos, ChildIterator end, Oid& out) {
    // The cursor moves only after the copy has succeeded, so a wrong tag leaves it on the
    // offending element.
    out = expectOid(nextChild(pos, end));
    ++pos;
}

void readNextOctetString(ChildIterator& pos, ChildIterator end, Bytes& out) {
    out = expectOctetString(nextChild(pos, end));
    ++pos;
}

void readNextAlgorithmIdentifier(ChildIterator& pos, ChildIterator end, AlgorithmIdentifier& out) {
    parseAlgorithmIdentifier(nextChild(pos, end), out);
    ++pos;
}

// Takes whatever element comes next without a tag check, since the type of the parameters depends
// on the algorithm. A NULL is kept as the two bytes 05 00, while a SEQUENCE holding only the OID
// gives an empty optional.
void readOptionalParameters(ChildIterator& pos, ChildIterator end, std::optional<Bytes>& out) {
    if (pos == end) {
        out.reset();
        return;
    }
    out = Bytes(pos->getDataBegin(), pos->getDataEnd());
    ++pos;
}

void expectNoMoreElements(ChildIterator pos, ChildIterator end) {
    if (pos != end) {
        throw InternalException(SOURCE_LOCATION, fmt::format("Unexpected additional element: {}",
                                                             tagPathToString(pos->tagPath())));
    }
}

void parseAlgorithmIdentifier(const TLVNode& node, AlgorithmIdentifier& out) {
    logDebug("Parse AlgorithmIdentifier");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    readNextOid(pos, children.end(), out.algorithm);
    readOptionalParameters(pos, children.end(), out.parameters);
    // At most two children are accepted: the OID and one parameters element.
    expectNoMoreElements(pos, children.end());
    logDebug("Parsed AlgorithmIdentifier");
}

void parseDigestInfo(const TLVNode& node, DigestInfo& out) {
    logDebug("Parse DigestInfo");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    readNextAlgorithmIdentifier(pos, children.end(), out.digestAlgorithm);
    readNextOctetString(pos, children.end(), out.digest);
    expectNoMoreElements(pos, children.end());
    logDebug("Parsed DigestInfo");
}
