/*
 * Turns PEM or DER keys into OpenSSL objects within each call and uses them for two jobs:
 * AES-256-GCM under an ECDH secret, and compact JWS signing and checking. Nothing is kept between
 * calls, so callers hold the keys as bytes and pass them in each time. Both cipher directions go
 * through sharedKeyOf to deriveSharedKey, and the two sides reach the same AES key because each
 * combines its own private key with the other's public key. OpenSSL handles sit in owning
 * pointers, so the exceptions thrown along the way do not leak them.
 */
#include "SCSInterface/scstransactionhandler.h"

#include "SCSInterface/opensslptr.h"
#include "core/messagelogger.h"
#include "core/scsexception.h"
#include "core/secrets.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QList>
#include <QScopeGuard>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <cmath>
#include <limits>

namespace {

using CipherCtxPtr = scs::OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using MdCtxPtr = scs::OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EcdsaSigPtr = scs::OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free>;

constexpr int kGcmIvLength = 12;
constexpr int kGcmTagLength = 16;
constexpr int kEs256Half = 32;

// The text goes both to the debug log and to the caller in the exception, so it must stay a fixed
// literal without key material. Because this never returns, code after a failed check may rely on
// the checked value.
[[noreturn]] void failWith(const char* message) {
    logs::debug(QString::fromLatin1(message));
    throw SCSException(500, QString::fromLatin1(message));
}

const unsigned char* bytesOf(const QByteArray& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// The BIO reads the array's buffer in place without copying it, so the bytes must outlive the BIO
// and stay unchanged while it is in use.
scs::BioPtr memoryBio(const QByteArray& bytes) {
    return scs::BioPtr(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// The BUF_MEM still belongs to the BIO, so its content is copied out before the caller lets the
// BIO go.
QByteArray bioBytes(BIO* bio) {
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio, &memory);
    return memory == nullptr ? QByteArray() : QByteArray(memory->data, qsizetype(memory->length));
}

scs::EvpPkeyPtr ecPrivateKeyFromDer(const QByteArray& der) {
    // The d2i functions move the pointer they are given past the bytes they read, so they get a
    // local cursor.
    const unsigned char* cursor = bytesOf(der);
    return scs::EvpPkeyPtr(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, long(der.size())));
}

scs::EvpPkeyPtr publicKeyFromDer(const QByteArray& der) {
    const unsigned char* cursor = bytesOf(der);
    return scs::EvpPkeyPtr(d2i_PUBKEY(nullptr, &cursor, long(der.size())));
}

// The shared secret of the two DER keys; failure text when they cannot be read.
QByteArray sharedKeyOf(const QByteArray& ownPrivateKeyDer, const QByteArray& peerPublicKeyDer,
                       const char* unreadable) {
    scs::EvpPkeyPtr own = ecPrivateKeyFromDer(ownPrivateKeyDer);
    scs::EvpPkeyPtr peer = publicKeyFromDer(peerPublicKeyDer);
    if (!own || !peer) {
        failWith(unreadable);
    }
    QByteArray shared;
    deriveSharedKey(own.get(), peer.get(), shared);
    return shared;
}

// A public key from PEM: a SubjectPublicKeyInfo or a certificate.
scs::EvpPkeyPtr publicKeyFromPem(const QByteArray& pem) {
    // Tries the two PEM forms in turn. A certificate carries a different label, so the public key
    // reader returns null for it and the second attempt follows.
    scs::BioPtr bio = memoryBio(pem);
    if (!bio) {
        return {};
    }
    if (EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)) {
        return scs::EvpPkeyPtr(key);
    }
    // The first attempt has read the BIO to its end, so the search for a certificate needs a new
    // one. X509_get_pubkey returns a reference of its own, which lets the key outlive the
    // certificate.
    bio = memoryBio(pem);
    scs::X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return certificate ? scs::EvpPkeyPtr(X509_get_pubkey(certificate.get())) : scs::EvpPkeyPtr();
}

// A JSON number as the JWS payload carries it: the digits of a whole 32-bit value, else "0".
QString numberClaim(double value) {
    // For example, 1700000000 gives "1700000000", while 1.5, NaN and 3000000000 (above 2147483647)
    // all give "0". The range is tested before the cast because converting a double that does not
    // fit the integer type is undefined.
    if (std::isfinite(value) && std::trunc(value) == value && value >= std::numeric_limits<qint32>::min() &&
        value <= std::numeric_limits<qint32>::max()) {
        return QString::number(qint64(value));
    }
    return QStringLiteral("0");
}

// ECDSA P-256 / SHA-256 of the input as r || s, 32 bytes each.
QByteArray signEs256(EVP_PKEY* key, const QByteArray& input) {
    MdCtxPtr context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // With a null output this EVP_DigestSign call signs nothing and only reports the largest
    // possible DER size, which sizes the buffer for the real call below.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytesOf(input), std::size_t(input.size())) != 1) {
        return {};
    }
    QByteArray der(qsizetype(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &length, bytesOf(input),
                       std::size_t(input.size())) != 1) {
        return {};
    }
    const unsigned char* cursor = bytesOf(der);
    // The second call has set length to the bytes really written, which can be fewer than the
    // buffer holds, so the parser gets length and not der.size().
    EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &cursor, long(length)));
    if (!signature) {
        return {};
    }
    QByteArray plain(2 * kEs256Half, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // DER drops leading zero bytes, but the JWS form has fixed positions. BN_bn2binpad pads on the
    // left: an r of 31 bytes becomes one zero byte plus those 31, and s still starts at offset 32.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out, kEs256Half) != kEs256Half ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out + kEs256Half, kEs256Half) != kEs256Half) {
        return {};
    }
    return plain;
}

