/*
 * Drives CardTransactionHandler against the scripted card and checks both sides of each call: what
 * the exchange holds afterwards, and which commands, buffer sizes and dispositions the fake
 * recorded. A test sets the fake's replies or failures first, then builds a handler and calls it.
 * The fake is one global object, so it has to be reset between tests and also between the rows of
 * a table. The handler logs to stdout, so a test that provokes log output captures stdout before
 * it builds the handler.
 */
#include "CardTransactionHandler.h"
#include "FakeWinScard.h"
#include "TestBytes.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

namespace {

class Transport : public testing::Test {
protected:
    // A leftover respond would be worse than stale data here: several tests give it a lambda that
    // refers to their own locals, which are gone once the test ends.
    void SetUp() override { ResetFake(); }
};

TEST_F(Transport, ProtocolControlInformation) {
    struct Case {
        DWORD protocol;
        LONG statusResult;
        DWORD pci;
    };
    // In the last row the status query fails, so the card's T0 never reaches the handler and it
    // falls back to the T1 control information.
    const Case cases[] = {{SCARD_PROTOCOL_T0, 0, SCARD_PROTOCOL_T0},
                          {SCARD_PROTOCOL_T1, 0, SCARD_PROTOCOL_T1},
                          {SCARD_PROTOCOL_T0, static_cast<LONG>(SCARD_E_INVALID_HANDLE), SCARD_PROTOCOL_T1}};
    for (const Case& c : cases) {
        ResetFake();
        Fake().protocol = c.protocol;
        Fake().statusResult = c.statusResult;
        CardTransactionHandler handler(1);
        ApduExchange exchange(MakeSelectPkcs15ApplicationApdu());
        handler.Transmit(exchange);
        ASSERT_EQ(Fake().pciProtocols.size(), 1u);
        EXPECT_EQ(Fake().pciProtocols[0], c.pci);
        EXPECT_EQ(Fake().receiveLengths[0], 510u);
    }
}

TEST_F(Transport, HandleZeroIsLoggedOnce) {
    testing::internal::CaptureStdout();
    // The constructor itself writes the line, so the capture must already be running.
    CardTransactionHandler handler(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] [ERROR] CardTransactionHandler SCARDHANDLE hSCard_ = 0 is illegal value for proper "
                       "communication with any card!\n"),
              std::string::npos);
}

TEST_F(Transport, GetResponseChains) {
    struct Case {
        std::vector<Bytes> replies;
        std::vector<Bytes> commands;
        std::vector<DWORD> receiveLengths;
        Bytes data;
        BYTE sw1, sw2;
    };
    const Bytes all256(256, 0x33);
    // Each GET RESPONSE takes its Le from SW2 and offers room for that data plus the two status
    // bytes: 61 10 gives Le 10 and 16 + 2 = 18 bytes. 61 00 stands for 256 bytes, so Le goes out
    // as 00 with a buffer of 258. Data before each 61 xx is kept and joined in order. 6C 20 is
    // handed back as it is, with no second command.
    const Case cases[] = {
        {{Hex("AA BB 90 00")}, {Hex("00 B0 00 00 02")}, {510}, Hex("AA BB"), 0x90, 0x00},
        {{Hex("AA 61 10"), Concat({Bytes(16, 0x44), Hex("90 00")})},
         {Hex("00 B0 00 00 02"), Hex("00 C0 00 00 10")},
         {510, 18},
         Concat({Hex("AA"), Bytes(16, 0x44)}),
         0x90,
         0x00},
        {{Hex("61 00"), Concat({all256, Hex("90 00")})},
         {Hex("00 B0 00 00 02"), Hex("00 C0 00 00 00")},
         {510, 258},
         all256,
         0x90,
         0x00},
        {{Hex("01 61 02"), Hex("02 03 61 01"), Hex("04 90 00")},
         {Hex("00 B0 00 00 02"), Hex("00 C0 00 00 02"), Hex("00 C0 00 00 01")},
         {510, 4, 3},
         Hex("01 02 03 04"),
         0x90,
         0x00},
        {{Hex("6C 20")}, {Hex("00 B0 00 00 02")}, {510}, {}, 0x6C, 0x20},
    };
    for (const Case& c : cases) {
        ResetFake();
        std::size_t next = 0;
        // at() throws if the handler sends more commands than the row has replies, so a chain that
        // runs too long cannot read past the vector.
        Fake().respond = [&](const Bytes&) { return c.replies.at(next++); };
        CardTransactionHandler handler(1);
        ApduExchange exchange(MakeReadBinaryApdu(0, 0, 2));
        handler.Transmit(exchange);
        EXPECT_EQ(Fake().commands, c.commands);
        EXPECT_EQ(Fake().receiveLengths, c.receiveLengths);
        EXPECT_EQ(exchange.responseData, c.data);
        EXPECT_EQ(exchange.sw1, c.sw1);
        EXPECT_EQ(exchange.sw2, c.sw2);
    }
}

