#pragma once

#include <ctime>
#include <optional>
#include <vector>

#include "parsing/asn1parsing.h"
#include "parsing/subjectpublickeyinfo.h"

// An X.509 certificate as the module reads it: names and the public-key information stay as their
// encodings; of the extensions only key usage, the two key identifiers and the presence of basic
// constraints are read. The signature is neither checked nor interpreted.

struct Version {
    Bytes version; // the INTEGER's content bytes: 0, 1, 2 for v1 to v3
};

struct Validity {
    std::tm notBefore{};
    std::tm notAfter{};
};

struct KeyUsage {
    bool digitalSignature = false;
    bool nonRepudiation = false;
    bool keyEncipherment = false;
    bool dataEncipherment = false;
    bool keyAgreement = false;
    bool keyCertSign = false;
    bool cRLSign = false;
    bool encipherOnly = false;
    bool decipherOnly = false;
};

struct AuthorityKeyIdentifier {
    std::optional<Bytes> keyIdentifier;
};

struct Extensions {
    std::optional<KeyUsage> keyUsage;
    std::optional<Bytes> subjectKeyIdentifier;
    std::optional<AuthorityKeyIdentifier> authorityKeyIdentifier;
};

// One entry of the extension list while it is read.
struct Extension {
    Oid extnID;
    std::optional<bool> critical;
    Bytes extnValue;
};

struct TbsCertificate {
    std::optional<Version> version; // empty without a [0] element
    Bytes serialNumber;             // content bytes as encoded
    AlgorithmIdentifier signature;
    Bytes issuer;  // whole encoding
    Bytes subject; // whole encoding
    Bytes subjectPublicKeyInfoDer;
    Validity validity;
    SubjectPublicKeyInfo subjectPublicKeyInfo;
    std::optional<Extensions> extensions;
    Bytes certificateDer; // the whole certificate
};

struct Certificate {
    TbsCertificate tbsCertificate;
    AlgorithmIdentifier signatureAlgorithm;
    std::vector<bool> signatureValue;
};

void parseCertificate(const TLVNode& node, Certificate& out);
void parseTbsCertificate(const TLVNode& node, TbsCertificate& out);
void parseVersion(const TLVNode& node, Version& out);
void parseValidity(const TLVNode& node, Validity& out);
void parseExtensions(const TLVNode& node, Extensions& out);
void parseKeyUsage(const TLVNode& node, KeyUsage& out);
void parseAuthorityKeyIdentifier(const TLVNode& node, AuthorityKeyIdentifier& out);
