#pragma once
// The cryptography of SCS transactions: the ephemeral P-256 key pair, ECDH key agreement,
// AES-256-GCM with the raw shared secret as key, and compact JWS (ES256 made, ES256 and RS256
// checked). Every failure throws SCSException 500 with a fixed text.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <openssl/evp.h>

// A new key pair on prime256v1: the private key as unencrypted SEC1 PEM, the public key as
// SubjectPublicKeyInfo PEM.
void generateEcKeyPair(QByteArray& privatePem, QByteArray& publicPem);
QByteArray ecKeyToPem(EVP_PKEY* key, bool privateKey);

// DER of a private key PEM (SEC1 ECPrivateKey) and of a public key PEM (SubjectPublicKeyInfo).
QByteArray privatePemToDer(const QByteArray& privatePem);
QByteArray publicPemToDer(const QByteArray& publicPem);

// The raw ECDH secret of the two keys.
void deriveSharedKey(EVP_PKEY* ownPrivateKey, EVP_PKEY* peerPublicKey, QByteArray& sharedKey);

// AES-256-GCM under the ECDH secret of the own private key (SEC1 DER) and the peer's public
// key (SubjectPublicKeyInfo DER). Decryption takes only a 12-byte IV and a 16-byte tag.
QByteArray aesGcmDecrypt(const QByteArray& aad, const QByteArray& ciphertext, const QByteArray& iv,
                         const QByteArray& tag, const QByteArray& ownPrivateKeyDer,
                         const QByteArray& peerPublicKeyDer);
void aesGcmEncrypt(const QByteArray& plaintext, const QByteArray& aad, const QByteArray& ownPrivateKeyDer,
                   const QByteArray& peerPublicKeyDer, QByteArray& ciphertext, QByteArray& iv,
                   QByteArray& tag);

// Compact JWS with the header {"alg":"ES256","typ":"JWT"} signed with the private key. Strings
// and arrays of the payload keep their form; numbers become the decimal text of their integer
// value; null, booleans and objects are refused.
QByteArray createJws(const QJsonObject& payload, const QByteArray& privatePem, const QByteArray& publicPem);

// Returns when the token verifies with the key (public key or certificate PEM) under the named
// algorithm ("ES256" or "RS256", exactly), the header names the same algorithm and the time
// claims "exp", "nbf" and "iat" (when present) hold now. Throws otherwise.
void validateJws(const QByteArray& token, const QByteArray& keyPem, const QString& algorithm);

// Base64url without "=", surrounding white space trimmed.
QByteArray base64UrlNoPadding(const QByteArray& bytes);
