/*
 * Wraps an OpenSSL private key and performs the private-key operations of a card with it: RSA and
 * ECDSA signatures, RSA decryption and ECDH. Keys are loaded or generated by static functions that
 * pass through one constructor, which records the kind and size that the operations check later.
 * Creating a key throws on failure, whereas operations return nullopt and the getters for public
 * values return empty Bytes. Each operation sets up its own EVP_PKEY_CTX, so padding or digest
 * settings never carry over to another call. The free functions at the end choose a digest by
 * length and build the DigestInfo that a PKCS #1 signature block needs.
 */
#include "crypto.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace cardsim {

namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct SigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};

// Pads on the left with zeros to at least width bytes; a longer number keeps its full length. With
// width 32, a 31-byte value gets one leading 00.
Bytes bnBytes(const BIGNUM* bn, size_t width = 0) {
    size_t n = static_cast<size_t>(BN_num_bytes(bn));
    Bytes out(std::max(n, width));
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    return out;
}

} // namespace

// A null key is accepted and leaves an empty object, which is why the other methods test key_
// first.
CardKey::CardKey(Pkey key) : key_(std::move(key)) {
    if (!key_)
        return;
    int id = EVP_PKEY_get_base_id(key_.get());
    if (id == EVP_PKEY_EC) {
        kind_ = KeyKind::Ec;
        bits_ = static_cast<unsigned>(EVP_PKEY_get_bits(key_.get()));
    } else if (id == EVP_PKEY_RSA || id == EVP_PKEY_RSA_PSS) {
        kind_ = KeyKind::Rsa;
        bits_ = static_cast<unsigned>(EVP_PKEY_get_bits(key_.get()));
    } else {
        throw std::runtime_error("unsupported key type");
    }
}

CardKey CardKey::loadPem(const std::string& path) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
    if (!bio)
        throw std::runtime_error("cannot open key file " + path);
    // No password callback is given, so for an encrypted PEM file OpenSSL's default one prompts on
    // the terminal.
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        throw std::runtime_error("cannot read private key " + path);
    return CardKey(std::move(key));
}

CardKey CardKey::generateRsa(unsigned bits) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    // Keygen allocates the key into raw; the Pkey made on return takes over ownership.
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) <= 0 ||
        EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
        throw std::runtime_error("RSA key generation failed");
    return CardKey(Pkey(raw));
}

CardKey CardKey::generateEc(const std::string& curve) {
    Pkey key(EVP_EC_gen(curve.c_str()));
    if (!key)
        throw std::runtime_error("EC key generation failed");
    return CardKey(std::move(key));
}

// No digest is set on the context, so OpenSSL adds only the type 1 padding and the caller must
// supply a complete DigestInfo. The padding takes at least 11 bytes, so a 2048-bit key accepts a
// block of up to 245 bytes.
std::optional<Bytes> CardKey::signPkcs1(const Bytes& block) const {
    if (!key_ || kind_ != KeyKind::Rsa)
        return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    size_t len = 0;
    // The sign call with a null buffer only asks for the maximum signature size.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, block.data(), block.size()) <= 0)
        return std::nullopt;
    Bytes sig(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, block.data(), block.size()) <= 0)
        return std::nullopt;
    // The second call stores the length really written, which may be below the queried maximum.
    sig.resize(len);
    return sig;
}

std::optional<Bytes> CardKey::signPss(const Bytes& digest, const EVP_MD* md) const {
    // The digest must have exactly the length of md, for example 32 bytes for SHA-256; a null md
    // is refused too.
    if (!key_ || kind_ != KeyKind::Rsa || !md || static_cast<size_t>(EVP_MD_get_size(md)) != digest.size())
        return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    size_t len = 0;
    // The PSS padding has to be set before the MGF1 digest and salt length, which OpenSSL rejects
    // in other padding modes. The salt is as long as the digest.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) <= 0 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) <= 0)
        return std::nullopt;
    Bytes sig(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) <= 0)
        return std::nullopt;
    sig.resize(len);
    return sig;
}

// OpenSSL produces a DER sequence of r and s, which is converted here to the plain concatenation
// with fixed widths.
std::optional<Bytes> CardKey::signEcdsa(const Bytes& digest) const {
    if (!key_ || kind_ != KeyKind::Ec || digest.empty())
        return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) <= 0)
        return std::nullopt;
    Bytes der(len);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &len, digest.data(), digest.size()) <= 0)
        return std::nullopt;
    const unsigned char* p = der.data();
    // Parses only the len bytes written, as a DER signature varies in length and der was sized for
    // the longest.
    std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!sig)
        return std::nullopt;
    // Both halves are padded to the field width, so the reader can split the signature in the
    // middle: 64 bytes for P-256, 96 for P-384.
    size_t w = fieldBytes();
    Bytes out = bnBytes(ECDSA_SIG_get0_r(sig.get()), w);
    append(out, bnBytes(ECDSA_SIG_get0_s(sig.get()), w));
    return out;
}

