/*
 * Implements the WinSCard calls on one global FakeWinScard. Tests fill in its results and replies
 * through Fake(), and the calls read these and record their arguments in the same object for the
 * test to check. It has no lock, so the calls and the test must not run at the same time.
 */
#include "FakeWinScard.h"

#include <algorithm>
#include <cstring>

namespace {
FakeWinScard fake;
}

FakeWinScard& Fake() {
    return fake;
}

void ResetFake() {
    fake = FakeWinScard{};
}

LONG SCardStatusW(SCARDHANDLE, LPWSTR, DWORD*, DWORD*, DWORD* pdwProtocol, BYTE*, DWORD*) {
    if (fake.statusResult != 0) {
        return fake.statusResult;
    }
    if (pdwProtocol != nullptr) {
        *pdwProtocol = fake.protocol;
    }
    return 0;
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST* pioSendPci, const BYTE* pbSendBuffer,
                   DWORD cbSendLength, SCARD_IO_REQUEST*, BYTE* pbRecvBuffer, DWORD* pcbRecvLength) {
    // Taken before the command is added, so the first transmit has index 0 in failTransmitAt.
    const std::size_t index = fake.commands.size();
    fake.commands.emplace_back(pbSendBuffer, pbSendBuffer + cbSendLength);
    fake.receiveLengths.push_back(*pcbRecvLength);
    fake.pciProtocols.push_back(pioSendPci->dwProtocol);
    if (fake.failTransmitAt && *fake.failTransmitAt == index) {
        return fake.transmitFailure;
    }
    const Bytes reply = fake.respond ? fake.respond(fake.commands.back()) : Bytes{0x90, 0x00};
    // A reply that does not fit fails before any byte is copied, leaving the caller's buffer and
    // length as they were.
    if (reply.size() > *pcbRecvLength) {
        return static_cast<LONG>(0x80100008);
    }
    std::copy(reply.begin(), reply.end(), pbRecvBuffer);
    *pcbRecvLength = static_cast<DWORD>(reply.size());
    return 0;
}

LONG SCardBeginTransaction(SCARDHANDLE) {
    ++fake.beginCalls;
    return 0;
}

LONG SCardEndTransaction(SCARDHANDLE, DWORD dwDisposition) {
    fake.endDispositions.push_back(dwDisposition);
    return fake.endResult;
}
