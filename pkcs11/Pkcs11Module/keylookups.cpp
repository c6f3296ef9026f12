/*
 * Turns an object handle into a key object of the requested C++ type, or fails with
 * CKR_KEY_HANDLE_INVALID. The exported lookups differ only in the type and object class they hand
 * to one shared template, which fetches the object through visibleObject and so inherits its login
 * rule.
 */
#include "keylookups.h"

#include "core/logging.h"
#include "core/pkcsexception.h"

namespace {

template <typename Key>
std::shared_ptr<Key> keyObject(Session& session, CK_OBJECT_HANDLE handle, CK_OBJECT_CLASS expectedClass) {
    ObjectStore::ObjectPtr object;
    try {
        object = visibleObject(session, handle);
    } catch (const PkcsException& e) {
        // Only the unknown-handle code is translated, since callers of a key lookup expect the key
        // variant of it. Any other error passes through unchanged.
        if (e.rv() == CKR_OBJECT_HANDLE_INVALID) {
            throw PkcsException(SOURCE_LOCATION, CKR_KEY_HANDLE_INVALID);
        }
        throw;
    }
    // The cast gives null when the object is not of the requested type, so the class check below
    // can use the pointer.
    auto key = std::dynamic_pointer_cast<Key>(object);
    if (key == nullptr) {
        throw PkcsException(SOURCE_LOCATION, CKR_KEY_HANDLE_INVALID);
    }
    if (key->objectClass() != expectedClass) {
        logError("The object didn't have the expected object class!");
        throw PkcsException(SOURCE_LOCATION, CKR_KEY_HANDLE_INVALID);
    }
    return key;
}

} // namespace

std::shared_ptr<objects::PrivateKeyObject> privateKeyObject(Session& session, CK_OBJECT_HANDLE handle) {
    return keyObject<objects::PrivateKeyObject>(session, handle, CKO_PRIVATE_KEY);
}

std::shared_ptr<objects::PrivateRSAKeyObject> privateRsaKeyObject(Session& session, CK_OBJECT_HANDLE handle) {
    return keyObject<objects::PrivateRSAKeyObject>(session, handle, CKO_PRIVATE_KEY);
}

std::shared_ptr<objects::PublicKeyObject> publicKeyObject(Session& session, CK_OBJECT_HANDLE handle) {
    return keyObject<objects::PublicKeyObject>(session, handle, CKO_PUBLIC_KEY);
}

std::shared_ptr<objects::PublicRSAKeyObject> publicRsaKeyObject(Session& session, CK_OBJECT_HANDLE handle) {
    return keyObject<objects::PublicRSAKeyObject>(session, handle, CKO_PUBLIC_KEY);
}
