// The card's private-key operations over OpenSSL.
#pragma once

#include "bytes.h"

#include <memory>
#include <string>

#include <openssl/evp.h>

namespace cardsim {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

enum class KeyKind { Rsa, Ec };

// A private key held by the card.
class CardKey {
public:
    CardKey() = default;
    explicit CardKey(Pkey key);

    static CardKey loadPem(const std::string& path); // throws std::runtime_error
    static CardKey generateRsa(unsigned bits);
    static CardKey generateEc(const std::string& curve); // "P-256", "P-384"

    bool valid() const { return key_ != nullptr; }
    EVP_PKEY* pkey() const { return key_.get(); }
    KeyKind kind() const { return kind_; }
    unsigned bits() const { return bits_; }
    // Byte length of an EC field element (32 for P-256, 48 for P-384); 0 for RSA.
    size_t fieldBytes() const { return (bits_ + 7) / 8; }

    // RSA PKCS #1 v1.5 signature over an encoded DigestInfo (or any block that fits).
    std::optional<Bytes> signPkcs1(const Bytes& digestInfo) const;
    // RSASSA-PSS over a digest of the given hash (salt length = digest length).
    std::optional<Bytes> signPss(const Bytes& digest, const EVP_MD* md) const;
    // ECDSA over a digest; the result is r followed by s, each fieldBytes() long.
    std::optional<Bytes> signEcdsa(const Bytes& digest) const;
    // RSA decryption; oaepSha1 selects OAEP with SHA-1, otherwise PKCS #1 v1.5. Empty on bad padding.
    std::optional<Bytes> decrypt(const Bytes& cryptogram, bool oaepSha1) const;
    // ECDH with an uncompressed peer point; the result is the shared X coordinate.
    std::optional<Bytes> ecdh(const Bytes& peerPoint) const;

    // Public parts: RSA modulus and exponent, or the uncompressed EC point.
    Bytes rsaModulus() const;
    Bytes rsaExponent() const;
    Bytes ecPoint() const;

private:
    Pkey key_;
    KeyKind kind_ = KeyKind::Rsa;
    unsigned bits_ = 0;
};

// The digest algorithm of a given digest length (20, 28, 32, 48, 64 bytes), or null.
const EVP_MD* digestForLength(size_t length);
// DER DigestInfo for a digest.
Bytes digestInfo(const EVP_MD* md, const Bytes& digest);

} // namespace cardsim
