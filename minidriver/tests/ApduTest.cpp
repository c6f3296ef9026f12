/*
 * Checks the byte layout of short APDUs, the parsing of card replies and the reading of TLV data,
 * without a card. The builder functions are serialised and compared byte for byte. ApduExchange
 * gets raw replies through ParseResponse, which adds to its response data from call to call, so
 * the order of the replies within a test matters. The TLV cases pin down what stays in the input
 * and output buffers when reading fails.
 */
#include "ApduCommand.h"
#include "ApduExchange.h"
#include "TestBytes.h"
#include "Tlv.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

namespace {

TEST(ApduCommand, BuildersSerialise) {
    // An empty data field leaves out the length byte as well, so this command is the header plus
    // the Le byte. The copy with Le 0x60 changes the last byte alone.
    ApduCommand psoEmpty = MakePsoComputeSignatureApdu({});
    ApduCommand psoLe60 = psoEmpty;
    psoLe60.le = 0x60;
    ApduCommand noLe;
    noLe.ins = 0xB0;
    noLe.p1 = 0x01;
    const Bytes hash32(32, 0x5A);
    struct Case {
        ApduCommand command;
        Bytes expected;
    };
    // Where there is data, a length byte precedes it: a 32-byte hash is wrapped as 90 20 and the
    // hash, 34 bytes, hence 0x22. In the MSE row 0x40 and 0x02 combine to the algorithm byte 0x42.
    // A command without Le ends after its data or header.
    const Case cases[] = {
        {MakeSelectPkcs15ApplicationApdu(), Hex("00 A4 04 00 0C A0 00 00 00 63 50 4B 43 53 2D 31 35 00")},
        {MakeGetResponseApdu(0x00), Hex("00 C0 00 00 00")},
        {MakeReadBinaryApdu(0x01, 0x2C, 0x7F), Hex("00 B0 01 2C 7F")},
        {MakeMseSetApdu(0x40, 0x02, 0x01), Hex("00 22 41 B6 06 84 01 01 80 01 42 00")},
        {MakePsoHashApdu(hash32), Concat({Hex("00 2A 90 A0 22 90 20"), hash32, Hex("00")})},
        {MakePsoHashApdu({}), Hex("00 2A 90 A0 02 90 00 00")},
        {psoEmpty, Hex("00 2A 9E 9A 00")},
        {psoLe60, Hex("00 2A 9E 9A 60")},
        {MakeSelectApdu(0x01, 0x04, Hex("3F00")), Hex("00 A4 01 04 02 3F 00 00")},
        {MakeSelectApdu(0x01, 0x04, {}), Hex("00 A4 01 04 00")},
        {noLe, Hex("00 B0 01 00")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command.Serialize(), c.expected);
    }
}

// 255 is the largest data size one length byte can state: 4 header bytes, the length, 255 data
// bytes and Le make 261.
TEST(ApduCommand, DataFieldLimits) {
    ApduCommand command = MakePsoComputeSignatureApdu(Bytes(255, 0x11));
    const Bytes bytes = command.Serialize();
    ASSERT_EQ(bytes.size(), 4u + 1 + 255 + 1);
    EXPECT_EQ(bytes[4], 0xFF);

    // 256 data bytes do not fit a short APDU: refused with the ERROR line, never sent as a header.
    command.data.assign(256, 0x11);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(command.Serialize().empty());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] [ERROR] Apdu data size too big 256 > SINGLE_APDU_DATAFIELD_MAX_SIZE to fit single "
                       "command, possibly chaining required, if APDU supports it (CLA=10h)!\n"),
              std::string::npos)
        << out;
}

TEST(ApduExchange, ParseResponse) {
    ApduExchange ok(MakeGetResponseApdu(0));
    ok.ParseResponse(Hex("90 00"));
    EXPECT_EQ(ok.sw1, 0x90);
    EXPECT_EQ(ok.sw2, 0x00);
    EXPECT_TRUE(ok.responseData.empty());
    EXPECT_EQ(ok.statusWordEntry.category, "CommonError");
    EXPECT_EQ(ok.status, 0u);
    EXPECT_TRUE(ok.IsSuccess());

    // Data of successive replies is joined, while the status word is that of the latest. 61 10
    // announces 0x10 = 16 more bytes, and 90 00 brings the count back to 0.
    ApduExchange chained(MakeGetResponseApdu(0));
    chained.ParseResponse(Hex("AA BB 61 10"));
    EXPECT_EQ(chained.GetBytesRemaining(), 16);
    chained.ParseResponse(Hex("CC 90 00"));
    EXPECT_EQ(chained.responseData, Hex("AA BB CC"));
    EXPECT_EQ(chained.GetBytesRemaining(), 0);
    EXPECT_TRUE(chained.IsSuccess());

    // A second status byte of 00 stands for 256 remaining bytes, not for none.
    ApduExchange all(MakeGetResponseApdu(0));
    all.ParseResponse(Hex("61 00"));
    EXPECT_EQ(all.GetBytesRemaining(), 256);

    // The exchange itself worked, so status stays 0, yet the card's 6C makes it an error. Callers
    // must therefore ask IsSuccess and not look at status alone.
    ApduExchange wrongLe(MakeGetResponseApdu(0));
    wrongLe.ParseResponse(Hex("6C 10"));
    EXPECT_EQ(wrongLe.status, 0u);
    EXPECT_FALSE(wrongLe.IsSuccess());
    EXPECT_TRUE(wrongLe.IsError());
}

