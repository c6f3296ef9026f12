/* Hosts that share one card across processes, as browsers, daemons and OpenSSL's engine do: a
 * process that forks after C_Initialize, a long-lived signer, and short-lived signers.
 *
 *   process_host MODULE MODE SLOT PIN [ARG]
 *     fork-finalize  logs in and signs; a forked child calls C_Finalize (it answers
 *                    CKR_CRYPTOKI_NOT_INITIALIZED: the child never initialised the module) and
 *                    leaves by _exit(); the parent signs again on the same login
 *     fork-exit      the same with a host that finalises the module in an exit handler, registered
 *                    before the fork: the child calls exit() at once, which runs the handler and the
 *                    module's end
 *     fork-init      logs in and signs; a forked child initialises the module afresh, logs in and
 *                    signs on the same slot, and the parent signs while the child is still logged
 *                    in; the child then finalises and exits, which ends every login on the card:
 *                    the parent's session stays, its signature asks for the login again
 *                    (CKR_USER_NOT_LOGGED_IN, nothing else), and after it the parent signs again
 *     signer         logs in and signs, one signature every 10 ms or so, until the file ARG exists;
 *                    where a signature answers CKR_USER_NOT_LOGGED_IN (another process ended its
 *                    own login on the card) it logs in again. Prints "signed" after each signature
 *                    and "login" after each login again, flushed at once; any other answer ends it
 *                    with status 1
 *     once           logs in, signs once and ends as ARG says: "logout" (C_Logout, C_Finalize),
 *                    "finalize" (C_Finalize, still logged in) or "exit" (exit() without either)
 * Exit status 0 when every step answered as described.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pkcs11.h>

#include "support/loadmodule.h"

static CK_FUNCTION_LIST_PTR p11;
static CK_SLOT_ID slot;
static const char* pin;

static int check(CK_RV rv, CK_RV expected, const char* what) {
    if (rv != expected) {
        fprintf(stderr, "[%ld] %s answered %#lx\n", (long)getpid(), what, (unsigned long)rv);
        return 0;
    }
    return 1;
}

static int ok(CK_RV rv, const char* what) {
    return check(rv, CKR_OK, what);
}

static int initialise(void) {
    CK_C_INITIALIZE_ARGS args = {0};
    args.flags = CKF_OS_LOCKING_OK;
    CK_ULONG count = 0;
    return ok(p11->C_Initialize(&args), "C_Initialize") &&
           ok(p11->C_GetSlotList(CK_TRUE, NULL, &count), "C_GetSlotList");
}

static int login(CK_SESSION_HANDLE session) {
    return ok(p11->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)pin, strlen(pin)), "C_Login");
}

/* Opens a session on the slot, logs in and finds the slot's first private key. */
static int openAndLogin(CK_SESSION_HANDLE* session, CK_OBJECT_HANDLE* key) {
    if (!ok(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, NULL, NULL, session), "C_OpenSession") ||
        !login(*session)) {
        return 0;
    }
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE byClass = {CKA_CLASS, &keyClass, sizeof keyClass};
    CK_ULONG found = 0;
    return ok(p11->C_FindObjectsInit(*session, &byClass, 1), "C_FindObjectsInit") &&
           ok(p11->C_FindObjects(*session, key, 1, &found), "C_FindObjects") &&
           ok(p11->C_FindObjectsFinal(*session), "C_FindObjectsFinal") && check(found, 1, "the key search");
}

/* One signature with the key: the result of C_SignInit, or else of C_Sign. */
static CK_RV sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    CK_KEY_TYPE keyType = CKK_RSA;
    CK_ATTRIBUTE attribute = {CKA_KEY_TYPE, &keyType, sizeof keyType};
    CK_RV rv = p11->C_GetAttributeValue(session, key, &attribute, 1);
    if (rv != CKR_OK) {
        return rv;
    }
    CK_MECHANISM mechanism = {keyType == CKK_EC ? CKM_ECDSA_SHA256 : CKM_SHA256_RSA_PKCS, NULL, 0};
    rv = p11->C_SignInit(session, &mechanism, key);
    if (rv != CKR_OK) {
        return rv;
    }
    CK_BYTE data[] = "data to sign";
    CK_BYTE signature[512];
    CK_ULONG length = sizeof signature;
    return p11->C_Sign(session, data, sizeof data - 1, signature, &length);
}

/* The parent's side of the fork cases: waits for the child and checks that it ended with 0. */
static int childSucceeded(pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return 0;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the child ended with status %#x\n", status);
        return 0;
    }
    return 1;
}

/* A host's exit handler that finalises the module, as OpenSSL's engine and NSS have: a forked
 * child that exits runs it too. In the child the module was never initialised. */
static void finalizeAtExit(void) {
    const CK_RV rv = p11->C_Finalize(NULL);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_NOT_INITIALIZED) {
        fprintf(stderr, "[%ld] C_Finalize at exit answered %#lx\n", (long)getpid(), (unsigned long)rv);
        _exit(3);
    }
}

