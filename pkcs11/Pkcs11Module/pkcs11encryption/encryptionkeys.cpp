/*
 * Builds encryption and decryption states from key objects, refusing keys whose attributes do not
 * permit the use and deriving the key reference and length that decryption needs.
 */
#include "pkcs11encryption/encryptionkeys.h"

#include "core/internalexception.h"
#include "core/pkcsexception.h"

EncryptState makeEncryptState(const objects::PublicRSAKeyObject& key, const CK_MECHANISM& mechanism) {
    if (!key.canEncrypt()) {
        throw PkcsException(SOURCE_LOCATION, CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    auto publicKey = key.makePublicKey();
    return makeEncryptState(publicKey, mechanism);
}

// Works on a copy, so the key object keeps its plain reference. For a local PIN, a reference
// ending in 0x01 ends in 0x81. The empty check must come first, as back() on an empty vector is
// undefined.
std::vector<std::uint8_t> decipherKeyReference(const objects::PrivateKeyObject& key) {
    std::vector<std::uint8_t> reference = key.commonKeyAttributes().keyReference;
    if (reference.empty()) {
        throw InternalException(SOURCE_LOCATION, "Key reference is empty");
    }
    if (key.authObject().typeAttributes.pwdFlags.local) {
        reference.back() |= 0x80;
    }
    return reference;
}

DecryptState makeDecryptState(const objects::PrivateKeyObject& key, const CK_MECHANISM& mechanism,
                              std::shared_ptr<SCardConnection> connection,
                              std::shared_ptr<const TokenState> token) {
    if (!key.canDecrypt()) {
        throw PkcsException(SOURCE_LOCATION, CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    // Converts bits to bytes: a 2048-bit key gives a length of 256.
    return DecryptState(mechanism, std::move(connection), decipherKeyReference(key), key.keySizeBits() / 8,
                        std::move(token));
}