// An EC signature must arrive here as DER, while an RSA signature is passed as its raw bytes.
// OpenSSL may report failure as 0 or as a negative number, so the results are compared with 1 and
// not tested for truth.
bool verifySignature(EVP_PKEY* key, const QByteArray& input, const QByteArray& signature) {
    MdCtxPtr context(EVP_MD_CTX_new());
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), bytesOf(signature), std::size_t(signature.size()), bytesOf(input),
                            std::size_t(input.size())) == 1;
}

// r || s (64 bytes) as the DER that OpenSSL verifies; empty for any other length.
QByteArray es256ToDer(const QByteArray& plain) {
    // This check also keeps the two fixed 32-byte reads below inside the buffer.
    if (plain.size() != 2 * kEs256Half) {
        return {};
    }
    EcdsaSigPtr signature(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(bytesOf(plain), kEs256Half, nullptr);
    BIGNUM* s = BN_bin2bn(bytesOf(plain) + kEs256Half, kEs256Half, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. They are therefore freed
    // here by hand on failure, where BN_free accepts null, and must not be freed after this block.
    if (!signature || r == nullptr || s == nullptr || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return {};
    }
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, so it is released with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(signature.get(), &der);
    if (length <= 0) {
        return {};
    }
    QByteArray result(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return result;
}

// Without the abort option Qt would skip characters outside the alphabet, and several different
// texts would decode to the same bytes. The result may be used only when ok is true.
QByteArray decodeBase64Url(const QByteArray& part, bool& ok) {
    const auto decoded = QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding |
                                                                  QByteArray::AbortOnBase64DecodingErrors);
    ok = bool(decoded);
    return decoded.decoded;
}

// The time claims: "exp" not past, "nbf" and "iat" not in the future; a claim that is not a
// number fails.
bool timeClaimsHold(const QJsonObject& claims) {
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (const char* name : {"exp", "nbf", "iat"}) {
        const QJsonValue value = claims.value(QLatin1String(name));
        if (value.isUndefined()) {
            continue;
        }
        if (!value.isDouble()) {
            return false;
        }
        const bool expires = qstrcmp(name, "exp") == 0;
        // The comparisons are strict and allow no clock tolerance. With now at 1000, an "exp" of
        // 1000 still holds and 999 fails; an "nbf" or "iat" of 1000 holds and 1001 fails.
        if (expires ? value.toDouble() < now : value.toDouble() > now) {
            return false;
        }
    }
    return true;
}

} // namespace

// The memory BIO grows as the writer needs, so no size is worked out beforehand. The private
// branch names the traditional writer because PEM_write_bio_PrivateKey would produce PKCS#8
// instead.
QByteArray ecKeyToPem(EVP_PKEY* key, bool privateKey) {
    scs::BioPtr bio(BIO_new(BIO_s_mem()));
    if (privateKey) {
        // The traditional (SEC1) form for an EC key, unencrypted.
        if (!bio || PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                                         nullptr) != 1) {
            failWith("Could not convert private key to PEM");
        }
    } else if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        failWith("Could not convert public key to PEM");
    }
    return bioBytes(bio.get());
}

