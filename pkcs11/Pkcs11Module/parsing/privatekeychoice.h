#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <variant>

#include "parsing/asn1parsing.h"

// Entries of the private-key directory (PrKDF), and the object shape and common attributes that
// the authentication objects share.

struct CommonObjectFlags {
    bool isPrivate = false;
    bool modifiable = false;
    bool internal = false;
};

struct CommonObjectAttributes {
    std::optional<std::string> label;
    std::optional<CommonObjectFlags> flags;
    std::optional<Bytes> authId; // the PIN that guards the object
    std::optional<Bytes> userConsent;
};

struct KeyUsageFlags {
    bool encrypt = false;
    bool decrypt = false;
    bool sign = false;
    bool signRecover = false;
    bool wrap = false;
    bool unwrap = false;
    bool verify = false;
    bool verifyRecover = false;
    bool derive = false;
    bool nonRepudiation = false; // such a key belongs to the signature slot
};

// Field order is not bit order: alwaysSensitive is bit 2, extractable bit 1.
struct KeyAccessFlags {
    bool sensitive = false;
    bool alwaysSensitive = false;
    bool extractable = false;
    bool neverExtractable = false;
    bool local = false;
};

struct CommonKeyAttributes {
    Bytes id; // links the key to its certificate
    KeyUsageFlags usage;
    bool native = true;
    std::optional<KeyAccessFlags> accessFlags;
    // The card's reference of the key: what MSE SET names when the key signs or deciphers.
    Bytes keyReference;
    std::optional<std::tm> startDate;
    std::optional<std::tm> endDate;
    std::optional<asn1::SkippedElement<0x30>> trailingSequence;
};

struct Path {
    Bytes path;
};

struct PrivateRSAKeyAttributes {
    Path value; // where the key lies on the card
    Bytes modulusLength;
};

struct PrivateECKeyAttributes {
    Path value;
};

// One directory entry: common object attributes, class attributes, the [0] subclass attributes
// (only their presence is kept) and the [1] type attributes.
template <typename ClassAttributes, typename TypeAttributes, std::uint8_t SubClassTag>
struct CIO {
    CommonObjectAttributes commonObjectAttributes;
    ClassAttributes classAttributes;
    std::optional<asn1::SkippedElement<SubClassTag>> subClassAttributes;
    TypeAttributes typeAttributes;
};

using PrivateRsaKeyRecord = CIO<CommonKeyAttributes, PrivateRSAKeyAttributes, 0x30>;
using PrivateEcKeyRecord = CIO<CommonKeyAttributes, PrivateECKeyAttributes, 0x30>;

// Alternative 0 for an RSA key (entry tag 30), 1 for an EC key (entry tag A0).
using PrivateKeyChoice = std::variant<PrivateRsaKeyRecord, PrivateEcKeyRecord>;

// The key's usage flags, whichever alternative the entry holds.
const KeyUsageFlags& keyUsageOf(const PrivateKeyChoice& choice);
const CommonKeyAttributes& commonKeyAttributesOf(const PrivateKeyChoice& choice);
const CommonObjectAttributes& commonObjectAttributesOf(const PrivateKeyChoice& choice);

// Throws for an entry of any other key type; out keeps what it held when the parse fails.
void parsePrivateKeyChoice(const TLVNode& node, PrivateKeyChoice& out);

void parseCommonObjectAttributes(const TLVNode& node, CommonObjectAttributes& out);
void parseCommonObjectFlags(const TLVNode& node, CommonObjectFlags& out);
void parseCommonKeyAttributes(const TLVNode& node, CommonKeyAttributes& out);
void parseKeyUsageFlags(const TLVNode& node, KeyUsageFlags& out);
void parseKeyAccessFlags(const TLVNode& node, KeyAccessFlags& out);
void parsePrivateRSAKeyAttributes(const TLVNode& node, PrivateRSAKeyAttributes& out);
void parsePrivateECKeyAttributes(const TLVNode& node, PrivateECKeyAttributes& out);
void parsePath(const TLVNode& node, Path& out);
// An optional GeneralizedTime field.
void readOptionalTime(ChildIterator& pos, ChildIterator end, std::optional<std::tm>& out);

// The object shape of a directory entry, with the parsers of its class and type attributes.
template <typename C, typename T, std::uint8_t SubClassTag, typename ParseClass, typename ParseType>
void parseCIO(const TLVNode& node, CIO<C, T, SubClassTag>& out, ParseClass&& parseClass,
              ParseType&& parseType) {
    logDebug("Parse CIO");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readNext(pos, end, out.commonObjectAttributes, parseCommonObjectAttributes);
    readNext(pos, end, out.classAttributes, parseClass);

    // [0] subClassAttributes: absent unless the tag is A0; when present, its content must be the
    // one expected element, and a malformed one fails the entry.
    out.subClassAttributes.reset();
    if (pos != end) {
        bool present = true;
        try {
            expectTag(*pos, {0xA0});
        } catch (const InternalException&) {
            present = false;
        }
        if (present) {
            const auto& inner = pos->children();
            ++pos;
            out.subClassAttributes.emplace();
            auto innerPos = inner.begin();
            readNext(innerPos, inner.end(), *out.subClassAttributes);
            expectNoMoreElements(innerPos, inner.end());
        }
    }

    // [1] typeAttributes, required, holding exactly the type attributes record.
    readNext(pos, end, out.typeAttributes, [&parseType](const TLVNode& wrapper, T& typeAttributes) {
        expectTag(wrapper, {0xA1});
        const auto& inner = wrapper.children();
        auto innerPos = inner.begin();
        readNext(innerPos, inner.end(), typeAttributes, parseType);
        expectNoMoreElements(innerPos, inner.end());
    });
    expectNoMoreElements(pos, end);
    logDebug("Parsed CIO");
}
