/*
 * Checks the FINEID commands one by one and then FineidApplication, which combines them, against
 * the fake WinSCard calls. A test queues one reply for each transmit it expects, runs the call,
 * and compares the result and the exact bytes in Fake().commands. Application calls send
 * selections or a key setup first, so their queues begin with replies to those. A reply left in
 * the queue would answer the next call, which is why most steps assign the whole queue anew.
 */
#include "FakeWinScard.h"
#include "TestBytes.h"
#include "common/CardTypes.h"
#include "fineid/Decipher.h"
#include "fineid/FineidApplication.h"
#include "fineid/GetData.h"
#include "fineid/Select.h"
#include "fineid/Verify.h"

#include <gtest/gtest.h>

#include <deque>
#include <system_error>

using namespace VelmoraID::FINEID;

namespace {

class Fineid : public testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        // The queue is read at each call, so a test can refill it between steps; once it is empty
        // the card answers 90 00. The lambda holds this, so it is valid only while the fixture
        // lives, and the next SetUp replaces it.
        Fake().respond = [this](const Bytes&) {
            if (replies.empty()) {
                return Hex("90 00");
            }
            Bytes r = replies.front();
            replies.pop_front();
            return r;
        };
    }
    SCARD_IO_REQUEST pci = g_rgSCardT1Pci;
    std::deque<Bytes> replies;
};

TEST_F(Fineid, ResponseShapes) {
    const Response two(Hex("90 00"));
    // A reply with just a status word has no data at all, which callers can tell apart from empty
    // data.
    EXPECT_FALSE(two.data.has_value());
    EXPECT_EQ(two.sw, 0x9000);
    const Response three(Hex("AA 61 10"));
    EXPECT_EQ(three.data, Hex("AA"));
    EXPECT_EQ(three.sw1, 0x61);
    EXPECT_EQ(three.sw2, 0x10);
}

TEST_F(Fineid, CommandBytes) {
    EXPECT_EQ(Command(0, 0xC0, 0, 0, std::nullopt, 0x10).bytes, Hex("00 C0 00 00 10"));
    // Empty data leaves out the length byte as well, so the command ends after P2.
    EXPECT_EQ(Command(0, 0x20, 0, 0x91, Bytes{}).bytes, Hex("00 20 00 91"));
    // One length byte can state 255 bytes at most, so 256 are refused when the command is built.
    EXPECT_THROW(Command(0, 0x2A, 0x80, 0x86, Bytes(256, 1)), std::length_error);
    EXPECT_EQ(GetData(0x01).BuildCommand().bytes, Hex("00 CB 3F FF 0B 4D 09 70 07 BF 81 01 03 7F 41 80 00"));
    // With 0 as first argument the root 3F 00 is selected and the given path is ignored; with 0x80
    // the path is used.
    EXPECT_EQ(Select(0, Hex("1234")).BuildCommand().bytes, Hex("00 A4 00 0C 02 3F 00"));
    EXPECT_EQ(Select(0x80, Hex("5016")).BuildCommand().bytes, Hex("00 A4 00 0C 02 50 16"));
    const Bytes chainedData(254, 0x42);
    // The leading 81 counts towards the length: 1 + 254 = 255, or FF. Class byte 10 marks a block
    // with more to follow, and such a block carries no Le, so the 0xFF argument does not show up.
    EXPECT_EQ(Decipher(chainedData, 0xFF, true).BuildCommand().bytes,
              Concat({Hex("10 2A 80 86 FF 81"), chainedData}));
}

TEST_F(Fineid, VerifyOutcomes) {
    struct Case {
        Bytes reply;
        bool withPin;
        bool success;
        bool verified;
        bool blocked;
        int tries;
    };
    // Success means that the card's answer was understood, not that the PIN was right. Without a
    // PIN the command only asks for the state, so 63 C0 then means blocked, while with a PIN the
    // same answer gives zero tries but not blocked. The low digit of 63 Cx is the number of tries,
    // so 63 C3 gives 3, and -1 means that the answer did not tell.
    const Case cases[] = {
        {Hex("90 00"), true, true, true, false, -1},  {Hex("63 C0"), false, true, false, true, 0},
        {Hex("63 C0"), true, true, false, false, 0},  {Hex("63 C3"), false, true, false, false, 3},
        {Hex("69 83"), true, true, false, false, 0},  {Hex("69 84"), true, true, false, true, 0},
        {Hex("63 00"), true, true, false, false, -1}, {Hex("6A 88"), true, false, false, false, -1},
    };
    for (const Case& c : cases) {
        replies = {c.reply};
        Verify verify(0x11, AtrIdemiaCitiz, c.withPin ? std::optional<Bytes>(Hex("31323334")) : std::nullopt);
        verify.ExchangeApdu(1, pci);
        EXPECT_EQ(verify.Succeeded(), c.success);
        EXPECT_EQ(verify.IsVerified(), c.verified);
        EXPECT_EQ(verify.IsBlocked(), c.blocked);
        EXPECT_EQ(verify.TriesLeft(), c.tries);
    }
}

