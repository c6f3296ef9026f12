#pragma once
// The symmetric primitives of PACE and secure messaging (SHA-256, AES-256, CMAC), in one place.

#include <QByteArray>

namespace PaceCrypto {

QByteArray sha256(const QByteArray& data);
// One AES-256 block (16 bytes) encrypted under the key.
QByteArray encryptBlock(const QByteArray& key, const QByteArray& block);
// AES-256 in CBC mode without padding. Returns an empty array when the data are not a whole
// number of 16-byte blocks.
QByteArray cbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data);
QByteArray cbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data);
// The 16-byte AES-256 CMAC.
QByteArray cmac(const QByteArray& key, const QByteArray& data);
// Equal length and bytes, in time independent of where they differ.
bool sameBytes(const QByteArray& a, const QByteArray& b);
// Ends a PACE step that failed: SCException PaceFailed.
[[noreturn]] void fail();

} // namespace PaceCrypto
