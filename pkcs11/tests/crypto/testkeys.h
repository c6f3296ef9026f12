/*
 * Builds an RSA and a P-256 key pair on first use in function-local statics, and derives the
 * public halves from those same pairs, so signatures made with a private key verify under the
 * matching public key.
 */
#pragma once

#include <memory>

#include <botan/auto_rng.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/rsa.h>

// Keys generated once per test run and shared by the tests.
namespace testkeys {

inline Botan::RandomNumberGenerator& rng() {
    static Botan::AutoSeeded_RNG generator;
    return generator;
}

inline const Botan::RSA_PrivateKey& rsa2048() {
    static const Botan::RSA_PrivateKey key(rng(), 2048);
    return key;
}

inline const Botan::ECDSA_PrivateKey& ecP256() {
    static const Botan::ECDSA_PrivateKey key(rng(), Botan::EC_Group("secp256r1"));
    return key;
}

// Built anew on every call because the caller takes ownership.
inline std::unique_ptr<Botan::Public_Key> rsa2048Public() {
    return std::make_unique<Botan::RSA_PublicKey>(rsa2048().get_n(), rsa2048().get_e());
}

inline std::unique_ptr<Botan::Public_Key> ecP256Public() {
    const auto& key = ecP256();
    return std::make_unique<Botan::ECDSA_PublicKey>(key.domain(), key.public_point());
}

} // namespace testkeys
