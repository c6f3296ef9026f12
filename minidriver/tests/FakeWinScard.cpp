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
    const std::size_t index = fake.commands.size();
    fake.commands.emplace_back(pbSendBuffer, pbSendBuffer + cbSendLength);
    fake.receiveLengths.push_back(*pcbRecvLength);
    fake.pciProtocols.push_back(pioSendPci->dwProtocol);
    if (fake.failTransmitAt && *fake.failTransmitAt == index) {
        return fake.transmitFailure;
    }
    const Bytes reply = fake.respond ? fake.respond(fake.commands.back()) : Bytes{0x90, 0x00};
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

LONG SCardEstablishContext(DWORD, const void*, const void*, SCARDCONTEXT* phContext) {
    ++fake.establishCalls;
    *phContext = fake.establishResult == 0 ? 0x1234 : 0;
    return fake.establishResult;
}

LONG SCardReleaseContext(SCARDCONTEXT) {
    ++fake.releaseCalls;
    return 0;
}

LONG SCardListReadersW(SCARDCONTEXT, LPCWSTR, LPWSTR mszReaders, DWORD* pcchReaders) {
    if (mszReaders == nullptr) {
        *pcchReaders = static_cast<DWORD>(fake.readers.size());
        return fake.listSizeResult;
    }
    if (fake.listResult != 0) {
        return fake.listResult;
    }
    std::copy(fake.readers.begin(),
              fake.readers.begin() + std::min<std::size_t>(*pcchReaders, fake.readers.size()), mszReaders);
    return 0;
}

LONG SCardConnectW(SCARDCONTEXT, LPCWSTR szReader, DWORD, DWORD, SCARDHANDLE* phCard,
                   DWORD* pdwActiveProtocol) {
    ++fake.connectCalls;
    fake.connectedReader = szReader;
    if (fake.connectResult != 0) {
        *phCard = 0x55;
        *pdwActiveProtocol = SCARD_PROTOCOL_T1;
        return fake.connectResult;
    }
    *phCard = 0x77;
    *pdwActiveProtocol = fake.protocol;
    return 0;
}

LONG SCardDisconnect(SCARDHANDLE, DWORD dwDisposition) {
    fake.disconnectDispositions.push_back(dwDisposition);
    return fake.disconnectResult;
}
