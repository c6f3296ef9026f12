/* Establishes a PC/SC context through PCSCLITE_CSOCK_NAME and lists the readers.
 * Prints "context ok" and one line per reader; exits 1 when no context can be had. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winscard.h>

int main(void) {
    SCARDCONTEXT ctx;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &ctx);
    if (rv != SCARD_S_SUCCESS) {
        printf("context failed %08x\n", (unsigned)rv);
        return 1;
    }
    printf("context ok\n");
    DWORD len = 0;
    rv = SCardListReaders(ctx, NULL, NULL, &len);
    if (rv == SCARD_S_SUCCESS && len > 0) {
        char* names = malloc(len);
        if (names && SCardListReaders(ctx, NULL, names, &len) == SCARD_S_SUCCESS) {
            for (char* p = names; *p; p += strlen(p) + 1)
                printf("reader %s\n", p);
        }
        free(names);
    } else {
        printf("readers %08x\n", (unsigned)rv);
    }
    SCardReleaseContext(ctx);
    return 0;
}
