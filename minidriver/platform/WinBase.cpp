/*
 * Wipes memory by handing the block to explicit_bzero.
 */
#include "WinBase.h"

#include <cstring>

void SecureZeroMemory(PVOID block, SIZE_T size) {
    explicit_bzero(block, size);
}
