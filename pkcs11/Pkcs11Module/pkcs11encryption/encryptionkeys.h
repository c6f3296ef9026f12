#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/cryptoki.h"
#include "pcsc/scardconnection.h"
#include "pkcs11encryption/decryptstate.h"
#include "pkcs11encryption/encryptstate.h"
#include "pkcs11objects/objects/privatekeyobject.h"
#include "pkcs11objects/objects/publicrsakeyobject.h"
#include "scardoperations/tokenstate.h"

// The state of an encryption with the key: CKR_KEY_FUNCTION_NOT_PERMITTED when the key may not
// encrypt; the mechanism and its parameters are checked after the key.
EncryptState makeEncryptState(const objects::PublicRSAKeyObject& key, const CK_MECHANISM& mechanism);

// The key reference that the card deciphers with: the key's PKCS #15 reference with bit 0x80 of its
// last byte set when the key's PIN is local. An empty reference is refused.
std::vector<std::uint8_t> decipherKeyReference(const objects::PrivateKeyObject& key);

// The state of a decryption with the key: CKR_KEY_FUNCTION_NOT_PERMITTED when the key may not
// decrypt; the mechanism and its parameters are checked last.
DecryptState makeDecryptState(const objects::PrivateKeyObject& key, const CK_MECHANISM& mechanism,
                              std::shared_ptr<SCardConnection> connection,
                              std::shared_ptr<const TokenState> token);
