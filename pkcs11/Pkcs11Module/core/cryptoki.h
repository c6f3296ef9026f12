#pragma once

// The Cryptoki 3.0 declarations with the platform's native types and layout, and the 3.1 names
// that the 3.0 set lacks.

// The exported C_* functions are declared here; they keep default visibility while everything
// else in the module is hidden.
#pragma GCC visibility push(default)
#include <pkcs11.h>
#pragma GCC visibility pop

#ifndef CKR_AEAD_DECRYPT_FAILED
#define CKR_AEAD_DECRYPT_FAILED 0x00000035UL
#endif
#ifndef CKR_KEY_EXHAUSTED
#define CKR_KEY_EXHAUSTED 0x00000203UL
#endif

// The argument record of C_Initialize as applications pass it: four callbacks, the flags and
// pReserved. The header above calls the sixth field "LibraryParameters" and adds a field of its
// own behind it, so its CK_C_INITIALIZE_ARGS is larger than what callers hand over; the module
// reads arguments through this record only.
struct InitializeArgs {
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    CK_FLAGS flags;
    CK_VOID_PTR pReserved;
};

// Attribute types that the 3.0 set lacks.
#ifndef CKA_UNIQUE_ID
#define CKA_UNIQUE_ID 0x00000004UL
#endif
#ifndef CKA_NAME_HASH_ALGORITHM
#define CKA_NAME_HASH_ALGORITHM 0x0000008CUL
#endif
#ifndef CKA_HSS_LEVELS
#define CKA_HSS_LEVELS 0x00000617UL
#endif
#ifndef CKA_HSS_LMS_TYPE
#define CKA_HSS_LMS_TYPE 0x00000618UL
#endif
#ifndef CKA_HSS_LMOTS_TYPE
#define CKA_HSS_LMOTS_TYPE 0x00000619UL
#endif
#ifndef CKA_HSS_LMS_TYPES
#define CKA_HSS_LMS_TYPES 0x0000061AUL
#endif
#ifndef CKA_HSS_LMOTS_TYPES
#define CKA_HSS_LMOTS_TYPES 0x0000061BUL
#endif
#ifndef CKA_HSS_KEYS_REMAINING
#define CKA_HSS_KEYS_REMAINING 0x0000061CUL
#endif