TEST_F(Fineid, ExchangeTurns) {
    replies = {Hex("01 02 61 0A"), Hex("03 04 90 00")};
    GetData getData(0x11);
    EXPECT_TRUE(getData.ExchangeApdu(1, pci).Succeeded());
    // GetData asks for the rest with Le 00 although the card announced 0A; Decipher below uses the
    // announced 10.
    EXPECT_EQ(Fake().commands.back(), Hex("00 C0 00 00 00"));
    EXPECT_EQ(getData.ResponseData(), Hex("01 02 03 04"));

    Fake().commands.clear();
    replies = {Hex("61 10"), Hex("AB CD 90 00")};
    Decipher decipher(Hex("0102"), 0x00, false);
    EXPECT_TRUE(decipher.ExchangeApdu(1, pci).Succeeded());
    EXPECT_EQ(Fake().commands, (std::vector<Bytes>{Hex("00 2A 80 86 02 01 02 00"), Hex("00 C0 00 00 10")}));
    EXPECT_EQ(decipher.PlainData(), Hex("AB CD"));

    // Status 62 82 is a warning and counts as success, so its data is kept.
    replies = {Hex("EE 62 82")};
    Decipher warning(Hex("01"), 0x00, false);
    EXPECT_TRUE(warning.ExchangeApdu(1, pci).Succeeded());
    EXPECT_EQ(warning.PlainData(), Hex("EE"));

    // Select does not follow 61 xx: it sends no GET RESPONSE, and 61 05 stays as the final status,
    // which is not a success.
    replies = {Hex("61 05")};
    Select select(0, std::nullopt);
    EXPECT_FALSE(select.ExchangeApdu(1, pci).Succeeded());
    EXPECT_EQ(select.StatusWord(), 0x6105);
}

TEST_F(Fineid, ExchangeFailures) {
    // There is no status word before ExchangeApdu has run, so asking for the outcome throws
    // instead of returning false.
    Select notRun(0, std::nullopt);
    EXPECT_THROW((void)notRun.Succeeded(), std::bad_optional_access);

    Fake().failTransmitAt = 0;
    Select failed(0, std::nullopt);
    try {
        failed.ExchangeApdu(1, pci);
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        // The exception carries the code returned by SCardTransmit, here the fake's default
        // failure.
        EXPECT_EQ(static_cast<std::uint32_t>(e.code().value()), 0x80100069u);
        EXPECT_NE(std::string(e.what()).find("Failed to transmit data."), std::string::npos);
    }

    ResetFake();
    // A reply too short for a status word does not throw, unlike a failed transmit; it just counts
    // as no success.
    Fake().respond = [](const Bytes&) { return Hex("90"); };
    Select shortReply(0, std::nullopt);
    EXPECT_FALSE(shortReply.ExchangeApdu(1, pci).Succeeded());

    Fake().respond = [](const Bytes&) { return Hex("61 01"); };
    Fake().commands.clear();
    GetData endless(0x11);
    EXPECT_FALSE(endless.ExchangeApdu(1, pci).Succeeded());
    // This limit covers all transmits of the exchange, the first command included.
    EXPECT_EQ(Fake().commands.size(), static_cast<std::size_t>(kMaxExchangeTurns));
}

