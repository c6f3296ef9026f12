/*
 * Decodes a certificate's public key: first the algorithm identifier, then the key bits, which are
 * packed back into bytes. The algorithm decides what follows: EC bytes are stored as they are,
 * while those of another accepted algorithm are parsed as a TLV of their own holding modulus and
 * exponent. Failures leave as exceptions, by which time out.algorithm may already be set.
 */
#include "parsing/subjectpublickeyinfo.h"

void parseSubjectPublicKeyInfo(const TLVNode& node, SubjectPublicKeyInfo& out) {
    logDebug("Parse SubjectPublicKeyInfo");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    readNext(pos, end, out.algorithm, parseAlgorithmIdentifier);
    std::vector<bool> bits;
    readNext(pos, end, bits, [](const TLVNode& n, std::vector<bool>& b) { b = expectBitString(n); });
    expectNoMoreElements(pos, end);

    logDebug("Decoding public key bits");
    if (bits.size() % 8 != 0) {
        throw InternalException(asn1::at(asn1::linePublicKeyBits), "Public key size is not whole bytes");
    }
    // Bits come most significant first: bit 10 lands in byte 1 under mask 0x80 >> 2, which is
    // 0x20.
    Bytes keyBytes(bits.size() / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) {
            keyBytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
    }

    if (keyAlgorithmFromOid(out.algorithm.algorithm) == PublicKeyAlgorithm::EC) {
        out.publicKey = std::move(keyBytes);
        return;
    }
    try {
        const std::uint8_t* cursor = keyBytes.data();
        const std::uint8_t* keyEnd = keyBytes.data() + keyBytes.size();
        // parse moves cursor past the one TLV it read, so a cursor short of keyEnd means trailing
        // bytes.
        const TLVNode keyNode = TLVNode::parse(cursor, keyEnd);
        if (cursor != keyEnd) {
            throw InternalException(asn1::at(asn1::linePublicKeyTrailing),
                                    "Public key contains unexpected additional bytes");
        }
        logDebug("Decoded");
        // Filled locally, so out.publicKey is replaced only after the whole key has parsed.
        SubjectPublicKey key;
        parseSubjectPublicKey(keyNode, key);
        out.publicKey = std::move(key);
        logDebug("Parsed SubjectPublicKeyInfo");
    } catch (const InternalException&) {
        logMessage<LogLevel::DEBUG>("Couldn't parse public key: {}", bytesToHex(keyBytes));
        throw;
    }
}

void parseSubjectPublicKey(const TLVNode& node, SubjectPublicKey& out) {
    logDebug("Parse SubjectPublicKey");
    const auto& children = expectSequence(node);
    auto pos = children.begin();
    const auto end = children.end();
    const auto integer = [](const TLVNode& n, Bytes& b) { b = expectInteger(n); };
    readNext(pos, end, out.modulus, integer);
    readNext(pos, end, out.publicExponent, integer);
    expectNoMoreElements(pos, end);
    logDebug("Parsed SubjectPublicKey");
}
