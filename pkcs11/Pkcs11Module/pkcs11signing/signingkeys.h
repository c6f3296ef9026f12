#pragma once

#include <memory>

#include "core/cryptoki.h"
#include "pkcs11objects/objects/privatekeyobject.h"
#include "pkcs11objects/objects/publickeyobject.h"
#include "pkcs11signing/signstate.h"
#include "pkcs11signing/verifystate.h"
#include "scardoperations/tokenstate.h"

// The PIN that protects a private key, from its authentication object.
AuthenticationParameters keyAuthentication(const objects::PrivateKeyObject& key);

// The state of a signing operation with the key: CKR_KEY_FUNCTION_NOT_PERMITTED when the key may
// not sign. A key that needs no PIN of its own is ready to sign while the user is logged in on
// the token; otherwise a context-specific login must authenticate the operation.
SignState makeSignState(const objects::PrivateKeyObject& key, CK_MECHANISM_TYPE mechanism,
                        const std::shared_ptr<TokenState>& token);

// The state of a verification with the key: CKR_KEY_FUNCTION_NOT_PERMITTED when the key may not
// verify.
VerifyState makeVerifyState(const objects::PublicKeyObject& key, CK_MECHANISM_TYPE mechanism);