TEST_F(Fineid, PinReferencesAndSelections) {
    FineidApplication cosmo(1, AtrOberthurCosmoV7);
    EXPECT_EQ(cosmo.VerifyPinData(4, std::nullopt).status, 0);
    // PIN 4 lies below 50 16 on this card, so that directory is selected after the root. The
    // VERIFY without a PIN has no length byte and only asks for the state.
    EXPECT_EQ(Fake().commands, (std::vector<Bytes>{Hex("00 A4 00 0C 02 3F 00"), Hex("00 A4 01 0C 02 50 16"),
                                                   Hex("00 20 00 81")}));

    Fake().commands.clear();
    // The first three answers go to commands sent ahead of GET DATA; the fourth holds the 15 bytes
    // of properties.
    replies = {Hex("90 00"), Hex("90 00"), Hex("90 00"), Concat({Bytes(15, 0), Hex("90 00")})};
    cosmo.ReadPinProperties(4);
    // PIN 4 is verified under reference 81, yet its properties are read with the same bytes that
    // GetData(0x01) builds.
    EXPECT_EQ(Fake().commands.back(), Hex("00 CB 3F FF 0B 4D 09 70 07 BF 81 01 03 7F 41 80 00"));

    Fake().commands.clear();
    FineidApplication thales(1, AtrThalesMultiAppV5);
    thales.VerifyPinData(2, Hex("31 32 33 34"));
    // The reference depends on the card type as well as on the PIN number: PIN 2 is 83 here, and
    // selecting the root is enough.
    EXPECT_EQ(Fake().commands,
              (std::vector<Bytes>{Hex("00 A4 00 0C 02 3F 00"), Hex("00 20 00 83 04 31 32 33 34")}));

    Fake().commands.clear();
    thales.SelectEsign();
    EXPECT_EQ(Fake().commands.back(), Hex("00 A4 00 0C 02 50 16"));

    EXPECT_EQ(FineidApplication(1, AtrIdemiaCitiz).GetPinReference(4, false), 0x95);
    EXPECT_EQ(FineidApplication(1, AtrIdemiaCitiz).GetPinReference(5, true), std::nullopt);
    // PIN 0 has no reference on this card, and the missing value surfaces as bad_optional_access.
    EXPECT_THROW(thales.VerifyPinData(0, std::nullopt), std::bad_optional_access);
}

