#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helpers/Oid.h"
#include "parsing/tlvhelpers.h"

// Reading ASN.1 records from parsed TLV trees. A read position is a pair of iterators over the
// children of a constructed node; each reader moves it one child forward when it succeeds.

using ChildIterator = TLVNode::Children::const_iterator;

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

// Throws unless the node's tag is exactly the expected one.
void expectTag(const TLVNode& node, const Bytes& tag);
const TLVNode::Children& expectSequence(const TLVNode& node);
const Oid& expectOid(const TLVNode& node);
const Bytes& expectOctetString(const TLVNode& node);

void readNextOid(ChildIterator& pos, ChildIterator end, Oid& out);
void readNextOctetString(ChildIterator& pos, ChildIterator end, Bytes& out);
void readNextAlgorithmIdentifier(ChildIterator& pos, ChildIterator end, AlgorithmIdentifier& out);
void readOptionalParameters(ChildIterator& pos, ChildIterator end, std::optional<Bytes>& out);

// Throws when a child is left after the last field of a record.
void expectNoMoreElements(ChildIterator pos, ChildIterator end);

void parseAlgorithmIdentifier(const TLVNode& node, AlgorithmIdentifier& out);
void parseDigestInfo(const TLVNode& node, DigestInfo& out);
