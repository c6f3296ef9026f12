#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Oid.h"
#include "parsing/asn1parsing.h"

// The token information of the card's PKCS #15 application (EF.TokenInfo).

// The operations an algorithm entry supports, by bit of its supportedOperations BIT STRING.
struct SupportedAlgorithms {
    bool computeChecksum = false;
    bool computeSignature = false;
    bool verifyChecksum = false;
    bool verifySignature = false;
    bool encipher = false;
    bool decipher = false;
    bool hash = false;
    bool generateKey = false;
};

namespace asn1::iso7816 {

// One supported algorithm. INTEGERs are kept as their content bytes; algorithm is the PKCS #11
// mechanism type, big-endian.
struct AlgorithmInfo {
    Bytes reference;
    Bytes algorithm;
    Bytes parameters; // the parameters element's whole encoding (a NULL is 05 00)
    SupportedAlgorithms supportedOperations;
    std::optional<Oid> objId;
    std::optional<Bytes> algRef;
};

} // namespace asn1::iso7816

struct CIAInfo {
    Bytes version;
    std::optional<Bytes> serialNumber;
    std::string manufacturerID; // required here
    std::string label;          // required here
    std::vector<bool> cardflags;
    std::optional<asn1::SkippedElement<0x30>> seInfo;
    std::optional<asn1::SkippedElement<0x30>> extraSeInfo;
    std::optional<std::vector<asn1::iso7816::AlgorithmInfo>> supportedAlgorithms;
};

void parseCIAInfo(const TLVNode& node, CIAInfo& out);
void parseAlgorithmInfos(const TLVNode& node, std::vector<asn1::iso7816::AlgorithmInfo>& out);
void parseAlgorithmInfo(const TLVNode& node, asn1::iso7816::AlgorithmInfo& out);
void parseSupportedAlgorithms(const TLVNode& node, SupportedAlgorithms& out);
