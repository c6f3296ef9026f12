#pragma once

#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/Oid.h"
#include "core/internalexception.h"
#include "core/logging.h"
#include "parsing/tlvhelpers.h"

// Reading typed ASN.1 records from parsed TLV trees.
//
// A record is a plain struct that owns its values; its parse function takes the record's node and
// fills a record that the caller created empty. The read position is a cursor over the children of
// the record's node; each reader moves it one child forward only when that child was read, so an
// optional field that is absent leaves the element for the next field.
//
// The exceptions of these readers name this file and fixed line numbers: callers and logs match
// on the text, which must not move when the code does.

using ChildIterator = TLVNode::Children::const_iterator;

namespace asn1 {

inline constexpr int lineGotExpected = 52;
inline constexpr int lineEitherTag = 63;
inline constexpr int lineNodesExhausted = 196;
inline constexpr int lineOptionalNodesExhausted = 297;
inline constexpr int lineExpectedTag = 425;
inline constexpr int lineValiditySize = 453;
inline constexpr int linePublicKeyBits = 525;
inline constexpr int linePublicKeyTrailing = 544;
inline constexpr int lineExtensionsSize = 593;
inline constexpr int lineCriticalExtension = 643;
inline constexpr int lineUnexpectedTag = 910;
inline constexpr int lineAdditionalElement = 1029;

inline SourceLocation at(int line) {
    return SourceLocation("asn1parsing", line);
}

// Present in the encoding (with the one-byte tag Tag); nothing of it is kept.
template <std::uint8_t Tag>
struct SkippedElement {
    static constexpr std::uint8_t tag = Tag;
};

} // namespace asn1

// X.509 AlgorithmIdentifier. The parameters are the whole encoding of the element after the OID.
struct AlgorithmIdentifier {
    Oid algorithm;
    std::optional<Bytes> parameters;
};

// PKCS #1 DigestInfo.
struct DigestInfo {
    AlgorithmIdentifier digestAlgorithm;
    Bytes digest;
};

// ---- element accessors: a tag check, then the node's value ----

// Throws unless the node's tag is exactly the expected one.
void expectTag(const TLVNode& node, const Bytes& tag);
// Accepts the first tag, else requires the second.
void expectEitherTag(const TLVNode& node, const Bytes& first, const Bytes& second);
const TLVNode::Children& expectSequence(const TLVNode& node);
bool expectBoolean(const TLVNode& node);
const Bytes& expectInteger(const TLVNode& node);
const TLVNode::Bits& expectBitString(const TLVNode& node);
const Bytes& expectOctetString(const TLVNode& node);
const Oid& expectOid(const TLVNode& node);
const Bytes& expectEnumerated(const TLVNode& node);
const std::string& expectUtf8String(const TLVNode& node);
const std::tm& expectGeneralizedTime(const TLVNode& node);

// The element's whole encoding (tag, length and value), whatever its tag.
void readRawElement(const TLVNode& node, Bytes& out);

// Field readers for readNext and readOptional.
inline void readInteger(const TLVNode& node, Bytes& out) {
    out = expectInteger(node);
}
inline void readOctetString(const TLVNode& node, Bytes& out) {
    out = expectOctetString(node);
}

// Requires the one-byte tag of a skipped element.
void expectSkipped(const TLVNode& node, std::uint8_t tag);

// ---- cursor readers ----

// The element under the cursor; "Nodes exhausted" at the end of the list.
const TLVNode& nextChild(ChildIterator pos, ChildIterator end);

// Throws when a child is left after the last field of a record.
void expectNoMoreElements(ChildIterator pos, ChildIterator end);

// A required element read by `read(node, field)`.
template <typename T, typename Read>
void readNext(ChildIterator& pos, ChildIterator end, T& field, Read&& read) {
    read(nextChild(pos, end), field);
    ++pos;
}

template <std::uint8_t Tag>
void readNext(ChildIterator& pos, ChildIterator end, asn1::SkippedElement<Tag>&) {
    expectSkipped(nextChild(pos, end), Tag);
    ++pos;
}

// An optional primitive whose tag is fixed by the field; `tag` names it in the log line.
template <typename T, typename Read>
void readOptional(ChildIterator& pos, ChildIterator end, std::optional<T>& field, std::uint8_t tag,
                  Read&& read) {
    try {
        if (pos == end) {
            throw InternalException(asn1::at(asn1::lineOptionalNodesExhausted), "Nodes exhausted");
        }
        T value{};
        read(*pos, value);
        field = std::move(value);
        ++pos;
    } catch (const std::exception& e) {
        logMessage<LogLevel::DEBUG>("Could not parse optional node {} due to: {}", tagName(Bytes{tag}),
                                    e.what());
        field.reset();
    }
}

// An optional nested record (or list record) read by `parse(node, record)`. A record that fails
// part-way is dropped whole.
template <typename T, typename Parse>
void readOptionalNested(ChildIterator& pos, ChildIterator end, std::optional<T>& field, Parse&& parse) {
    field.emplace();
    try {
        readNext(pos, end, *field, parse);
    } catch (const std::exception& e) {
        logMessage<LogLevel::DEBUG>("Could not parse optional node due to: {}", e.what());
        field.reset();
    }
}

template <std::uint8_t Tag>
void readOptionalNested(ChildIterator& pos, ChildIterator end,
                        std::optional<asn1::SkippedElement<Tag>>& field) {
    field.emplace();
    try {
        readNext(pos, end, *field);
    } catch (const std::exception& e) {
        logMessage<LogLevel::DEBUG>("Could not parse optional node due to: {}", e.what());
        field.reset();
    }
}

// The elements of a list record, each parsed as R, until the list ends or an element fails; the
// failing element stays under the cursor for the list record's end check.
template <typename R, typename Parse>
void readSequenceOf(ChildIterator& pos, ChildIterator end, std::vector<R>& list, Parse&& parse) {
    list.clear();
    try {
        for (;;) {
            R element{};
            parse(nextChild(pos, end), element);
            ++pos;
            list.push_back(std::move(element));
        }
    } catch (const std::exception&) {
        // The end of the list, or an element that the end check reports.
    }
}

// A primitive of universal tag `universal` carried under the implicit context tag `context`.
template <typename T, typename Access>
void readImplicit(const TLVNode& node, std::uint8_t context, std::uint8_t universal, T& out,
                  Access&& access) {
    expectTag(node, Bytes{context});
    logMessage<LogLevel::DEBUG>("Reparsing {} as {}", static_cast<unsigned>(context),
                                static_cast<unsigned>(universal));
    const TLVNode reparsed = node.reparseAs(universal);
    out = access(reparsed);
}

// n flags from a BIT STRING: flag i is bit i, false beyond the string's length.
std::vector<bool> readFlagBits(const TLVNode& node, const char* name, std::size_t n);

// ---- records of the card-access helpers ----

void readNextOid(ChildIterator& pos, ChildIterator end, Oid& out);
void readNextOctetString(ChildIterator& pos, ChildIterator end, Bytes& out);
void readNextAlgorithmIdentifier(ChildIterator& pos, ChildIterator end, AlgorithmIdentifier& out);
void readOptionalParameters(ChildIterator& pos, ChildIterator end, std::optional<Bytes>& out);

void parseAlgorithmIdentifier(const TLVNode& node, AlgorithmIdentifier& out);
void parseDigestInfo(const TLVNode& node, DigestInfo& out);
