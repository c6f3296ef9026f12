#include "keylookups.h"

#include "core/logging.h"
#include "core/pkcsexception.h"

namespace {

template <typename Key>
std::shared_ptr<Key> keyObject(const ObjectStore& store, CK_OBJECT_HANDLE handle,
                               CK_OBJECT_CLASS expectedClass) {
    ObjectStore::ObjectPtr object;
    try {
        object = store.getObject(handle);
    } catch (const PkcsException& e) {
        if (e.rv() == CKR_OBJECT_HANDLE_INVALID) {
            throw PkcsException(SOURCE_LOCATION, CKR_KEY_HANDLE_INVALID);
        }
        throw;
    }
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

std::shared_ptr<objects::PrivateKeyObject> privateKeyObject(const ObjectStore& store,
                                                            CK_OBJECT_HANDLE handle) {
    return keyObject<objects::PrivateKeyObject>(store, handle, CKO_PRIVATE_KEY);
}

std::shared_ptr<objects::PrivateRSAKeyObject> privateRsaKeyObject(const ObjectStore& store,
                                                                  CK_OBJECT_HANDLE handle) {
    return keyObject<objects::PrivateRSAKeyObject>(store, handle, CKO_PRIVATE_KEY);
}

std::shared_ptr<objects::PublicKeyObject> publicKeyObject(const ObjectStore& store, CK_OBJECT_HANDLE handle) {
    return keyObject<objects::PublicKeyObject>(store, handle, CKO_PUBLIC_KEY);
}

std::shared_ptr<objects::PublicRSAKeyObject> publicRsaKeyObject(const ObjectStore& store,
                                                                CK_OBJECT_HANDLE handle) {
    return keyObject<objects::PublicRSAKeyObject>(store, handle, CKO_PUBLIC_KEY);
}
