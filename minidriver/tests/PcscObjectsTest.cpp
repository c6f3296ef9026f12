// The minidriver's own PC/SC context and connection objects over the scripted fake.
#include "FakeWinScard.h"
#include "PcscCardConnection.h"
#include "PcscReaderContext.h"

#include <gtest/gtest.h>

namespace {

// Starts each test with a reset fake, because its scripted results and recorded calls outlive a
// single test.
class PcscObjects : public testing::Test {
protected:
    void SetUp() override { ResetFake(); }
};

TEST_F(PcscObjects, DisconnectWithoutConnectionMakesNoCall) {
    PcscCardConnection connection;
    // With no open handle, Disconnect succeeds without reaching the PC/SC layer; the empty list of
    // recorded dispositions proves it.
    EXPECT_EQ(connection.Disconnect(), 0);
    EXPECT_TRUE(Fake().disconnectDispositions.empty());
}

TEST_F(PcscObjects, ConnectsSharedAndDisconnectsOnce) {
    PcscCardConnection connection;
    // The 14 units run past the NUL at index 10 into the tail. The expected name ends before that
    // NUL, so whatever follows it is cut off.
    connection.SetReaderName(std::u16string(u"Reader \u00c4 0\0tail", 14));
    EXPECT_EQ(connection.ReaderNameUtf8(), "Reader \xC3\x84 0");
    EXPECT_EQ(connection.Connect(1), 0);
    EXPECT_EQ(connection.Handle(), 0x77);
    EXPECT_EQ(connection.ActiveProtocol(), SCARD_PROTOCOL_T1);
    // Even a failing disconnect gives up the handle: the error is returned once, then Handle is 0
    // and the second call returns 0 without another PC/SC call, which leaves a single recorded
    // disposition.
    Fake().disconnectResult = static_cast<LONG>(0x80100003);
    EXPECT_EQ(connection.Disconnect(), static_cast<LONG>(0x80100003));
    EXPECT_EQ(connection.Handle(), 0);
    EXPECT_EQ(connection.Disconnect(), 0);
    EXPECT_EQ(Fake().disconnectDispositions, std::vector<DWORD>{SCARD_LEAVE_CARD});
}

TEST_F(PcscObjects, FailedConnectLogsTheStatusInHexadecimal) {
    // Each row pairs a connect status with the log line it must cause; a row with an empty text
    // demands silence.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x80100069, ""},
        {0x80100017, "[ERROR] SCardConnectW failed error code hex 80100017\n"},
        {0x6, "[ERROR] SCardConnectW failed error code hex 6\n"},
    };
    for (const auto& [status, line] : cases) {
        // The fixture resets the fake once per test, so each row needs a reset of its own.
        ResetFake();
        Fake().connectResult = static_cast<LONG>(status);
        testing::internal::CaptureStdout();
        {
            // The object is destroyed before the output is read, so a complaint from its
            // destructor would be caught as well.
            PcscCardConnection connection;
            connection.SetReaderName(u"R");
            EXPECT_EQ(connection.Connect(1), static_cast<LONG>(status));
            EXPECT_EQ(connection.Handle(), 0);
            EXPECT_EQ(connection.ActiveProtocol(), 0u);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (*line == '\0') {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(out.find(line), std::string::npos) << out;
            // The first newline is also the last character, so exactly one line was printed.
            EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
        }
        EXPECT_TRUE(Fake().disconnectDispositions.empty());
    }
}

TEST_F(PcscObjects, ConnectionLeftOpenIsClosedWithAComplaint) {
    testing::internal::CaptureStdout();
    {
        // Leaving the scope without Disconnect makes the destructor close the connection itself,
        // with SCARD_LEAVE_CARD, and log an error.
        PcscCardConnection connection;
        connection.SetReaderName(u"R");
        ASSERT_EQ(connection.Connect(1), 0);
    }
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find(
            "[ERROR] Card left open without disconnect on destructor! Please, ensure proper disconnect!"),
        std::string::npos);
    EXPECT_EQ(Fake().disconnectDispositions, std::vector<DWORD>{SCARD_LEAVE_CARD});
}

