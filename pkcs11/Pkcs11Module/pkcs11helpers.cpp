#include "pkcs11helpers.h"

#include "pkcsexception.h"

void checkNotNull(const void* pointer) {
    if (pointer == nullptr) {
        throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
    }
}
