/*
 * Defines three PC/SC functions in the program itself, so that calls land here first and are then
 * forwarded to pcsc-lite. The functions of the namespace only set shared state; the wrappers read
 * it on the next matching call and change the result or the answer. Transaction, command and
 * shortening faults are used up by the calls they hit, while an unknown reader stays until it is
 * cleared. Calls may come from several threads, so the state is atomic or guarded by a mutex.
 */
#include "pcscfaults.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

std::atomic<bool> g_transactionArmed{false};
std::atomic<LONG> g_transactionResult{SCARD_S_SUCCESS};
// Holds the instruction byte to fail. An int is used because -1, meaning none, must differ from
// the byte values 0 to 255.
std::atomic<int> g_commandArmed{-1};
std::atomic<LONG> g_commandResult{SCARD_S_SUCCESS};
std::atomic<int> g_commandTimes{0};
// Instruction, P1 and P2 of the command whose answer loses a byte, -1 when none.
std::atomic<long> g_shortenArmed{-1};
// The reader whose state is unknown (status queries come from the status observer's thread).
std::mutex g_unknownMutex;
std::string g_unknownReader;

template <typename Function>
Function real(const char* name) {
    // RTLD_NEXT looks for the symbol after this program in the search order. An ordinary lookup
    // would find the wrapper itself, and it would call itself without end.
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::abort(); // pcsc-lite is linked into every program that carries this file
    }
    return reinterpret_cast<Function>(symbol);
}

} // namespace

namespace pcscfaults {

void failNextTransaction(LONG result) {
    // The result is stored before the flag, so a thread that sees the flag set also sees the
    // result that goes with it.
    g_transactionResult = result;
    g_transactionArmed = true;
}

void failNextCommand(std::uint8_t instruction, LONG result, int times) {
    g_commandResult = result;
    g_commandTimes = times;
    // Armed last, once result and count are in place. A count of 0 or less disarms instead.
    g_commandArmed = times > 0 ? instruction : -1;
}

void shortenNextAnswer(std::uint8_t instruction, std::uint8_t p1, std::uint8_t p2) {
    // Packs the three bytes into one number that can be compared in a single step: B0, 01, 02
    // becomes 0xB00102.
    g_shortenArmed = (long(instruction) << 16) | (long(p1) << 8) | p2;
}

bool pending() {
    // An unknown reader is not counted, as it is a lasting state and not a failure waiting for one
    // call.
    return g_transactionArmed || g_commandArmed >= 0 || g_shortenArmed >= 0;
}

void makeReaderUnknown(const std::string& reader) {
    const std::lock_guard<std::mutex> lock(g_unknownMutex);
    g_unknownReader = reader;
}

void clear() {
    g_transactionArmed = false;
    g_commandArmed = -1;
    g_shortenArmed = -1;
    const std::lock_guard<std::mutex> lock(g_unknownMutex);
    g_unknownReader.clear();
}

} // namespace pcscfaults

extern "C" LONG SCardBeginTransaction(SCARDHANDLE hCard) {
    static const auto forward = real<LONG (*)(SCARDHANDLE)>("SCardBeginTransaction");
    // exchange tests and clears the flag in one step, so of two threads arriving together only one
    // gets the failure.
    if (g_transactionArmed.exchange(false)) {
        return g_transactionResult;
    }
    return forward(hCard);
}

extern "C" LONG SCardTransmit(SCARDHANDLE hCard, const SCARD_IO_REQUEST* pioSendPci, LPCBYTE pbSendBuffer,
                              DWORD cbSendLength, SCARD_IO_REQUEST* pioRecvPci, LPBYTE pbRecvBuffer,
                              LPDWORD pcbRecvLength) {
    static const auto forward = real<LONG (*)(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD,
                                              SCARD_IO_REQUEST*, LPBYTE, LPDWORD)>("SCardTransmit");
    const int armed = g_commandArmed;
    // More than 5 bytes means a 4-byte header, a length byte and at least one byte of data. Byte 1
    // of a command is its instruction.
    if (armed >= 0 && pbSendBuffer != nullptr && cbSendLength > 5 && pbSendBuffer[1] == armed) {
        // With a count of 2, the first match leaves 1 and stays armed; the second reaches 0 and
        // disarms, yet still returns the failure.
        if (--g_commandTimes <= 0) {
            g_commandArmed = -1;
        }
        if (pcbRecvLength != nullptr) {
            *pcbRecvLength = 0;
        }
        return g_commandResult;
    }
    // A command too short to have a header gets -2, which equals neither a packed header nor the
    // -1 of the unarmed state.
    const long header = pbSendBuffer != nullptr && cbSendLength >= 4
                            ? (long(pbSendBuffer[1]) << 16) | (long(pbSendBuffer[2]) << 8) | pbSendBuffer[3]
                            : -2;
    // The exchange comes last, so a command with another header does not use up the fault.
    const bool shorten = g_shortenArmed >= 0 && header == g_shortenArmed && g_shortenArmed.exchange(-1) >= 0;
    const LONG result =
        forward(hCard, pioSendPci, pbSendBuffer, cbSendLength, pioRecvPci, pbRecvBuffer, pcbRecvLength);
    if (shorten && result == SCARD_S_SUCCESS && pcbRecvLength != nullptr && *pcbRecvLength > 2) {
        // The status word moves one byte to the front, over the last data byte.
        const DWORD length = *pcbRecvLength;
        // For an answer D1 D2 D3 90 00 the length is 5: 90 goes over D3, 00 follows it, and the
        // caller gets D1 D2 90 00 with length 4.
        pbRecvBuffer[length - 3] = pbRecvBuffer[length - 2];
        pbRecvBuffer[length - 2] = pbRecvBuffer[length - 1];
        *pcbRecvLength = length - 1;
    }
    return result;
}

extern "C" LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout,
                                     SCARD_READERSTATE* rgReaderStates, DWORD cReaders) {
    static const auto forward =
        real<LONG (*)(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD)>("SCardGetStatusChange");
    // Forwarded before the lock is taken, since this call can block for its whole time-out and
    // would hold up makeReaderUnknown and clear.
    const LONG result = forward(hContext, dwTimeout, rgReaderStates, cReaders);
    const std::lock_guard<std::mutex> lock(g_unknownMutex);
    if (g_unknownReader.empty() || rgReaderStates == nullptr) {
        return result;
    }
    bool changed = false;
    for (DWORD i = 0; i < cReaders; ++i) {
        SCARD_READERSTATE& state = rgReaderStates[i];
        if (state.szReader == nullptr || g_unknownReader != state.szReader) {
            continue;
        }
        // The caller passes the state it last knew in dwCurrentState. Once that includes unknown,
        // the change flag is left out; otherwise a waiting caller would be woken again and again.
        const bool seen = (state.dwCurrentState & SCARD_STATE_UNKNOWN) != 0;
        state.dwEventState = SCARD_STATE_UNKNOWN | (seen ? 0 : SCARD_STATE_CHANGED);
        state.cbAtr = 0;
        changed = changed || !seen;
    }
    // A change ends the wait: pcsc-lite answers success then, not the time-out.
    return changed && result == SCARD_E_TIMEOUT ? SCARD_S_SUCCESS : result;
}
