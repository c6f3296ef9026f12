#pragma once

#include <memory>

#include "core/cryptoki.h"
#include "objectstore.h"
#include "pkcs11objects/objects/privatekeyobject.h"
#include "pkcs11objects/objects/privatersakeyobject.h"
#include "pkcs11objects/objects/publickeyobject.h"
#include "pkcs11objects/objects/publicrsakeyobject.h"
#include "pkcs11sessions.h"

// The key objects of a session by handle, for the cryptographic functions: a handle the session
// cannot see (one its store does not hold, a private key while nobody is logged in), an object of
// another kind and an object of another class all give CKR_KEY_HANDLE_INVALID.
std::shared_ptr<objects::PrivateKeyObject> privateKeyObject(Session& session, CK_OBJECT_HANDLE handle);
std::shared_ptr<objects::PrivateRSAKeyObject> privateRsaKeyObject(Session& session, CK_OBJECT_HANDLE handle);
std::shared_ptr<objects::PublicKeyObject> publicKeyObject(Session& session, CK_OBJECT_HANDLE handle);
std::shared_ptr<objects::PublicRSAKeyObject> publicRsaKeyObject(Session& session, CK_OBJECT_HANDLE handle);
