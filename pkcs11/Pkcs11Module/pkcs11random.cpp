// C_GenerateRandom: random bytes from the operating system's generator. Hosts (pkcs11-tool's
// self-test among them) take a session's random numbers for granted; the card's own generator is
// not used, so the token does not claim CKF_RNG.

#include <botan/system_rng.h>

#include "core/pkcsexception.h"
#include "exportframe.h"
#include "pkcs11general.h"
#include "pkcs11helpers.h"
#include "pkcs11sessions.h"

CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen) {
    return runExported("GenerateRandom", [&]() -> CK_RV {
        checkInitialized();
        getSession(hSession);
        if (ulRandomLen == 0) {
            return CKR_OK;
        }
        checkNotNull(RandomData);
        Botan::system_rng().randomize(RandomData, ulRandomLen);
        return CKR_OK;
    });
}
