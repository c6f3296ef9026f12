/* A host that finalises the module from an exit handler, as OpenSSL's pkcs11 engine does when a
 * key load fails: the handler is registered before the module is loaded, so it runs after the
 * module's own exit-time clean-up. The host exits 0 only when C_Finalize answers cleanly. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <pkcs11.h>

#include "support/loadmodule.h"

static CK_FUNCTION_LIST_PTR functions;
static int finalizeRounds = 1;

static void finalizeAtExit(void) {
    for (int round = 0; round < finalizeRounds; ++round) {
        const CK_RV rv = functions->C_Finalize(NULL);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_NOT_INITIALIZED) {
            fprintf(stderr, "C_Finalize at exit answered %#lx\n", (unsigned long)rv);
            _exit(3);
        }
    }
    fprintf(stderr, "C_Finalize at exit done\n");
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s MODULE [open-sessions]\n", argv[0]);
        return 2;
    }
    if (atexit(finalizeAtExit) != 0) {
        return 2;
    }
    void* module;
    if (!loadModule(argv[1], &module, &functions)) {
        return 2;
    }
    CK_C_INITIALIZE_ARGS args = {0};
    args.flags = CKF_OS_LOCKING_OK;
    if (functions->C_Initialize(&args) != CKR_OK) {
        return 2;
    }
    /* Touch the slot, token and session tables so that they exist at exit. */
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    if (functions->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) {
        return 2;
    }
    if (argc > 2) {
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_SESSION_HANDLE session;
            if (functions->C_OpenSession(slots[i], CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK) {
                return 2;
            }
        }
        /* A second C_Finalize must answer CKR_CRYPTOKI_NOT_INITIALIZED, not fail. */
        finalizeRounds = 2;
    }
    /* Leaves without C_Finalize and without dlclose, as such hosts do. */
    return 0;
}
