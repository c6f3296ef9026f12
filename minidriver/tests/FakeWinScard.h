// A scripted card behind the WinSCard calls of the minidriver, for unit tests that link the
// minidriver's core without pcsc-lite.
#pragma once

#include "common/Bytes.h"
#include "platform/WinScard.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct FakeWinScard {
    // Answers a command; the reply holds the data and the status word.
    std::function<Bytes(const Bytes& command)> respond;
    LONG statusResult = 0;
    DWORD protocol = SCARD_PROTOCOL_T1;
    std::optional<std::size_t> failTransmitAt; // index of the SCardTransmit call that fails
    LONG transmitFailure = static_cast<LONG>(0x80100069);
    LONG endResult = 0;

    std::vector<Bytes> commands;
    std::vector<DWORD> receiveLengths;
    std::vector<DWORD> pciProtocols;
    int beginCalls = 0;
    std::vector<DWORD> endDispositions;

    // Contexts and connections.
    LONG establishResult = 0;
    LONG connectResult = 0;
    LONG disconnectResult = 0;
    LONG listSizeResult = 0;
    LONG listResult = 0;
    std::u16string readers; // a multi-string, its final zero included
    int establishCalls = 0;
    int releaseCalls = 0;
    int connectCalls = 0;
    std::vector<DWORD> disconnectDispositions;
    std::u16string connectedReader;
};

// The fake every call reaches; reset by each test.
FakeWinScard& Fake();
void ResetFake();