void generateEcKeyPair(QByteArray& privatePem, QByteArray& publicPem) {
    scs::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    // The order matters: the curve can be set only after keygen_init has put the context into key
    // generation mode, and it must be set before the key is generated.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) != 1) {
        failWith("Failed to create EC_KEY structure");
    }
    EVP_PKEY* generated = nullptr;
    if (EVP_PKEY_keygen(context.get(), &generated) != 1) {
        failWith("Failed to generate EC key pair");
    }
    // Ownership is taken at once, so the key is released even if one of the two conversions
    // throws. In that case privatePem may already have been replaced while publicPem has not.
    scs::EvpPkeyPtr key(generated);
    privatePem = ecKeyToPem(key.get(), true);
    publicPem = ecKeyToPem(key.get(), false);
}

QByteArray privatePemToDer(const QByteArray& privatePem) {
    scs::BioPtr bio = memoryBio(privatePem);
    scs::EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    unsigned char* der = nullptr;
    // An unreadable PEM leaves key null and length 0, so parsing and encoding failures end in the
    // same exception. For an EC key i2d_PrivateKey writes the structure that ecPrivateKeyFromDer
    // reads back.
    const int length = key ? i2d_PrivateKey(key.get(), &der) : 0;
    if (length <= 0) {
        failWith("Could not convert private key to PEM");
    }
    QByteArray result(reinterpret_cast<const char*>(der), length);
    // This overwrites OpenSSL's buffer before freeing it. The returned array still holds the
    // private key, and wiping that one is left to the caller.
    OPENSSL_clear_free(der, std::size_t(length));
    return result;
}

// A certificate PEM works here too, since publicKeyFromPem accepts both forms; the result is then
// the DER of the certificate's public key alone.
QByteArray publicPemToDer(const QByteArray& publicPem) {
    scs::EvpPkeyPtr key = publicKeyFromPem(publicPem);
    unsigned char* der = nullptr;
    const int length = key ? i2d_PUBKEY(key.get(), &der) : 0;
    if (length <= 0) {
        failWith("Could not convert public key to PEM");
    }
    QByteArray result(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return result;
}

void deriveSharedKey(EVP_PKEY* ownPrivateKey, EVP_PKEY* peerPublicKey, QByteArray& sharedKey) {
    scs::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(ownPrivateKey, nullptr));
    if (!context) {
        failWith("Failed to create key derivation context");
    }
    if (EVP_PKEY_derive_init(context.get()) != 1) {
        failWith("Failed to initialize key creation operation");
    }
    // The peer key must suit the own key: OpenSSL refuses one of another type or on another curve,
    // so a mismatch ends here before any secret is computed.
    if (EVP_PKEY_derive_set_peer(context.get(), peerPublicKey) != 1) {
        failWith("Failed to set public key for key derivation");
    }
    std::size_t length = 0;
    // With a null buffer this call only reports the size of the secret, which is 32 bytes for
    // P-256.
    if (EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length == 0) {
        failWith("Failed set shared key length");
    }
    QByteArray secret(qsizetype(length), '\0');
    if (secret.size() != qsizetype(length)) {
        failWith("Failed allocate buffer for shared key");
    }
    if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1) {
        wipeBytes(secret);
        failWith("Failed to derive shared key");
    }
    secret.truncate(qsizetype(length));
    // The old content is wiped before the assignment drops it. The assignment shares the buffer of
    // secret instead of duplicating it, so no second copy of the key is left behind when this
    // function returns.
    wipeBytes(sharedKey);
    sharedKey = secret;
}

