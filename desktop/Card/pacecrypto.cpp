/*
 * Wraps Botan's SHA-256, AES-256 and CMAC for QByteArray, with a new algorithm object in each
 * call, so no key or chaining state carries over. Botan reports a missing algorithm or a wrong key
 * length with its own exceptions, not with the SCException that fail() throws.
 */
#include "Card/pacecrypto.h"

#include "core/scexception.h"

#include <botan/block_cipher.h>
#include <botan/cipher_mode.h>
#include <botan/hash.h>
#include <botan/mac.h>
#include <botan/mem_ops.h>

namespace {

const std::uint8_t* bytes(const QByteArray& data) {
    return reinterpret_cast<const std::uint8_t*>(data.constData());
}

// The copy leaves Botan's self-wiping memory, so a caller that receives a key or plaintext has to
// wipe it.
QByteArray toQByteArray(const Botan::secure_vector<std::uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
}

QByteArray cbc(const QByteArray& key, const QByteArray& iv, const QByteArray& data,
               Botan::Cipher_Dir direction) {
    if (data.size() % 16 != 0) {
        return {};
    }
    auto mode = Botan::Cipher_Mode::create_or_throw("AES-256/CBC/NoPadding", direction);
    mode->set_key(bytes(key), static_cast<size_t>(key.size()));
    mode->start(bytes(iv), static_cast<size_t>(iv.size()));
    Botan::secure_vector<std::uint8_t> buffer(bytes(data), bytes(data) + data.size());
    // finish() works in place and takes the whole message at once, so no update() call comes
    // before it.
    mode->finish(buffer);
    return toQByteArray(buffer);
}

} // namespace

namespace PaceCrypto {

QByteArray sha256(const QByteArray& data) {
    auto hash = Botan::HashFunction::create_or_throw("SHA-256");
    hash->update(bytes(data), static_cast<size_t>(data.size()));
    return toQByteArray(hash->final());
}

QByteArray encryptBlock(const QByteArray& key, const QByteArray& block) {
    auto cipher = Botan::BlockCipher::create_or_throw("AES-256");
    cipher->set_key(bytes(key), static_cast<size_t>(key.size()));
    QByteArray out(16, '\0');
    // The cipher reads 16 bytes whatever the size of block, so the caller must pass at least that
    // many.
    cipher->encrypt(bytes(block), reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

QByteArray cbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data) {
    return cbc(key, iv, data, Botan::ENCRYPTION);
}

QByteArray cbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& data) {
    return cbc(key, iv, data, Botan::DECRYPTION);
}

QByteArray cmac(const QByteArray& key, const QByteArray& data) {
    auto mac = Botan::MessageAuthenticationCode::create_or_throw("CMAC(AES-256)");
    mac->set_key(bytes(key), static_cast<size_t>(key.size()));
    mac->update(bytes(data), static_cast<size_t>(data.size()));
    return toQByteArray(mac->final());
}

bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // The lengths must be compared first, because the constant-time comparison reads the same
    // number of bytes from both arrays.
    return a.size() == b.size() &&
           (a.isEmpty() || Botan::constant_time_compare(bytes(a), bytes(b), static_cast<size_t>(a.size())));
}

void fail() {
    throw SCException(SCException::PaceFailed, QString());
}

} // namespace PaceCrypto