TEST_F(PcscObjects, ListsAndFiltersReaders) {
    // A PC/SC multi-string ends each name with a NUL and the list with one more. The length 39 is
    // 15 + 14 + 8 units for the three terminated names, plus the closing NUL and the literal's own
    // terminator.
    Fake().readers = std::u16string(u"Alpha Reader 0\0Beta Reader 1\0alpha 2\0\0", 39);
    PcscReaderContext context;
    ASSERT_EQ(context.Establish(), 0);
    EXPECT_EQ(context.ListReaders(), 0);
    EXPECT_EQ(context.Readers(),
              (std::vector<std::u16string>{u"Alpha Reader 0", u"Beta Reader 1", u"alpha 2"}));
    EXPECT_EQ(context.GetReaders(u""), context.Readers());
    // The filter is a case-sensitive substring search: "Alpha" leaves out "alpha 2", while
    // "Reader" also matches in the middle of a name.
    EXPECT_EQ(context.GetReaders(u"Alpha"), std::vector<std::u16string>{u"Alpha Reader 0"});
    EXPECT_EQ(context.GetReaders(u"Reader"),
              (std::vector<std::u16string>{u"Alpha Reader 0", u"Beta Reader 1"}));
    // The name has to contain the filter, not the other way round.
    EXPECT_TRUE(context.GetReaders(u"Alpha Reader 0 and more").empty());
}

TEST_F(PcscObjects, FailedListingsLeaveTheListEmpty) {
    PcscReaderContext context;
    ASSERT_EQ(context.Establish(), 0);
    Fake().readers = u"";
    EXPECT_EQ(context.ListReaders(), 0);
    EXPECT_TRUE(context.Readers().empty());
    Fake().readers = std::u16string(u"A\0\0", 3);
    Fake().listSizeResult = static_cast<LONG>(0x8010002E);
    EXPECT_EQ(context.ListReaders(), static_cast<LONG>(0x8010002E));
    EXPECT_TRUE(context.GetReaders(u"").empty());
    Fake().listSizeResult = 0;
    // This failure is not passed on: ListReaders returns 0 and the list is merely empty, so a
    // caller has to look at Readers as well as at the status.
    Fake().listResult = static_cast<LONG>(0x80100008);
    EXPECT_EQ(context.ListReaders(), 0);
    EXPECT_TRUE(context.Readers().empty());
}

TEST_F(PcscObjects, FailedEstablishIsLoggedInDecimalAndReleasesNothing) {
    Fake().establishResult = static_cast<LONG>(0x8010001D);
    testing::internal::CaptureStdout();
    {
        PcscReaderContext context;
        EXPECT_EQ(context.Establish(), static_cast<LONG>(0x8010001D));
        EXPECT_FALSE(context.IsEstablished());
    }
    // The status is printed as a signed 32-bit decimal: 0x8010001D is -2146435072 + 29 =
    // -2146435043.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[ERROR] Error establishing context: -2146435043"),
              std::string::npos);
    // The destructor has run by now, and without an established context it must not call release.
    EXPECT_EQ(Fake().releaseCalls, 0);
}

TEST_F(PcscObjects, MovedContextIsReleasedOnce) {
    {
        PcscReaderContext source;
        ASSERT_EQ(source.Establish(), 0);
        Fake().readers = std::u16string(u"A\0\0", 3);
        source.ListReaders();
        {
            PcscReaderContext moved(std::move(source));
            EXPECT_TRUE(moved.IsEstablished());
            // The context moves but the reader list that source had filled does not, so the new
            // owner has to list again.
            EXPECT_TRUE(moved.Readers().empty());
            EXPECT_FALSE(source.IsEstablished());
            EXPECT_EQ(source.Handle(), 0);
        }
        // The inner scope has ended, so moved has released the context. The count must still be 1
        // after source is destroyed too, or the same handle would be released twice.
        EXPECT_EQ(Fake().releaseCalls, 1);
    }
    EXPECT_EQ(Fake().releaseCalls, 1);
}

} // namespace
