/* Records what a card answers, for the seeds of minidriver_card_answers_fuzzer: preloaded into a
 * PC/SC client (md-host), it appends each answer of SCardTransmit to the file named by
 * VELMORA_RECORD_ANSWERS as a 2-byte big-endian length and the answer's bytes, the harness's
 * input format after its first byte (the ATR choice). A development tool; not part of the build.
 *
 *   gcc -shared -fPIC -o record_answers.so record_answers.c $(pkg-config --cflags libpcsclite) -ldl
 *   VELMORA_RECORD_ANSWERS=answers LD_PRELOAD=./record_answers.so md-host acquire ... OPERATIONS
 */
#define _GNU_SOURCE
#include <PCSC/winscard.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef LONG (*TransmitFunction)(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*, LPBYTE,
                                 LPDWORD);

LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE send, DWORD sendLength,
                   SCARD_IO_REQUEST* receivePci, LPBYTE receive, LPDWORD receiveLength) {
    static TransmitFunction real;
    if (real == NULL) {
        real = (TransmitFunction)dlsym(RTLD_NEXT, "SCardTransmit");
    }
    const LONG rv = real(card, sendPci, send, sendLength, receivePci, receive, receiveLength);
    const char* path = getenv("VELMORA_RECORD_ANSWERS");
    if (path != NULL && rv == SCARD_S_SUCCESS && *receiveLength <= 0xFFFF) {
        FILE* file = fopen(path, "ab");
        if (file != NULL) {
            fputc((int)(*receiveLength >> 8), file);
            fputc((int)(*receiveLength & 0xFF), file);
            fwrite(receive, 1, *receiveLength, file);
            fclose(file);
        }
    }
    return rv;
}