QByteArray aesGcmDecrypt(const QByteArray& aad, const QByteArray& ciphertext, const QByteArray& iv,
                         const QByteArray& tag, const QByteArray& ownPrivateKeyDer,
                         const QByteArray& peerPublicKeyDer) {
    QByteArray key =
        sharedKeyOf(ownPrivateKeyDer, peerPublicKeyDer, "Failed to initialize key structures for decryption");
    // The guard runs on every way out, including the exceptions below, so the derived key is wiped
    // without a call at each exit.
    const auto wipeKey = qScopeGuard([&key] { wipeBytes(key); });
    // The secret is used directly as the AES-256 key, so it must be exactly 32 bytes. P-256 gives
    // that; P-384 keys would give 48 and are refused here. The check is needed because EVP takes
    // the key as a bare pointer and cannot see its length.
    if (key.size() != 32) {
        failWith("Failed to set key and IV");
    }
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context) {
        failWith("Failed to create decryption cipher context");
    }
    // Initialization comes in three steps: the cipher first, then the IV length, and only then the
    // key and IV, because the length setting needs a chosen cipher and must precede the IV.
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
        failWith("Failed to initialize decryption operation");
    }
    // GCM as the tokens use it: 96-bit IVs and full 128-bit tags only.
    if (iv.size() != kGcmIvLength ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmIvLength, nullptr) != 1) {
        failWith("Failed to set IV length");
    }
    if (EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(iv)) != 1) {
        failWith("Failed to set key and IV");
    }
    int produced = 0;
    // A null output tells OpenSSL that these bytes are authenticated only. They must come before
    // the ciphertext and equal the AAD used for encryption, or the tag check at the end fails.
    if (!aad.isEmpty() &&
        EVP_DecryptUpdate(context.get(), nullptr, &produced, bytesOf(aad), int(aad.size())) != 1) {
        failWith("Failed to add AAD");
    }
    QByteArray plaintext(ciphertext.size(), '\0');
    // The AAD call has also written its length to produced. Without this reset, 20 bytes of AAD
    // with an empty ciphertext would leave 20 here, and both the final call and the truncation
    // would use it as an offset.
    produced = 0;
    if (!ciphertext.isEmpty() &&
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &produced,
                          bytesOf(ciphertext), int(ciphertext.size())) != 1) {
        failWith("Failed to decrypt the ciphertext");
    }
    // The control call takes a non-const pointer, so it gets a copy. The tag has to be set before
    // the final call, which compares it.
    QByteArray tagCopy = tag;
    if (tag.size() != kGcmTagLength ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagLength, tagCopy.data()) != 1) {
        failWith("Failed to set GCM tag");
    }
    int last = 0;
    const int result = EVP_DecryptFinal_ex(
        context.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + produced, &last);
    // Only now is the tag known to match. Until this point the decrypted bytes are
    // unauthenticated, so on failure they are wiped and never reach the caller.
    if (result <= 0) {
        wipeBytes(plaintext);
        logs::debug(QStringLiteral("Decryption failed during finalization, ret value: %1").arg(result));
        throw SCSException(500, QStringLiteral("Decryption failed during finalization"));
    }
    plaintext.truncate(produced + last);
    return plaintext;
}

