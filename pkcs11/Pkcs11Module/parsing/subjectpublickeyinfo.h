#pragma once

#include <variant>

#include "parsing/asn1parsing.h"

// The public key of a certificate (X.509 SubjectPublicKeyInfo): RSA keys decoded into modulus and
// exponent, EC keys kept as the encoded point.

// An RSA public key; both INTEGERs as their content bytes (a leading 00 is kept).
struct SubjectPublicKey {
    Bytes modulus;
    Bytes publicExponent;
};

struct SubjectPublicKeyInfo {
    AlgorithmIdentifier algorithm;
    // Alternative 0: an RSA key; alternative 1: an EC key's point bytes as the BIT STRING holds them.
    std::variant<SubjectPublicKey, Bytes> publicKey;
};

void parseSubjectPublicKeyInfo(const TLVNode& node, SubjectPublicKeyInfo& out);
void parseSubjectPublicKey(const TLVNode& node, SubjectPublicKey& out);