// A one-byte reply has no room for a status word. It sets status and keeps the data and status
// bytes of the reply before it, so sw1 and sw2 are then stale.
TEST(ApduExchange, ReplyShorterThanStatusWord) {
    ApduExchange exchange(MakeGetResponseApdu(0));
    exchange.ParseResponse(Hex("AA 61 05"));
    testing::internal::CaptureStdout();
    exchange.ParseResponse(Hex("90"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exchange.status, SCARD_E_UNEXPECTED);
    EXPECT_EQ(exchange.sw1, 0x61);
    EXPECT_EQ(exchange.sw2, 0x05);
    EXPECT_EQ(exchange.responseData, Hex("AA"));
    EXPECT_TRUE(exchange.IsError());
    EXPECT_NE(out.find("] [ERROR] APDU response bytes contained less than 2 bytes\n"), std::string::npos);
}

TEST(ApduExchange, StatusOnlyAndCopies) {
    const ApduExchange status(SCARD_E_INVALID_HANDLE);
    EXPECT_EQ(status.status, SCARD_E_INVALID_HANDLE);
    EXPECT_TRUE(status.command.Serialize() == Hex("00 00 00 00"));
    // Clearing fields of the source after the copy shows that the copy owns its data.
    ApduExchange a(MakeSelectApdu(1, 4, Hex("5031")));
    a.ParseResponse(Hex("01 02 69 85"));
    ApduExchange b = a;
    a.responseData.clear();
    a.statusWordEntry.message.clear();
    EXPECT_EQ(b.responseData, Hex("0102"));
    EXPECT_EQ(b.statusWordEntry.message.size(), 457u);
    EXPECT_EQ(b.command.data, Hex("5031"));
}

TEST(ApduExchange, FileSizeFromFcp) {
    struct Case {
        Bytes reply;
        std::uint32_t size;
    };
    // The size comes from tag 80 within template 62, as in 01 F4 = 500, or from tag 81 if there is
    // no 80. With both present the value of 80 is expected. Another template, no size tag or an
    // empty one gives 0.
    const Case cases[] = {
        {Hex("62 07 82 01 01 80 02 01 F4 90 00"), 500},
        {Hex("62 04 81 02 00 10 90 00"), 16},
        {Hex("62 08 81 02 00 10 80 02 00 20 90 00"), 32},
        {Hex("6F 04 80 02 00 10 90 00"), 0},
        {Hex("62 03 82 01 01 90 00"), 0},
        {Hex("62 02 80 00 90 00"), 0},
    };
    for (const Case& c : cases) {
        ApduExchange exchange(MakeSelectApdu(2, 4, Hex("5031")));
        exchange.ParseResponse(c.reply);
        EXPECT_EQ(exchange.GetFileSizeFromFcp(), c.size);
    }
}

TEST(Tlv, FindAndRead) {
    // Occurrences count from 1, so 0 finds nothing. A failed search also empties the value left by
    // the search before.
    const Bytes input = Hex("30 01 AA 30 01 BB");
    Bytes value{0x99};
    EXPECT_TRUE(FindTlv(input, 0x30, value, 1));
    EXPECT_EQ(value, Hex("AA"));
    EXPECT_TRUE(FindTlv(input, 0x30, value, 2));
    EXPECT_EQ(value, Hex("BB"));
    EXPECT_FALSE(FindTlv(input, 0x30, value, 3));
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(FindTlv(input, 0x30, value, 0));

    struct ReadCase {
        Bytes input;
        bool ok;
        Bytes value;
        Bytes rest;
    };
    // A successful read removes the element from the input and leaves what follows, here CC. A
    // cut-off length or value leaves the input as it was.
    const ReadCase reads[] = {
        {Hex("04 81"), false, {}, Hex("04 81")},
        {Hex("04 83 01 02 03"), false, {}, Hex("04 83 01 02 03")},
        {Hex("04 82 00 02 AA BB"), true, Hex("AA BB"), {}},
        {Hex("04 81 02 AA BB CC"), true, Hex("AA BB"), Hex("CC")},
        {Hex("04 03 AA"), false, {}, Hex("04 03 AA")},
        {Hex("04"), false, {}, Hex("04")},
    };
    for (const ReadCase& r : reads) {
        Bytes in = r.input;
        BYTE tag = 0;
        Bytes v;
        EXPECT_EQ(ReadTlv(in, tag, v), r.ok);
        if (r.ok) {
            EXPECT_EQ(v, r.value);
        }
        EXPECT_EQ(in, r.rest);
    }
}

} // namespace