void aesGcmEncrypt(const QByteArray& plaintext, const QByteArray& aad, const QByteArray& ownPrivateKeyDer,
                   const QByteArray& peerPublicKeyDer, QByteArray& ciphertext, QByteArray& iv,
                   QByteArray& tag) {
    QByteArray key =
        sharedKeyOf(ownPrivateKeyDer, peerPublicKeyDer, "Failed to initialize key structures for encryption");
    const auto wipeKey = qScopeGuard([&key] { wipeBytes(key); });
    if (key.size() != 32) {
        failWith("Failed to initialize key and IV");
    }
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context) {
        failWith("Failed to create encryption cipher context");
    }
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) {
        failWith("Failed to initialize encryption operation");
    }
    // The same two key pairs give the same AES key on every call, so each message needs a new IV;
    // repeating one under the same key breaks GCM. The outputs are filled step by step, so after
    // an exception iv and ciphertext may already be changed.
    iv = QByteArray(kGcmIvLength, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kGcmIvLength) != 1) {
        failWith("Failed to generate random IV");
    }
    if (EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(iv)) != 1) {
        failWith("Failed to initialize key and IV");
    }
    int produced = 0;
    if (!aad.isEmpty() &&
        EVP_EncryptUpdate(context.get(), nullptr, &produced, bytesOf(aad), int(aad.size())) != 1) {
        failWith("Failed to add AAD");
    }
    ciphertext = QByteArray(plaintext.size() + 16, '\0');
    // Cleared for the same reason as in decryption: with an empty plaintext the AAD length would
    // otherwise remain as the write offset.
    produced = 0;
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(ciphertext.data()), &produced,
                          bytesOf(plaintext), int(plaintext.size())) != 1) {
        failWith("Failed to encrypt the plaintext");
    }
    int last = 0;
    if (EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(ciphertext.data()) + produced,
                            &last) != 1) {
        failWith("Failed to finalize encryption");
    }
    // GCM adds no padding, so the result is as long as the plaintext and the 16 spare bytes are
    // cut off. For an empty plaintext the ciphertext is empty and the tag still covers the AAD.
    ciphertext.truncate(produced + last);
    tag = QByteArray(kGcmTagLength, '\0');
    // The tag exists only after EVP_EncryptFinal_ex, so it cannot be fetched earlier.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagLength, tag.data()) != 1) {
        failWith("Failed to get authentication tag");
    }
}

QByteArray base64UrlNoPadding(const QByteArray& bytes) {
    // The bytes FB FF, for example, are "+/8=" in plain base64 and become "-_8" here.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).trimmed();
}

QByteArray createJws(const QJsonObject& payload, const QByteArray& privatePem, const QByteArray& publicPem) {
    // The claims are rebuilt before any key is read, so a payload with an unsupported type is
    // refused without touching the private key.
    QJsonObject claims;
    for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
        const QJsonValue value = it.value();
        switch (value.type()) {
        case QJsonValue::String:
            claims.insert(it.key(), value);
            break;
        case QJsonValue::Array: {
            // Carried over through its compact text, as a JSON reader of the token sees it.
            QJsonParseError error{};
            const QJsonDocument copy = QJsonDocument::fromJson(
                QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact), &error);
            if (error.error != QJsonParseError::NoError || !copy.isArray()) {
                logs::debug(
                    QStringLiteral("Failed to parse the payload for JWS: '%1'").arg(error.errorString()));
                throw SCSException(500, QStringLiteral("Failed to parse JWS payload"));
            }
            claims.insert(it.key(), copy.array());
            break;
        }
        case QJsonValue::Double:
            claims.insert(it.key(), numberClaim(value.toDouble()));
            break;
        default:
            logs::debug(
                QStringLiteral("Could not add value of type %1 to JWS payload").arg(int(value.type())));
            throw SCSException(500, QStringLiteral("Failed to add unknown type to JWS payload"));
        }
    }

    // Builds the exception and leaves the throw to the call sites, so key problems and signing
    // problems look the same to the caller.
    const auto failure = [] {
        logs::debug(QStringLiteral("Failed to create and sign JWS"));
        return SCSException(500, QStringLiteral("Failed to create and sign JWS"));
    };
    scs::BioPtr bio = memoryBio(privatePem);
    scs::EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    scs::EvpPkeyPtr publicKey = publicKeyFromPem(publicPem);
    // The public key takes no part in signing. It is compared with the private key so that a
    // mixed-up pair fails here and not later at the receiver. The 256-bit test fits the 32-byte
    // halves that signEs256 writes.
    if (!key || !publicKey || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_PKEY_get_bits(key.get()) != 256 || EVP_PKEY_eq(key.get(), publicKey.get()) != 1) {
        throw failure();
    }
    const QByteArray header = QByteArrayLiteral("{\"alg\":\"ES256\",\"typ\":\"JWT\"}");
    // QJsonObject keeps its members sorted by name.
    const QByteArray body = QJsonDocument(claims).toJson(QJsonDocument::Compact);
    // The signature covers the encoded text with its dot, not the JSON, so this exact string must
    // also be what the token starts with.
    const QByteArray input = base64UrlNoPadding(header) + '.' + base64UrlNoPadding(body);
    const QByteArray signature = signEs256(key.get(), input);
    if (signature.isEmpty()) {
        throw failure();
    }
    return input + '.' + base64UrlNoPadding(signature);
}

