#pragma once

// The Cryptoki 3.0 declarations with the platform's native types and layout, and the 3.1 names
// that the 3.0 set lacks.

#include <pkcs11.h>

#ifndef CKR_AEAD_DECRYPT_FAILED
#define CKR_AEAD_DECRYPT_FAILED 0x00000035UL
#endif
#ifndef CKR_KEY_EXHAUSTED
#define CKR_KEY_EXHAUSTED 0x00000203UL
#endif
