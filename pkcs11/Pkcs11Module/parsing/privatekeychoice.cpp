/*
 * Turns TLV nodes of private-key directory entries into typed records. parsePrivateKeyChoice picks
 * the RSA or EC record by the entry's tag and hands parseCIO the matching attribute parsers, which
 * call the smaller ones for flags, paths and times. Each sequence parser moves one iterator
 * through the children, so its reads must stay in the order of the encoding. The accessors at the
 * top give callers the shared attributes whichever alternative is held.
 */
#include "parsing/privatekeychoice.h"

#include <fmt/format.h>

namespace {

// Both alternatives keep these members under the same names and types, so one generic visitor
// serves them. A Record other than CommonKeyAttributes takes the else branch, so it must be
// CommonObjectAttributes. The reference points into choice and is valid no longer than the
// alternative it holds.
template <typename Record>
const Record& alternativeOf(const PrivateKeyChoice& choice) {
    return std::visit(
        [](const auto& key) -> const Record& {
            if constexpr (std::is_same_v<Record, CommonKeyAttributes>) {
                return key.classAttributes;
            } else {
                return key.commonObjectAttributes;
            }
        },
        choice);
}

} // namespace

const KeyUsageFlags& keyUsageOf(const PrivateKeyChoice& choice) {
    return commonKeyAttributesOf(choice).usage;
}

const CommonKeyAttributes& commonKeyAttributesOf(const PrivateKeyChoice& choice) {
    return alternativeOf<CommonKeyAttributes>(choice);
}

const CommonObjectAttributes& commonObjectAttributesOf(const PrivateKeyChoice& choice) {
    return alternativeOf<CommonObjectAttributes>(choice);
}

void parsePrivateKeyChoice(const TLVNode& node, PrivateKeyChoice& out) {
    logDebug("Parse PrivateKeyChoice");
    const Bytes& tag = node.tag();
    if (tag.size() != 1) {
        throw InternalException(asn1::at(asn1::lineUnexpectedTag), "Unexpected tag");
    }
    if (tag[0] == 0x30) {
        PrivateRsaKeyRecord key;
        parseCIO(node, key, parseCommonKeyAttributes, parsePrivateRSAKeyAttributes);
        out = std::move(key);
    } else if (tag[0] == 0xA0) {
        expectTag(node, {0xA0});
        logDebug(fmt::format("Reparsing {} as {}", 0xA0, 0x30));
        // The EC entry differs from a plain sequence in its outer tag. Reparsing puts 30 there, so
        // parseCIO can start with expectSequence for both key types.
        const TLVNode reparsed = node.reparseAs(0x30);
        PrivateEcKeyRecord key;
        parseCIO(reparsed, key, parseCommonKeyAttributes, parsePrivateECKeyAttributes);
        out = std::move(key);
    } else {
        // Another key type: refused, so that no entry without a key identifier and reference
        // reaches the key list.
        throw InternalException(asn1::at(asn1::lineUnexpectedTag), "Unexpected tag");
    }
    logDebug("Parsed PrivateKeyChoice");
}

void parseCommonObjectAttributes(const TLVNode& node, CommonObjectAttributes& out) {
    logDebug("Parse CommonObjectAttributes");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readOptional(pos, end, out.label, 0x0C,
                 [](const TLVNode& n, std::string& s) { s = expectUtf8String(n); });
    readOptionalNested(pos, end, out.flags, parseCommonObjectFlags);
    readOptional(pos, end, out.authId, 0x04, readOctetString);
    readOptional(pos, end, out.userConsent, 0x02, readInteger);
    // accessControlRules and later elements are not read.
    logDebug("Parsed CommonObjectAttributes");
}

void parseCommonObjectFlags(const TLVNode& node, CommonObjectFlags& out) {
    const auto flags = readFlagBits(node, "CommonObjectFlags", 3);
    out.isPrivate = flags[0];
    out.modifiable = flags[1];
    out.internal = flags[2];
}

void parseCommonKeyAttributes(const TLVNode& node, CommonKeyAttributes& out) {
    logDebug("Parse CommonKeyAttributes");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readNext(pos, end, out.id, readOctetString);
    readNext(pos, end, out.usage, parseKeyUsageFlags);
    // out.native is a plain bool, so the optional tells an absent element from an explicit false:
    // absent gives true.
    std::optional<bool> native;
    readOptional(pos, end, native, 0x01, [](const TLVNode& n, bool& b) { b = expectBoolean(n); });
    out.native = native.value_or(true);
    readOptionalNested(pos, end, out.accessFlags, parseKeyAccessFlags);
    readNext(pos, end, out.keyReference, readInteger);
    // Both dates are read with tag 18 and told apart by position alone, so a single time is taken
    // as startDate.
    readOptionalTime(pos, end, out.startDate);
    readOptionalTime(pos, end, out.endDate);
    readOptionalNested(pos, end, out.trailingSequence);
    expectNoMoreElements(pos, end);
    logDebug("Parsed CommonKeyAttributes");
}

void parseKeyUsageFlags(const TLVNode& node, KeyUsageFlags& out) {
    // Bit 0 is the most significant bit of the first data byte: BIT STRING content 05 20 holds the
    // bits 0, 0, 1, and the set bit 2 means sign. The count passed must cover the highest index
    // read below.
    const auto flags = readFlagBits(node, "KeyUsageFlags", 10);
    out.encrypt = flags[0];
    out.decrypt = flags[1];
    out.sign = flags[2];
    out.signRecover = flags[3];
    out.wrap = flags[4];
    out.unwrap = flags[5];
    out.verify = flags[6];
    out.verifyRecover = flags[7];
    out.derive = flags[8];
    out.nonRepudiation = flags[9];
}

void parseKeyAccessFlags(const TLVNode& node, KeyAccessFlags& out) {
    const auto flags = readFlagBits(node, "KeyAccessFlags", 5);
    out.sensitive = flags[0];
    out.alwaysSensitive = flags[2];
    out.extractable = flags[1];
    out.neverExtractable = flags[3];
    out.local = flags[4];
}

void parsePrivateRSAKeyAttributes(const TLVNode& node, PrivateRSAKeyAttributes& out) {
    logDebug("Parse PrivateRSAKeyAttributes");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    readNext(pos, children.end(), out.value, parsePath);
    readNext(pos, children.end(), out.modulusLength, readInteger);
    // keyInfo and later elements are not read.
    logDebug("Parsed PrivateRSAKeyAttributes");
}

void parsePrivateECKeyAttributes(const TLVNode& node, PrivateECKeyAttributes& out) {
    logDebug("Parse PrivateECKeyAttributes");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    readNext(pos, children.end(), out.value, parsePath);
    logDebug("Parsed PrivateECKeyAttributes");
}

// The sequence must hold the octet string and nothing else, unlike the key attributes above, whose
// later elements are ignored.
void parsePath(const TLVNode& node, Path& out) {
    logDebug("Parse Path");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    readNext(pos, children.end(), out.path, readOctetString);
    expectNoMoreElements(pos, children.end());
    logDebug("Parsed Path");
}

void readOptionalTime(ChildIterator& pos, ChildIterator end, std::optional<std::tm>& out) {
    readOptional(pos, end, out, 0x18, [](const TLVNode& n, std::tm& t) { t = expectGeneralizedTime(n); });
}
