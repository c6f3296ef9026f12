// The library's single card export. Acquisition of FINEID cards is being built; until then every
// card is refused.
#include "Logger.h"
#include "platform/CardMod.h"
#include "platform/WinError.h"

extern "C" __attribute__((visibility("default"))) DWORD WINAPI CardAcquireContext(PCARD_DATA, DWORD) {
    LogToFile("CardAcquireContext", "Entering the function");
    return SCARD_E_UNSUPPORTED_FEATURE;
}
