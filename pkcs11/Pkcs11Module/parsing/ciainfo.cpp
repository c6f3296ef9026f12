/*
 * Reads the card's token information, including its list of supported algorithms. parseCIAInfo
 * walks the fields in order and passes the algorithm list to parseAlgorithmInfos, which calls
 * parseAlgorithmInfo for its entries. A missing required field ends the parse with an exception,
 * but a list that cannot be read is only logged and left empty.
 */
#include "parsing/ciainfo.h"

namespace {

// These adapt accessors that return a value to the read(node, field) form that readNext and
// readOptional call.
const auto utf8String = [](const TLVNode& node, std::string& out) { out = expectUtf8String(node); };
const auto bitString = [](const TLVNode& node, std::vector<bool>& out) { out = expectBitString(node); };
const auto oid = [](const TLVNode& node, Oid& out) { out = expectOid(node); };

} // namespace

void parseCIAInfo(const TLVNode& node, CIAInfo& out) {
    logDebug("Parse CIAInfo");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readNext(pos, end, out.version, readInteger);
    readOptional(pos, end, out.serialNumber, 0x04, readOctetString);
    readNext(pos, end, out.manufacturerID, utf8String);
    // The label is a UTF8String (0C) under context tag 80, so it is reparsed before its text is
    // taken.
    readNext(pos, end, out.label, [](const TLVNode& n, std::string& label) {
        readImplicit(n, 0x80, 0x0C, label, [](const TLVNode& r) { return r.text(); });
    });
    readNext(pos, end, out.cardflags, bitString);
    // Both skipped fields have tag 30 and are told apart by position alone. A single SEQUENCE
    // counts as seInfo; extraSeInfo then fails on the next element and leaves it in place.
    readOptionalNested(pos, end, out.seInfo);
    readOptionalNested(pos, end, out.extraSeInfo);
    readOptionalNested(pos, end, out.supportedAlgorithms, parseAlgorithmInfos);
    // No end check: the fields after the algorithm list are not kept.
    logDebug("Parsed CIAInfo");
}

void parseAlgorithmInfos(const TLVNode& node, std::vector<asn1::iso7816::AlgorithmInfo>& out) {
    logDebug("Parse AlgorithmInfos");
    expectTag(node, {0xA2});
    const auto& children = node.children();
    auto pos = children.begin();
    readSequenceOf(pos, children.end(), out, parseAlgorithmInfo);
    // readSequenceOf stops silently at a bad entry, and this check turns that into an error. If
    // the second of three entries fails, one was stored, the cursor is on the second, and the
    // throw makes parseCIAInfo drop the whole list.
    expectNoMoreElements(pos, children.end());
    logMessage<LogLevel::DEBUG>("Parsed AlgorithmInfos: {}", static_cast<std::uint64_t>(out.size()));
}

void parseAlgorithmInfo(const TLVNode& node, asn1::iso7816::AlgorithmInfo& out) {
    logDebug("Parse AlgorithmInfo");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readNext(pos, end, out.reference, readInteger);
    readNext(pos, end, out.algorithm, readInteger);
    readNext(pos, end, out.parameters, readRawElement);
    readNext(pos, end, out.supportedOperations, parseSupportedAlgorithms);
    // The tags 06 and 02 separate the two optional fields, so an entry with only algRef is read
    // correctly.
    readOptional(pos, end, out.objId, 0x06, oid);
    readOptional(pos, end, out.algRef, 0x02, readInteger);
    expectNoMoreElements(pos, end);
    logDebug("Parsed AlgorithmInfo");
}

void parseSupportedAlgorithms(const TLVNode& node, SupportedAlgorithms& out) {
    // A content byte of 44 sets bits 1 and 5, computeSignature and decipher.
    const auto flags = readFlagBits(node, "SupportedAlgorithms", 8);
    out.computeChecksum = flags[0];
    out.computeSignature = flags[1];
    out.verifyChecksum = flags[2];
    out.verifySignature = flags[3];
    out.encipher = flags[4];
    out.decipher = flags[5];
    out.hash = flags[6];
    out.generateKey = flags[7];
}