TEST_F(Fineid, VerifyResults) {
    FineidApplication app(1, AtrIdemiaCitiz);
    // The first reply is for selecting the root, the second for VERIFY. A status of 1 goes with
    // tries left, 2 with none left, and 0 was the result of 90 00 above.
    replies = {Hex("90 00"), Hex("63 C3")};
    PinVerifyResult r = app.VerifyPinData(1, std::nullopt);
    EXPECT_EQ(r.triesLeft, 3);
    EXPECT_EQ(r.status, 1);
    replies = {Hex("90 00"), Hex("63 C0")};
    r = app.VerifyPinData(1, std::nullopt);
    EXPECT_EQ(r.triesLeft, 0);
    EXPECT_EQ(r.status, 2);
    replies = {Hex("90 00"), Hex("6A 88")};
    try {
        app.VerifyPinData(1, Hex("31"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to verify PIN.");
    }

    // VerifyPin turns the exception of a failed step into false and a single log line, where
    // VerifyPinData lets it out.
    replies = {Hex("6A 82")};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(app.VerifyPin(1));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] [ERROR] VerifyPin failed. Exception: Failed to select root.\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST_F(Fineid, PinProperties) {
    FineidApplication app(1, AtrIdemiaCitiz);
    // Byte 11 holds the longest allowed PIN and byte 14 the shortest, so 15 bytes are the least
    // that will do.
    Bytes properties(15, 0);
    properties[11] = 8;
    properties[14] = 4;
    for (std::uint32_t length : {4u, 8u, 3u, 9u, 300u}) {
        // Refilled in each turn, because every length check reads the properties from the card
        // again: two commands, then GET DATA.
        replies = {Hex("90 00"), Hex("90 00"), Concat({properties, Hex("90 00")})};
        EXPECT_EQ(app.IsPinLengthValid(1, length), length == 4 || length == 8) << length;
    }
    EXPECT_TRUE(FineidApplication::IsPinLengthBetween(4, 8, 8));
    // Cut to one byte, 256 would become 0 and pass, so the length has to be compared at full
    // width.
    EXPECT_FALSE(FineidApplication::IsPinLengthBetween(0, 255, 256));

    // Fourteen bytes end just before the minimum at index 14, which is a runtime_error. A reply
    // without data fails as an empty optional instead, and a refused GET DATA is a runtime_error
    // again.
    replies = {Hex("90 00"), Hex("90 00"), Concat({Bytes(14, 0), Hex("90 00")})};
    EXPECT_THROW(app.ReadPinProperties(1), std::runtime_error);
    replies = {Hex("90 00"), Hex("90 00"), Hex("90 00")};
    EXPECT_THROW(app.ReadPinProperties(1), std::bad_optional_access);
    replies = {Hex("90 00"), Hex("90 00"), Hex("6A 88")};
    EXPECT_THROW(app.ReadPinProperties(1), std::runtime_error);
}

TEST_F(Fineid, RsaDecipher) {
    FineidApplication app(1, AtrIdemiaCitiz);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(app.RsaDecipher(Bytes(128, 1), 128, 1).empty());
    testing::internal::GetCapturedStdout();
    // With 128 bytes the key setup is still sent, but no decipher command follows and the result
    // is empty.
    EXPECT_EQ(Fake().commands, (std::vector<Bytes>{Hex("00 22 41 B8 06 80 01 1A 84 01 81")}));

    Fake().commands.clear();
    Bytes cryptogram(256, 0x33);
    // The last two bytes differ from the rest so that the split shows: 256 bytes go out as a
    // chained block of 254, led by 81, and a final block with AA BB.
    cryptogram[254] = 0xAA;
    cryptogram[255] = 0xBB;
    replies = {Hex("90 00"), Hex("90 00"), Hex("61 02"), Hex("50 51 90 00")};
    EXPECT_EQ(app.RsaDecipher(cryptogram, 256, 2), Hex("50 51"));
    EXPECT_EQ(Fake().commands, (std::vector<Bytes>{Hex("00 22 41 B8 06 80 01 1A 84 01 82"),
                                                   Concat({Hex("10 2A 80 86 FF 81"), Bytes(254, 0x33)}),
                                                   Hex("00 2A 80 86 02 AA BB FF"), Hex("00 C0 00 00 02")}));

    // Status 69 82 for a block becomes a logic_error, so callers can tell it from other card
    // errors, which are runtime_errors. The two types are unrelated, so a handler for one does not
    // catch the other.
    replies = {Hex("90 00"), Hex("69 82")};
    EXPECT_THROW(app.RsaDecipher(cryptogram, 256, 2), std::logic_error);
    replies = {Hex("90 00"), Hex("90 00"), Hex("6A 80")};
    try {
        app.RsaDecipher(cryptogram, 256, 2);
        FAIL();
    } catch (const std::logic_error&) {
        FAIL() << "not a logic error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to Decipher data.");
    }
    // Here the key setup itself is refused, before any block is sent.
    replies = {Hex("6A 80")};
    EXPECT_THROW(app.RsaDecipher(cryptogram, 256, 2), std::runtime_error);

    Fake().commands.clear();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(app.RsaDecipher(Bytes(600, 1), 512, 2).empty());
    testing::internal::GetCapturedStdout();
    // 600 bytes with a size of 512 also stop after the key setup.
    EXPECT_EQ(Fake().commands.size(), 1u);
}

TEST_F(Fineid, EcdhDecipher) {
    FineidApplication app(1, AtrIdemiaCitiz);
    // An uncompressed point: 04 and two coordinates of 32 bytes, 65 bytes in all, hence the length
    // 41 in the command below.
    const Bytes point = Concat({Hex("04"), Bytes(64, 0x21)});
    replies = {Hex("90 00"), Concat({Bytes(32, 0x77), Hex("90 00")})};
    EXPECT_EQ(app.EcdhDecipher(point, false), Bytes(32, 0x77));
    EXPECT_EQ(Fake().commands[0], Hex("00 22 41 B8 09 80 04 FF 30 04 00 84 01 91"));
    EXPECT_EQ(Fake().commands[1], Concat({Hex("00 2A 80 86 41"), point, Hex("00")}));

    Fake().commands.clear();
    // The card reports success but sends no data; this gives an empty result and a debug line, not
    // an exception.
    replies = {Hex("90 00"), Hex("90 00")};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(app.EcdhDecipher(point, true).empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "[DEBUG] Decipher failed. No decrypted data returned by card."),
              std::string::npos);
    // The flag changes the key reference at the end of the setup command from 91 to 01.
    EXPECT_EQ(Fake().commands[0].back(), 0x01);
}

} // namespace