void validateJws(const QByteArray& token, const QByteArray& keyPem, const QString& algorithm) {
    const auto failure = [] {
        logs::debug(QStringLiteral("Failed to validate JWS"));
        return SCSException(500, QStringLiteral("Failed to validate JWS"));
    };
    // The expected algorithm comes from the caller and not from the token, so a token cannot
    // choose how it is checked.
    const bool es256 = algorithm == QLatin1String("ES256");
    if (!es256 && algorithm != QLatin1String("RS256")) {
        logs::debug(QStringLiteral("Unknown algorithm '%1', could not validate JWS").arg(algorithm));
        throw failure();
    }
    scs::EvpPkeyPtr key = publicKeyFromPem(keyPem);
    if (!key) {
        throw failure();
    }
    const int keyType = EVP_PKEY_get_base_id(key.get());
    // The key type has to fit the algorithm before the token is looked at: a 256-bit EC key for
    // ES256, an RSA key of whatever size for RS256.
    if (es256 ? (keyType != EVP_PKEY_EC || EVP_PKEY_get_bits(key.get()) != 256) : keyType != EVP_PKEY_RSA) {
        throw failure();
    }

    const QList<QByteArray> parts = token.trimmed().split('.');
    // Split keeps empty parts, so "a..c" passes this test with an empty payload and fails later,
    // while "a.b" is refused here.
    if (parts.size() != 3) {
        throw failure();
    }
    bool ok = false;
    const QByteArray header = decodeBase64Url(parts.at(0), ok);
    if (!ok) {
        throw failure();
    }
    const QByteArray payload = decodeBase64Url(parts.at(1), ok);
    if (!ok) {
        throw failure();
    }
    QByteArray signature = decodeBase64Url(parts.at(2), ok);
    if (!ok) {
        throw failure();
    }
    QJsonParseError error{};
    const QJsonDocument headerDocument = QJsonDocument::fromJson(header, &error);
    if (error.error != QJsonParseError::NoError || !headerDocument.isObject() ||
        headerDocument.object().value(QStringLiteral("alg")).toString() != algorithm) {
        // A missing or non-string "alg" reads as an empty string, which cannot equal either
        // accepted name and so fails too.
        throw failure();
    }
    if (es256) {
        // JWS carries an ES256 signature as plain r and s, which OpenSSL does not accept, hence
        // the conversion. An RS256 signature goes through unchanged.
        signature = es256ToDer(signature);
        if (signature.isEmpty()) {
            throw failure();
        }
    }
    // The input is taken from the parts as received, because encoding the decoded bytes again
    // might not give back the same characters.
    const QByteArray input = parts.at(0) + '.' + parts.at(1);
    if (!verifySignature(key.get(), input, signature)) {
        throw failure();
    }
    // The payload is parsed as JSON only after the signature has verified, so the time claims
    // examined are signed ones. The claims are not returned; a caller that needs them decodes the
    // token itself.
    const QJsonDocument payloadDocument = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !payloadDocument.isObject() ||
        !timeClaimsHold(payloadDocument.object())) {
        throw failure();
    }
}
