/*
 * Builds certificates, key records and PIN records in memory, and turns attribute values into
 * plain byte vectors that tests can compare directly. The EC certificate starts as the RSA one and
 * has its key replaced, and the RSA certificates share one key pair, so their moduli are equal.
 * Key and PIN records carry the same auth id, 01. Reading goes through a typed attribute that the
 * object fills; readRv wraps read and turns a PkcsException into its return value, while other
 * exceptions pass through to the test.
 */
#pragma once

#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <botan/auto_rng.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/rsa.h>

#include "core/pkcsexception.h"
#include "parsing/authobjectrecord.h"
#include "parsing/privatekeychoice.h"
#include "pkcs11objects/applicationexpectedattribute.h"
#include "pkcs11objects/applicationprovidedattribute.h"
#include "pkcs11objects/cardobjectinputs.h"
#include "pkcs11objects/objects/object.h"

// Card records built in memory, and short forms for reading and comparing attributes.
namespace fixtures {

using ByteVector = std::vector<CK_BYTE>;

// The fields hold the calendar numbers as given, so 2025 and 1 stay 2025 and 1. This is not the
// usual std::tm convention of years since 1900 and months from 0, so such a value must not go to
// mktime or strftime.
inline std::tm date(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year;
    t.tm_mon = month;
    t.tm_mday = day;
    return t;
}

// Takes exactly eight characters and leaves out the terminating zero, so the argument must have at
// least eight.
inline ByteVector dateBytes(const char* digits) {
    return ByteVector(digits, digits + 8);
}

// The bytes keep the machine's own order and the width of CK_ULONG, which is how a numeric
// attribute lies in the application's buffer.
inline ByteVector ulongBytes(CK_ULONG value) {
    ByteVector bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// BigInt::encode gives the big-endian bytes without a sign octet. A 2048-bit modulus has its top
// bit set, so its 256 bytes become 257; the exponent 01 00 01 stays at three.
inline ByteVector bigIntBytes(const Botan::BigInt& n) {
    const auto encoded = Botan::BigInt::encode(n);
    ByteVector bytes(encoded.begin(), encoded.end());
    if (!bytes.empty() && (bytes[0] & 0x80) != 0) {
        bytes.insert(bytes.begin(), 0x00); // as the INTEGER's content octets
    }
    return bytes;
}

// A 2048-bit RSA key, made once per test program.
inline const Botan::RSA_PrivateKey& rsaKey() {
    static Botan::AutoSeeded_RNG rng;
    static const Botan::RSA_PrivateKey key(rng, 2048);
    return key;
}

// A key usage is present by default because a certificate object cannot be built without one.
// Callers get their own copy and may change any field before use.
inline Certificate rsaCertificate(KeyUsage usage = {.nonRepudiation = true}) {
    Certificate c;
    auto& tbs = c.tbsCertificate;
    tbs.serialNumber = {0x00, 0x9A, 0x01};
    tbs.issuer = {0x30, 0x03, 0x31, 0x01, 0x49};
    tbs.subject = {0x30, 0x03, 0x31, 0x01, 0x53};
    // Short fixed bytes, unrelated to the real key set below, so a test can tell a value that was
    // copied from one that was encoded anew.
    tbs.subjectPublicKeyInfoDer = {0x30, 0x01, 0x50};
    tbs.validity.notBefore = date(2025, 1, 2);
    tbs.validity.notAfter = date(2030, 11, 30);
    tbs.subjectPublicKeyInfo.algorithm.algorithm = Oid::fromNumbers({1, 2, 840, 113549, 1, 1, 1});
    tbs.subjectPublicKeyInfo.publicKey =
        SubjectPublicKey{bigIntBytes(rsaKey().get_n()), bigIntBytes(rsaKey().get_e())};
    tbs.extensions.emplace();
    tbs.extensions->keyUsage = usage;
    tbs.certificateDer = {0x30, 0x82, 0x01, 0x02, 0xCA, 0xFE};
    return c;
}

// An EC certificate on the named curve, with a fresh key's point.
inline Certificate ecCertificate(const std::string& curve, const std::vector<std::uint64_t>& curveArcs) {
    // A new key is made at each call, so two certificates on the same curve have different points.
    // Everything but the usage, the algorithm and the public key stays as in the RSA certificate,
    // including subjectPublicKeyInfoDer.
    static Botan::AutoSeeded_RNG rng;
    const Botan::EC_Group group(curve);
    const Botan::ECDSA_PrivateKey key(rng, group);
    Certificate c = rsaCertificate({.digitalSignature = true});
    auto& spki = c.tbsCertificate.subjectPublicKeyInfo;
    spki.algorithm.algorithm = Oid::fromNumbers({1, 2, 840, 10045, 2, 1});
    const auto encodedCurve = group.DER_encode(Botan::EC_Group_Encoding::EC_DOMPAR_ENC_OID);
    const Bytes parameters(encodedCurve.begin(), encodedCurve.end());
    // The curve named by its identifier, as the card's certificates carry it.
    const auto arcs = Botan::OID::from_string(curve).get_components();
    // The arcs serve only as a check that the caller's numbers and the curve name mean the same
    // curve; the encoded parameters come from the name. The vector is rebuilt so that both sides
    // have the same element type.
    if (std::vector<std::uint64_t>(arcs.begin(), arcs.end()) != curveArcs) {
        throw std::logic_error("curve arcs do not name " + curve);
    }
    spki.algorithm.parameters = parameters;
    // The uncompressed form is the octet 04 followed by both coordinates, 65 bytes on secp256r1
    // and 97 on secp384r1. It is stored bare, without an OCTET STRING header.
    const auto point = key.public_point().encode(Botan::PointGFp::UNCOMPRESSED);
    spki.publicKey = Bytes(point.begin(), point.end());
    return c;
}

inline CertificateRecord record(Certificate certificate, int source = CERTIFICATE_SOURCE_CERTIFICATES) {
    return CertificateRecord{std::move(certificate), source, {0x3F, 0x00, 0x43, 0x31}};
}

// The record type cannot be deduced from the arguments and has to be named by the caller. The
// access flags are filled in because a private key object is refused without them; tests that need
// other flags change them afterwards.
template <typename Record>
Record keyRecord(const Bytes& id, KeyUsageFlags usage) {
    Record r;
    r.commonObjectAttributes.label = "Key label";
    r.commonObjectAttributes.authId = Bytes{0x01};
    r.classAttributes.id = id;
    r.classAttributes.usage = usage;
    r.classAttributes.accessFlags = KeyAccessFlags{.sensitive = true,
                                                   .alwaysSensitive = true,
                                                   .extractable = false,
                                                   .neverExtractable = true,
                                                   .local = true};
    r.classAttributes.keyReference = {0x01};
    return r;
}

// Its auth id equals the one keyRecord gives, so a single PIN record serves all keys built here.
inline AuthObjectRecord pinRecord() {
    AuthObjectRecord r;
    r.classAttributes.authId = Bytes{0x01};
    r.typeAttributes.pwdReference = {0x11};
    return r;
}

// The attribute's value bytes as the application would receive them.
inline ByteVector read(const objects::Object& object, CK_ATTRIBUTE_TYPE type) {
    // The attribute is created empty for the requested type and filled by the object. Returning at
    // all means success: a refusal leaves as an exception, and an empty vector is a real, empty
    // value.
    auto attribute = makeExpectedAttribute(type);
    object.getAttribute(*attribute);
    return attribute->toBytes();
}

inline CK_RV readRv(const objects::Object& object, CK_ATTRIBUTE_TYPE type) {
    try {
        read(object, type);
        return CKR_OK;
    } catch (const PkcsException& e) {
        return e.rv();
    }
}

// A comparison can also end in a PkcsException, as with a sensitive attribute, so false is not the
// only negative outcome.
inline bool matches(const objects::Object& object, CK_ATTRIBUTE_TYPE type, const ByteVector& value) {
    return object.matchAttribute(*makeProvidedAttribute(type, value));
}

inline ByteVector boolBytes(bool value) {
    return {static_cast<CK_BYTE>(value ? CK_TRUE : CK_FALSE)};
}

} // namespace fixtures
