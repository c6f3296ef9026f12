/*
 * Exercises the PC/SC layer in virtual-card mode, where reader and card are reached over HTTP
 * instead of through the system's smart card service. A settings guard points that layer at a
 * scripted simulator or at a chosen address, and the tests then check reader listing, connecting,
 * polling, APDU exchange and which addresses are accepted. Where a simulator is used, it is
 * created before the guard and answers in the same thread while the call under test waits.
 */
#include "fakesimulator.h"

#include "Card/pcsc.h"
#include "Card/pcsccontext.h"
#include "core/scexception.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTcpServer>

#include <vector>

namespace {

// One simulator state with the results it must lead to. `eventState` leaves out
// SCARD_STATE_CHANGED: the test adds it for the first poll and expects it gone in the second.
struct StateCase {
    const char* state;
    bool reachable;
    LONG listResult;
    LONG connectResult;
    DWORD eventState;
};

class PcscVirtualState : public ::testing::TestWithParam<StateCase> {};

TEST_P(PcscVirtualState, ReadersCardsAndPolling) {
    const StateCase& c = GetParam();
    FakeSimulator simulator;
    simulator.state = QString::fromLatin1(c.state);
    QString url = simulator.url();
    // The temporary server only yields a port number. It closes at the end of this block, so a
    // connection to that port is refused, while the simulator keeps running without being asked.
    if (!c.reachable) {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        url = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    }
    VirtualCardMode mode(url);

    PcscContext context;
    EXPECT_EQ(context.handle(), 0u);

    DWORD length = 0;
    // Without a buffer the call only reports the length needed, or the error for a missing reader.
    EXPECT_EQ(PCSC::listReaders(context.handle(), nullptr, nullptr, &length), c.listResult);
    if (c.listResult == SCARD_S_SUCCESS) {
        // "Virtual" has 7 characters, plus its own terminator and a second one that ends the list:
        // 9.
        EXPECT_EQ(length, 9u);
        std::vector<wchar_t> names(length, L'x');
        ASSERT_EQ(PCSC::listReaders(context.handle(), nullptr, names.data(), &length), SCARD_S_SUCCESS);
        EXPECT_EQ(std::wstring(names.data(), length), std::wstring(L"Virtual\0\0", 9));
    }

    // Arbitrary marker values, which show afterwards whether connect() wrote to its output
    // parameters.
    SCARDHANDLE card = 0x77;
    DWORD protocol = 0x55;
    EXPECT_EQ(
        PCSC::connect(context.handle(), L"Virtual", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card, &protocol),
        c.connectResult);
    EXPECT_EQ(card, 0x77u) << "the handle is not written in virtual mode";
    EXPECT_EQ(protocol, 0x55u);

    winapi::SCARD_READERSTATEW reader;
    reader.szReader = L"Virtual";
    // UNAWARE says the caller knows no state yet, so the first poll has to report the present
    // state together with the changed flag.
    reader.dwCurrentState = SCARD_STATE_UNAWARE;
    EXPECT_EQ(PCSC::getStatusChange(context.handle(), 0, &reader, 1), SCARD_S_SUCCESS);
    EXPECT_EQ(reader.dwEventState, c.eventState | SCARD_STATE_CHANGED);
    // Feeds the reported state back without the flag, as a polling caller does. PRESENT|CHANGED
    // from the first poll becomes PRESENT, and the second poll must return exactly PRESENT.
    reader.dwCurrentState = reader.dwEventState & ~SCARD_STATE_CHANGED;
    EXPECT_EQ(PCSC::getStatusChange(context.handle(), 0, &reader, 1), SCARD_S_SUCCESS);
    EXPECT_EQ(reader.dwEventState, c.eventState) << "no change is reported twice";
}

// "CardRemoved" keeps the reader in the list and fails only the connect, while
// "ReaderDisconnected" also empties the list. The last case shows that an unreachable simulator
// counts as a disconnected reader.
INSTANTIATE_TEST_SUITE_P(
    States, PcscVirtualState,
    ::testing::Values(StateCase{"CardConnected", true, SCARD_S_SUCCESS, SCARD_S_SUCCESS, SCARD_STATE_PRESENT},
                      StateCase{"ReaderDisconnected", true, SCARD_E_NO_READERS_AVAILABLE,
                                SCARD_E_NO_SMARTCARD, SCARD_STATE_EMPTY},
                      StateCase{"CardRemoved", true, SCARD_S_SUCCESS, SCARD_E_NO_SMARTCARD,
                                SCARD_STATE_EMPTY},
                      StateCase{"", true, SCARD_S_SUCCESS, SCARD_E_NO_SMARTCARD, SCARD_STATE_EMPTY},
                      StateCase{"CardConnected", false, SCARD_E_NO_READERS_AVAILABLE, SCARD_E_NO_SMARTCARD,
                                SCARD_STATE_EMPTY}));

TEST(PcscVirtual, TooSmallReaderBufferIsRefused) {
    FakeSimulator simulator;
    VirtualCardMode mode(simulator.url());
    wchar_t names[4] = {L'x', L'x', L'x', L'x'};
    // Room for 4 characters where 9 are needed: the call must report 9 and leave the buffer
    // untouched.
    DWORD length = 4;
    EXPECT_EQ(PCSC::listReaders(0, nullptr, names, &length), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 9u);
    EXPECT_EQ(names[0], L'x');
}

TEST(PcscVirtual, ApduTravelsInBase64WithTheSimulatorId) {
    FakeSimulator simulator;
    simulator.card = [](const QByteArray& command) {
        return command == QByteArray::fromHex("00a4040c02abcd") ? QByteArray::fromHex("0102039000")
                                                                : QByteArray::fromHex("6d00");
    };
    // The id contains characters that have a meaning in a query. Unescaped, it would arrive as
    // simulatorId "card 1" and a second item x with the value "y".
    VirtualCardMode mode(simulator.url(), QStringLiteral("card 1&x=y"));
    EXPECT_EQ(PCSC::transmitToSimulator(QByteArray::fromHex("00a4040c02abcd")),
              QByteArray::fromHex("0102039000"));
    EXPECT_EQ(simulator.apduIds, QStringList{"card 1&x=y"});
    EXPECT_EQ(PCSC::querySimulatorState(), QStringLiteral("CardConnected"));
    EXPECT_EQ(simulator.stateQueryIds, QStringList{"card 1&x=y"}) << "the id stays one query value";
}

TEST(PcscVirtual, FailedExchangeGivesNoBytes) {
    FakeSimulator simulator; // no card: the simulator answers 503
    VirtualCardMode mode(simulator.url());
    // The failure shows as an empty array and not as an exception, so callers have to check for
    // emptiness.
    EXPECT_TRUE(PCSC::transmitToSimulator(QByteArray::fromHex("00b0000010")).isEmpty());
}

TEST(PcscVirtual, OnlyLoopbackHttpAddressesAreUsed) {
    struct Case {
        QString base;
        bool accepted;
    };
    // Accepted are plain http addresses with a literal loopback IP. The name localhost is refused
    // although it usually means the same host, and so are other schemes and addresses with user
    // and password.
    const QList<Case> cases = {
        {QString(), true}, // the default
        {"http://127.0.0.1:9080", true},
        {"http://127.0.0.2:1234/", true},
        {"http://[::1]:9080", true},
        {"http://192.0.2.10:9080", false},
        {"http://example.invalid:9080", false},
        {"http://localhost:9080", false},
        {"https://127.0.0.1:9080", false},
        {"file:///tmp/x", false},
        {"http://user:pw@127.0.0.1:9080", false},
    };
    for (const Case& c : cases) {
        VirtualCardMode mode(c.base);
        const auto url = PCSC::simulatorAddress(QStringLiteral("/card/apdu"));
        EXPECT_EQ(url.has_value(), c.accepted) << c.base.toStdString();
        if (url) {
            EXPECT_TRUE(url->path().endsWith(QLatin1String("/card/apdu"))) << url->toString().toStdString();
            EXPECT_FALSE(url->path().contains(QLatin1String("//")));
        }
    }
    // The braces matter: with parentheses this line would declare a function instead of creating
    // the guard.
    VirtualCardMode mode{QString()};
    EXPECT_EQ(PCSC::simulatorAddress(QStringLiteral("/card/state"))->toString(),
              QStringLiteral("http://127.0.0.1:9080/card/state"));
}

TEST(PcscVirtual, RefusedAddressLooksLikeAMissingReader) {
    VirtualCardMode mode(QStringLiteral("http://192.0.2.10:9"));
    EXPECT_EQ(PCSC::querySimulatorState(), QStringLiteral("ReaderDisconnected"));
    EXPECT_TRUE(PCSC::transmitToSimulator(QByteArray::fromHex("00b0000010")).isEmpty());
}

TEST(PcscVirtual, SimulatorThatNeverAnswersCountsAsGone) {
    // The silent simulator is waited for until the time-out: a short one here.
    const int previousTimeout = PCSC::simulatorTimeoutMs.exchange(300);
    // The time-out is shared by the whole process, so it is put back even if the test ends early;
    // later tests would otherwise wait only 300 ms.
    const auto restore = qScopeGuard([previousTimeout] { PCSC::simulatorTimeoutMs = previousTimeout; });
    FakeSimulator simulator;
    simulator.silent = true;
    VirtualCardMode mode(simulator.url());
    EXPECT_FALSE(PCSC::isSimulatorReaderPresent());
    EXPECT_TRUE(PCSC::transmitToSimulator(QByteArray::fromHex("00b0000010")).isEmpty());
    // One request for each of the two calls: a time-out causes no retry, and it does not keep the
    // next call from trying again.
    EXPECT_EQ(simulator.requests, 2);
}

TEST(PcscContextTest, VirtualModeNeedsNoService) {
    FakeSimulator simulator;
    VirtualCardMode mode(simulator.url());
    PcscContext context; // the destructor releases handle 0 and ignores the failure
    EXPECT_EQ(context.handle(), 0u);
}

} // namespace
