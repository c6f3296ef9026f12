#pragma once

#include "core/cryptoki.h"

// The result of one encryption or decryption call under the Cryptoki buffer rules, and whether
// the operation stays active: only after a successful length query and after
// CKR_BUFFER_TOO_SMALL, which both report the needed length.
struct BufferOutcome {
    CK_RV rv;
    bool keepsOperation;
};

// C_EncryptFinal and C_DecryptFinal: single-block RSA leaves nothing pending, so the answer is
// empty, but a length query and a short buffer are answered with one block's length as the
// other calls do.
inline BufferOutcome finishWithNothingPending(CK_ULONG blockLength, CK_BYTE* output, CK_ULONG* outputLength) {
    if (outputLength == nullptr) {
        return {CKR_ARGUMENTS_BAD, false};
    }
    if (output == nullptr) {
        *outputLength = blockLength;
        return {CKR_OK, true};
    }
    if (*outputLength < blockLength) {
        *outputLength = blockLength;
        return {CKR_BUFFER_TOO_SMALL, true};
    }
    *outputLength = 0;
    return {CKR_OK, false};
}
