#include "pcscfaults.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> g_transactionArmed{false};
std::atomic<LONG> g_transactionResult{SCARD_S_SUCCESS};
std::atomic<int> g_commandArmed{-1};
std::atomic<LONG> g_commandResult{SCARD_S_SUCCESS};
std::atomic<int> g_commandTimes{0};

template <typename Function>
Function real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) {
        std::abort(); // pcsc-lite is linked into every program that carries this file
    }
    return reinterpret_cast<Function>(symbol);
}

} // namespace

namespace pcscfaults {

void failNextTransaction(LONG result) {
    g_transactionResult = result;
    g_transactionArmed = true;
}

void failNextCommand(std::uint8_t instruction, LONG result, int times) {
    g_commandResult = result;
    g_commandTimes = times;
    g_commandArmed = times > 0 ? instruction : -1;
}

bool pending() {
    return g_transactionArmed || g_commandArmed >= 0;
}

void clear() {
    g_transactionArmed = false;
    g_commandArmed = -1;
}

} // namespace pcscfaults

extern "C" LONG SCardBeginTransaction(SCARDHANDLE hCard) {
    static const auto forward = real<LONG (*)(SCARDHANDLE)>("SCardBeginTransaction");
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
    if (armed >= 0 && pbSendBuffer != nullptr && cbSendLength > 5 && pbSendBuffer[1] == armed) {
        if (--g_commandTimes <= 0) {
            g_commandArmed = -1;
        }
        if (pcbRecvLength != nullptr) {
            *pcbRecvLength = 0;
        }
        return g_commandResult;
    }
    return forward(hCard, pioSendPci, pbSendBuffer, cbSendLength, pioRecvPci, pbRecvBuffer, pcbRecvLength);
}