static int forkFinalize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, int finalize) {
    if (!finalize && atexit(finalizeAtExit) != 0) {
        return 0;
    }
    fflush(NULL);
    const pid_t child = fork();
    if (child == 0) {
        if (!finalize) {
            exit(0);
        }
        _exit(check(p11->C_Finalize(NULL), CKR_CRYPTOKI_NOT_INITIALIZED, "the child's C_Finalize") ? 0 : 1);
    }
    const int childOk = childSucceeded(child);
    return ok(sign(session, key), "the parent's C_Sign after the child") && childOk;
}

/* The child of fork-init: a module state of its own, a login and a signature on the same slot;
 * it reports through `done` and waits for the parent's word on `go` before it finalises. */
static int childInitialisesAfresh(int done, int go) {
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE key;
    const int signedOnce =
        initialise() && openAndLogin(&session, &key) && ok(sign(session, key), "the child's C_Sign");
    char word = signedOnce ? 'y' : 'n';
    /* The parent's word is the end of the pipe: it closes it after its own signature. */
    if (write(done, &word, 1) != 1 || read(go, &word, 1) != 0) {
        return 0;
    }
    return signedOnce && ok(p11->C_Finalize(NULL), "the child's C_Finalize");
}

static int forkInit(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    int done[2];
    int go[2];
    if (pipe(done) != 0 || pipe(go) != 0) {
        return 0;
    }
    fflush(NULL);
    const pid_t child = fork();
    if (child == 0) {
        close(done[0]);
        close(go[1]);
        exit(childInitialisesAfresh(done[1], go[0]) ? 0 : 1);
    }
    close(done[1]);
    close(go[0]);
    char word = 'n';
    const int childSigned = read(done[0], &word, 1) == 1 && word == 'y';
    const int parentSigned = ok(sign(session, key), "the parent's C_Sign beside the child's login");
    close(go[1]);
    if (!childSucceeded(child) || !childSigned || !parentSigned) {
        return 0;
    }
    /* The child's end reset the card: the parent's login is over, its session is not. */
    return check(sign(session, key), CKR_USER_NOT_LOGGED_IN, "the parent's C_Sign after the child's end") &&
           login(session) && ok(sign(session, key), "the parent's C_Sign after logging in again");
}

static int signer(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const char* stopFile) {
    while (access(stopFile, F_OK) != 0) {
        const CK_RV rv = sign(session, key);
        if (rv == CKR_USER_NOT_LOGGED_IN) {
            if (!login(session)) {
                return 0;
            }
            printf("login\n");
        } else if (!ok(rv, "the signer's C_Sign")) {
            return 0;
        } else {
            printf("signed\n");
        }
        fflush(stdout);
        /* A signer that serves requests as they come, not one that holds the card all along. */
        usleep(10000);
    }
    return ok(p11->C_Logout(session), "C_Logout") && ok(p11->C_Finalize(NULL), "C_Finalize");
}

static int once(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, const char* end) {
    if (!ok(sign(session, key), "C_Sign")) {
        return 0;
    }
    if (strcmp(end, "exit") == 0) {
        exit(0);
    }
    if (strcmp(end, "logout") == 0 && !ok(p11->C_Logout(session), "C_Logout")) {
        return 0;
    }
    return ok(p11->C_Finalize(NULL), "C_Finalize");
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s MODULE fork-finalize|fork-exit|fork-init|signer|once SLOT PIN [ARG]\n",
                argv[0]);
        return 2;
    }
    const char* mode = argv[2];
    slot = strtoul(argv[3], NULL, 10);
    pin = argv[4];
    const char* arg = argc > 5 ? argv[5] : "";
    void* module;
    if (!loadModule(argv[1], &module, &p11)) {
        return 2;
    }
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE key;
    if (!initialise() || !openAndLogin(&session, &key)) {
        return 1;
    }
    int result = 0;
    if (strcmp(mode, "fork-finalize") == 0 || strcmp(mode, "fork-exit") == 0) {
        result = ok(sign(session, key), "the parent's first C_Sign") &&
                 forkFinalize(session, key, strcmp(mode, "fork-finalize") == 0);
    } else if (strcmp(mode, "fork-init") == 0) {
        result = ok(sign(session, key), "the parent's first C_Sign") && forkInit(session, key);
    } else if (strcmp(mode, "signer") == 0) {
        result = signer(session, key, arg);
    } else if (strcmp(mode, "once") == 0) {
        result = once(session, key, arg);
    } else {
        return 2;
    }
    if (result && strncmp(mode, "fork", 4) == 0) {
        result = ok(p11->C_Logout(session), "C_Logout") && ok(p11->C_Finalize(NULL), "C_Finalize");
    }
    return result ? 0 : 1;
}
