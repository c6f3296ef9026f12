// The session's access to its slot's card objects and to its search operation.

#include "core/pkcsexception.h"
#include "objectstore.h"
#include "pkcs11sessions.h"

std::shared_ptr<ObjectStore> Session::objectView() const {
    return objectStoreOfSlot(sessionSlot->id());
}

FindState& Session::findOperation() {
    auto* state = std::get_if<FindState>(&operation);
    if (state == nullptr) {
        throw PkcsException(SOURCE_LOCATION, CKR_OPERATION_NOT_INITIALIZED);
    }
    return *state;
}

void Session::startFindOperation(FindState state) {
    operation = std::move(state);
}

void Session::endFindOperation() {
    findOperation();
    operation = std::monostate{};
}
