/*
 * Refuses null pointer arguments by throwing an exception with CKR_ARGUMENTS_BAD.
 */
#include "pkcs11helpers.h"

#include "core/pkcsexception.h"

void checkNotNull(const void* pointer) {
    if (pointer == nullptr) {
        throw PkcsException(SOURCE_LOCATION, CKR_ARGUMENTS_BAD);
    }
}