TEST_F(Transport, FailedTransmitInTheChainKeepsTheDataSoFar) {
    Fake().respond = [](const Bytes&) { return Hex("AA 61 05"); };
    // The index counts from zero: the READ BINARY is call 0 and succeeds with AA, the first GET
    // RESPONSE is call 1 and fails.
    Fake().failTransmitAt = 1;
    CardTransactionHandler handler(1);
    ApduExchange exchange(MakeReadBinaryApdu(0, 0, 2));
    handler.Transmit(exchange);
    EXPECT_EQ(exchange.status, SCARD_W_REMOVED_CARD);
    EXPECT_EQ(exchange.responseData, Hex("AA"));
    // The fake records a command before it fails it, so the refused GET RESPONSE counts too.
    EXPECT_EQ(Fake().commands.size(), 2u);
}

TEST_F(Transport, FailedFirstTransmitLeavesTheExchangeEmpty) {
    Fake().failTransmitAt = 0;
    CardTransactionHandler handler(1);
    ApduExchange exchange(MakeReadBinaryApdu(0, 0, 2));
    handler.Transmit(exchange);
    EXPECT_EQ(exchange.status, SCARD_W_REMOVED_CARD);
    // No reply arrived, so the status word keeps its zero start value, and callers have to look at
    // status to see the failure.
    EXPECT_EQ(exchange.sw1, 0);
    EXPECT_TRUE(exchange.responseData.empty());
}

TEST_F(Transport, EndlessGetResponseChainIsCut) {
    Fake().respond = [](const Bytes&) { return Hex("AA 61 01"); };
    testing::internal::CaptureStdout();
    CardTransactionHandler handler(1);
    ApduExchange exchange(MakeReadBinaryApdu(0, 0, 2));
    handler.Transmit(exchange);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exchange.status, SCARD_E_UNEXPECTED);
    // The limit applies to the GET RESPONSE commands alone; the first command comes on top of it.
    EXPECT_EQ(Fake().commands.size(), 1u + kMaxGetResponseTurns);
    EXPECT_TRUE(exchange.IsError());
}

TEST_F(Transport, ShortReplyInTheChainStopsIt) {
    std::size_t n = 0;
    // A reply of one byte cannot hold a status word. The handler reports it as an unexpected error
    // and sends no third command.
    Fake().respond = [&](const Bytes&) { return n++ == 0 ? Hex("AA 61 01") : Hex("90"); };
    testing::internal::CaptureStdout();
    CardTransactionHandler handler(1);
    ApduExchange exchange(MakeReadBinaryApdu(0, 0, 2));
    handler.Transmit(exchange);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(exchange.status, SCARD_E_UNEXPECTED);
    EXPECT_EQ(Fake().commands.size(), 2u);
}

TEST_F(Transport, OversizedCommandIsNotSent) {
    testing::internal::CaptureStdout();
    CardTransactionHandler handler(1);
    // 300 bytes do not fit the single length byte of a short command, which ends at 255. The
    // handler refuses the exchange before anything reaches the card.
    ApduExchange exchange(MakePsoComputeSignatureApdu(Bytes(300, 1)));
    handler.Transmit(exchange);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Fake().commands.empty());
    EXPECT_EQ(exchange.status, SCARD_E_INVALID_PARAMETER);
}

TEST_F(Transport, Transactions) {
    {
        CardTransactionHandler handler(1);
        // Ending without a begin succeeds and does nothing, so SCardEndTransaction is not called.
        EXPECT_EQ(handler.EndTransaction().status, 0u);
        EXPECT_TRUE(Fake().endDispositions.empty());
        EXPECT_EQ(handler.BeginTransaction().status, 0u);
        EXPECT_EQ(handler.EndTransaction().status, 0u);
        EXPECT_EQ(Fake().endDispositions, std::vector<DWORD>{SCARD_LEAVE_CARD});
    }
    testing::internal::CaptureStdout();
    // Set after the first block, so that only the forced end in the next destructor fails.
    Fake().endResult = static_cast<LONG>(SCARD_E_NOT_TRANSACTED);
    {
        CardTransactionHandler handler(1);
        // The transaction is left open on purpose; the destructor has to end it and log the
        // result, 80100016 being SCARD_E_NOT_TRANSACTED in hex.
        handler.BeginTransaction();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // One end comes from the explicit call in the first block and one from the second handler's
    // destructor. The first destructor added none, because its transaction was already closed.
    EXPECT_EQ(Fake().endDispositions.size(), 2u);
    EXPECT_NE(
        out.find("] [WARNING] Transaction open in destruction! End transaction properly before destruction! "
                 "Force ended with errorcode: 80100016\n"),
        std::string::npos)
        << out;
}

} // namespace
