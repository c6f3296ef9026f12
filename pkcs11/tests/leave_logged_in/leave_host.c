/* A host that signs with a card key and leaves without C_Logout and C_Finalize, as OpenSSL's
 * pkcs11 engine does after a successful signature, and a probe that signs on the card without
 * VERIFY, as any other PC/SC client could while a PIN stays verified.
 *
 *   leave_host MODULE MODE SLOT PIN   logs in to the slot, signs with its first private key (with
 *                                     a context-specific login when the key asks for one), then
 *       exit     calls exit() below main
 *       return   returns from main
 *       unload   unloads the module with dlclose, then ends with _exit() (no exit handler runs)
 *       fork     forks a child that calls exit() at once; the parent then signs once more on the
 *                same login (the child's exit must leave the parent's card alone) and returns
 *       waiting  a second thread waits in C_WaitForSlotEvent meanwhile; calls exit() below main
 *       login    only logs in, then returns from main
 *   leave_host probe CARD             on reader "Velmora Sim Reader CARD": MSE SET for key 01 and
 *                                     PSO COMPUTE DIGITAL SIGNATURE, no VERIFY; prints the status
 *                                     word of the latter and exits 0 when it is 6982
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pkcs11.h>
#include <winscard.h>

#include "support/loadmodule.h"

static CK_FUNCTION_LIST_PTR p11;

static int check(CK_RV rv, const char* what) {
    if (rv != CKR_OK) {
        fprintf(stderr, "%s answered %#lx\n", what, (unsigned long)rv);
        return 0;
    }
    return 1;
}

static int signOnce(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const char* pin) {
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE attributes[] = {{CKA_KEY_TYPE, &keyType, sizeof keyType},
                                 {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always}};
    if (!check(p11->C_GetAttributeValue(session, key, attributes, 2), "C_GetAttributeValue")) {
        return 0;
    }
    CK_MECHANISM mechanism = {keyType == CKK_EC ? CKM_ECDSA_SHA256 : CKM_SHA256_RSA_PKCS, NULL, 0};
    if (!check(p11->C_SignInit(session, &mechanism, key), "C_SignInit")) {
        return 0;
    }
    if (always == CK_TRUE &&
        !check(p11->C_Login(session, CKU_CONTEXT_SPECIFIC, (CK_UTF8CHAR_PTR)pin, strlen(pin)),
               "C_Login(CKU_CONTEXT_SPECIFIC)")) {
        return 0;
    }
    CK_BYTE data[] = "data to sign";
    CK_BYTE signature[512];
    CK_ULONG length = sizeof signature;
    return check(p11->C_Sign(session, data, sizeof data - 1, signature, &length), "C_Sign");
}

static void signAndExit(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const char* pin) {
    exit(signOnce(session, key, pin) ? 0 : 1);
}

static void* waitForSlotEvent(void* unused) {
    (void)unused;
    CK_SLOT_ID slot;
    p11->C_WaitForSlotEvent(0, &slot, NULL);
    return NULL;
}

static int probe(const char* card) {
    SCARDCONTEXT context;
    if (SCardEstablishContext(SCARD_SCOPE_USER, NULL, NULL, &context) != SCARD_S_SUCCESS) {
        return 2;
    }
    char names[4096];
    DWORD namesLength = sizeof names;
    if (SCardListReaders(context, NULL, names, &namesLength) != SCARD_S_SUCCESS) {
        return 2;
    }
    char wanted[64];
    snprintf(wanted, sizeof wanted, "Velmora Sim Reader %s", card);
    const char* reader = NULL;
    for (const char* name = names; *name != '\0'; name += strlen(name) + 1) {
        if (strncmp(name, wanted, strlen(wanted)) == 0 &&
            (name[strlen(wanted)] == '\0' || name[strlen(wanted)] == ' ')) {
            reader = name;
        }
    }
    SCARDHANDLE handle;
    DWORD protocol;
    if (reader == NULL ||
        SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle,
                     &protocol) != SCARD_S_SUCCESS) {
        return 2;
    }
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    /* SHA-256 with PKCS #1 for the authentication key, then a 32-byte digest to sign. */
    const BYTE mse[] = {0x00, 0x22, 0x41, 0xB6, 0x06, 0x80, 0x01, 0x42, 0x84, 0x01, 0x01};
    BYTE sign[5 + 32 + 1] = {0x00, 0x2A, 0x9E, 0x9A, 0x20};
    memset(sign + 5, 0x5A, 32);
    BYTE answer[1024];
    DWORD length = sizeof answer;
    unsigned sw = 0;
    if (SCardTransmit(handle, pci, mse, sizeof mse, NULL, answer, &length) == SCARD_S_SUCCESS) {
        length = sizeof answer;
        if (SCardTransmit(handle, pci, sign, sizeof sign, NULL, answer, &length) == SCARD_S_SUCCESS &&
            length >= 2) {
            sw = (unsigned)answer[length - 2] << 8 | answer[length - 1];
        }
    }
    /* Whatever the card did, nothing this probe may have unlocked stays. */
    SCardDisconnect(handle, SCARD_RESET_CARD);
    SCardReleaseContext(context);
    printf("PSO COMPUTE DIGITAL SIGNATURE without VERIFY: %04X\n", sw);
    return sw == 0x6982 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "probe") == 0) {
        return probe(argv[2]);
    }
    if (argc != 5) {
        fprintf(stderr, "usage: %s MODULE exit|return|unload|fork|waiting|login SLOT PIN | probe CARD\n",
                argv[0]);
        return 2;
    }
    const char* mode = argv[2];
    const CK_SLOT_ID slot = strtoul(argv[3], NULL, 10);
    const char* pin = argv[4];
    void* module;
    if (!loadModule(argv[1], &module, &p11)) {
        return 2;
    }
    CK_C_INITIALIZE_ARGS args = {0};
    args.flags = CKF_OS_LOCKING_OK;
    CK_ULONG count = 0;
    CK_SESSION_HANDLE session;
    if (!check(p11->C_Initialize(&args), "C_Initialize") ||
        !check(p11->C_GetSlotList(CK_TRUE, NULL, &count), "C_GetSlotList") ||
        !check(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, NULL, NULL, &session), "C_OpenSession") ||
        !check(p11->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin)), "C_Login")) {
        return 1;
    }
    if (strcmp(mode, "login") == 0) {
        return 0;
    }
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE byClass = {CKA_CLASS, &keyClass, sizeof keyClass};
    CK_OBJECT_HANDLE key;
    CK_ULONG found = 0;
    if (!check(p11->C_FindObjectsInit(session, &byClass, 1), "C_FindObjectsInit") ||
        !check(p11->C_FindObjects(session, &key, 1, &found), "C_FindObjects") ||
        !check(p11->C_FindObjectsFinal(session), "C_FindObjectsFinal") || found != 1) {
        return 1;
    }
    if (strcmp(mode, "exit") == 0) {
        signAndExit(session, key, pin);
    }
    if (strcmp(mode, "waiting") == 0) {
        pthread_t waiter;
        if (pthread_create(&waiter, NULL, waitForSlotEvent, NULL) != 0) {
            return 2;
        }
        signAndExit(session, key, pin);
    }
    if (!signOnce(session, key, pin)) {
        return 1;
    }
    if (strcmp(mode, "unload") == 0) {
        if (dlclose(module) != 0) {
            return 1;
        }
        _exit(0);
    }
    if (strcmp(mode, "fork") == 0) {
        fflush(NULL);
        const pid_t child = fork();
        if (child == 0) {
            exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return 1;
        }
        return signOnce(session, key, pin) ? 0 : 1;
    }
    return strcmp(mode, "return") == 0 ? 0 : 2;
}
