#pragma once

#include <memory>

#include "core/cryptoki.h"
#include "objectstore.h"
#include "pkcs11objects/objects/privatekeyobject.h"
#include "pkcs11objects/objects/privatersakeyobject.h"
#include "pkcs11objects/objects/publickeyobject.h"
#include "pkcs11objects/objects/publicrsakeyobject.h"

// The key objects of a session's store by handle, for the cryptographic functions: a handle the
// store does not hold, an object of another kind and an object of another class all give
// CKR_KEY_HANDLE_INVALID.
std::shared_ptr<objects::PrivateKeyObject> privateKeyObject(const ObjectStore& store,
                                                            CK_OBJECT_HANDLE handle);
std::shared_ptr<objects::PrivateRSAKeyObject> privateRsaKeyObject(const ObjectStore& store,
                                                                  CK_OBJECT_HANDLE handle);
std::shared_ptr<objects::PublicKeyObject> publicKeyObject(const ObjectStore& store, CK_OBJECT_HANDLE handle);
std::shared_ptr<objects::PublicRSAKeyObject> publicRsaKeyObject(const ObjectStore& store,
                                                                CK_OBJECT_HANDLE handle);
