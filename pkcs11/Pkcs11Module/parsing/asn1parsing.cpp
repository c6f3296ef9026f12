#include "parsing/asn1parsing.h"

void expectTag(const TLVNode& node, const Bytes& tag) {
    if (node.tag() != tag) {
        throw InternalException(asn1::at(asn1::lineGotExpected),
                                fmt::format("Got {}, expected {}", tagName(node.tag()), tagName(tag)));
    }
}

void expectEitherTag(const TLVNode& node, const Bytes& first, const Bytes& second) {
    if (node.tag() == first) {
        return;
    }
    try {
        expectTag(node, second);
    } catch (const InternalException& e) {
        throw InternalException(asn1::at(asn1::lineEitherTag),
                                fmt::format("{} or {}", e.what(), tagName(first)));
    }
}

const TLVNode::Children& expectSequence(const TLVNode& node) {
    expectTag(node, {0x30});
    return node.children();
}

bool expectBoolean(const TLVNode& node) {
    expectTag(node, {0x01});
    return node.boolean();
}

const Bytes& expectInteger(const TLVNode& node) {
    expectTag(node, {0x02});
    return node.bytes();
}

const TLVNode::Bits& expectBitString(const TLVNode& node) {
    expectTag(node, {0x03});
    return node.bits();
}

const Bytes& expectOctetString(const TLVNode& node) {
    expectTag(node, {0x04});
    return node.bytes();
}

const Oid& expectOid(const TLVNode& node) {
    expectTag(node, {0x06});
    return node.oid();
}

const Bytes& expectEnumerated(const TLVNode& node) {
    expectTag(node, {0x0A});
    return node.bytes();
}

const std::string& expectUtf8String(const TLVNode& node) {
    expectTag(node, {0x0C});
    return node.text();
}

const std::tm& expectGeneralizedTime(const TLVNode& node) {
    expectTag(node, {0x18});
    return node.time();
}

void readRawElement(const TLVNode& node, Bytes& out) {
    out.assign(node.getDataBegin(), node.getDataEnd());
}

void expectSkipped(const TLVNode& node, std::uint8_t tag) {
    if (node.tag().size() != 1 || node.tag()[0] != tag) {
        throw InternalException(asn1::at(asn1::lineExpectedTag),
                                formatMessage("Expected tag {}", tagName(Bytes{tag})));
    }
}

const TLVNode& nextChild(ChildIterator pos, ChildIterator end) {
    if (pos == end) {
        throw InternalException(asn1::at(asn1::lineNodesExhausted), "Nodes exhausted");
    }
    return *pos;
}

void expectNoMoreElements(ChildIterator pos, ChildIterator end) {
    if (pos != end) {
        throw InternalException(
            asn1::at(asn1::lineAdditionalElement),
            formatMessage("Unexpected additional element: {}", tagPathToString(pos->tagPath())));
    }
}

std::vector<bool> readFlagBits(const TLVNode& node, const char* name, std::size_t n) {
    logDebug(std::string("Parse ") + name);
    const auto& bits = expectBitString(node);
    std::vector<bool> flags(n, false);
    for (std::size_t i = 0; i < n && i < bits.size(); ++i) {
        flags[i] = bits[i];
    }
    logDebug(std::string("Parsed ") + name);
    return flags;
}

void readNextOid(ChildIterator& pos, ChildIterator end, Oid& out) {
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

void readOptionalParameters(ChildIterator& pos, ChildIterator end, std::optional<Bytes>& out) {
    if (pos == end) {
        out.reset();
        return;
    }
    out = Bytes(pos->getDataBegin(), pos->getDataEnd());
    ++pos;
}

void parseAlgorithmIdentifier(const TLVNode& node, AlgorithmIdentifier& out) {
    logDebug("Parse AlgorithmIdentifier");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    readNextOid(pos, children.end(), out.algorithm);
    readOptionalParameters(pos, children.end(), out.parameters);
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