std::optional<Bytes> CardKey::decrypt(const Bytes& cryptogram, bool oaepSha1) const {
    // The cryptogram must be exactly as long as the modulus, rounded up to bytes: (2048 + 7) / 8 =
    // 256.
    if (!key_ || kind_ != KeyKind::Rsa || cryptogram.size() != (bits_ + 7) / 8)
        return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), oaepSha1 ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) <= 0)
        return std::nullopt;
    // Both the OAEP label digest and the MGF1 digest are SHA-1, and they can be set only once OAEP
    // padding is selected.
    if (oaepSha1 && (EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
                     EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0))
        return std::nullopt;
    // OpenSSL 3 answers bad PKCS #1 v1.5 padding with random bytes (implicit rejection) unless told
    // otherwise; a card reports the padding error instead.
    if (!oaepSha1)
        EVP_PKEY_CTX_ctrl_str(ctx.get(), "rsa_pkcs1_implicit_rejection", "0");
    // This asks only for an upper bound; padding errors surface in the second call, which does the
    // decryption.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, cryptogram.data(), cryptogram.size()) <= 0)
        return std::nullopt;
    Bytes out(len);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, cryptogram.data(), cryptogram.size()) <= 0)
        return std::nullopt;
    // The plaintext is shorter than the bound because the padding is gone, so the unused tail is
    // cut off.
    out.resize(len);
    return out;
}

// Accepts only an uncompressed point, 04 followed by X and Y, in the width of this key's field: 65
// bytes for P-256.
std::optional<Bytes> CardKey::ecdh(const Bytes& peerPoint) const {
    if (!key_ || kind_ != KeyKind::Ec || peerPoint.empty() || peerPoint[0] != 0x04 ||
        peerPoint.size() != 1 + 2 * fieldBytes())
        return std::nullopt;
    // The peer's point carries no curve name, so it is imported into the group of the card's own
    // key.
    char group[64] = {};
    size_t glen = 0;
    if (!EVP_PKEY_get_utf8_string_param(key_.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen))
        return std::nullopt;
    PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    // Length 0 makes OpenSSL measure the name with strlen. The params point into group and
    // peerPoint, so both must live until the import is done.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                             const_cast<uint8_t*>(peerPoint.data()),
                                                             peerPoint.size()),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* peerRaw = nullptr;
    if (!pctx || EVP_PKEY_fromdata_init(pctx.get()) <= 0 ||
        EVP_PKEY_fromdata(pctx.get(), &peerRaw, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        return std::nullopt;
    Pkey peer(peerRaw);
    // The point must lie on the curve.
    PkeyCtx check(EVP_PKEY_CTX_new(peer.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) <= 0)
        return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    size_t len = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0)
        return std::nullopt;
    // The result is the bare shared X coordinate, 32 bytes for P-256; no key derivation is
    // applied.
    Bytes out(len);
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) <= 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

Bytes CardKey::rsaModulus() const {
    BIGNUM* n = nullptr;
    // n starts as null, so OpenSSL allocates the number and guard must free it. An EC key has no
    // such parameter and yields empty Bytes.
    if (!key_ || !EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N, &n))
        return {};
    Bn guard(n);
    return bnBytes(n);
}

// Gives the shortest big-endian form: 65537 becomes 01 00 01.
Bytes CardKey::rsaExponent() const {
    BIGNUM* e = nullptr;
    if (!key_ || !EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E, &e))
        return {};
    Bn guard(e);
    return bnBytes(e);
}

Bytes CardKey::ecPoint() const {
    if (!key_ || kind_ != KeyKind::Ec)
        return {};
    size_t len = 0;
    // With a null buffer the call reports just the needed length, which sizes the second call.
    if (!EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len))
        return {};
    Bytes out(len);
    if (!EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len))
        return {};
    out.resize(len);
    return out;
}

// The length alone decides, so a digest of another family with the same size is taken for SHA-1 or
// SHA-2. Other lengths give null, which must be caught before digestInfo, as that reads the type
// from md.
const EVP_MD* digestForLength(size_t length) {
    switch (length) {
    case 20:
        return EVP_sha1();
    case 28:
        return EVP_sha224();
    case 32:
        return EVP_sha256();
    case 48:
        return EVP_sha384();
    case 64:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

Bytes digestInfo(const EVP_MD* md, const Bytes& digest) {
    // AlgorithmIdentifier with NULL parameters, then the digest as an OCTET STRING.
    const char* oid = "1.3.14.3.2.26";
    // SHA-1 has no case of its own: it keeps the initial identifier through the default branch.
    switch (EVP_MD_get_type(md)) {
    case NID_sha224:
        oid = "2.16.840.1.101.3.4.2.4";
        break;
    case NID_sha256:
        oid = "2.16.840.1.101.3.4.2.1";
        break;
    case NID_sha384:
        oid = "2.16.840.1.101.3.4.2.2";
        break;
    case NID_sha512:
        oid = "2.16.840.1.101.3.4.2.3";
        break;
    default:
        break;
    }
    // For SHA-256 the algorithm part takes 15 bytes and the digest object 34, so the result is 30
    // 31 plus 49 bytes, 51 in all.
    Bytes alg = tlv(0x30, concat({derOid(oid), Bytes{0x05, 0x00}}));
    return tlv(0x30, concat({alg, tlv(0x04, digest)}));
}

} // namespace cardsim
