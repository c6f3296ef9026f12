/*
 * Checks the APDU layer against a simulated card: sending commands and fetching announced data,
 * masking PINs in the trace, selecting paths, reading files and parsing TLV data. A test either
 * scripts the answers in order or installs a function that computes each answer from the command,
 * then compares the commands sent as well as the result. The layers build on each other: reading a
 * file selects its path, takes the size from the returned FCP template and then reads that many
 * bytes in chunks. The TLV tests at the end need no card and call the parsers directly.
 */
#include "cardfixture.h"

#include "Card/cardapdu.h"

#include <gtest/gtest.h>

namespace {

using Transport = CardFixture;

// The zero defaults matter: a failed exchange is expected to leave both status bytes at 0.
struct Exchange {
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    QByteArray data;
    bool ok = false;
};

// Sends one command given as hex. QByteArray::fromHex skips characters that are not hex digits, so
// the tables may use spaces to group bytes. The error code is dropped, as callers judge by ok and
// the log.
Exchange send(BufferedCard& card, const char* command, bool noGetResponse = false) {
    Exchange result;
    LONG error = 0;
    result.ok = CardAPDU::transmit(card, result.data, result.sw1, result.sw2, QByteArray::fromHex(command),
                                   error, false, noGetResponse);
    return result;
}

// One exchange: the answers are consumed in order, and expectedCommands lists the whole traffic in
// lower-case hex, including each GET RESPONSE. The status is SW1 in the high byte and SW2 in the
// low one.
struct GetResponseCase {
    const char* name;
    const char* command;
    QList<const char*> answers;
    bool noGetResponse;
    QStringList expectedCommands;
    const char* data;
    std::uint16_t status;
};

class GetResponse : public Transport, public ::testing::WithParamInterface<GetResponseCase> {};

TEST_P(GetResponse, FollowsSixtyOneAnswers) {
    const GetResponseCase& c = GetParam();
    script(c.answers);
    const Exchange result = send(card, c.command, c.noGetResponse);
    EXPECT_TRUE(result.ok);
    // Comparing the full list catches both a missing GET RESPONSE and a needless one, which the
    // data alone might not show.
    EXPECT_EQ(sent(), c.expectedCommands);
    EXPECT_EQ(result.data, QByteArray::fromHex(c.data));
    EXPECT_EQ((result.sw1 << 8) | result.sw2, c.status);
}

// The cases hold only const char pointers into these two arrays, so the arrays have static
// lifetime and must not become temporaries.
const QByteArray k32 = QByteArray(32, '\x5a').toHex();
const QByteArray kChainAnswer = k32 + "9000";

// SW2 of a 61 answer becomes Le of the next GET RESPONSE, and the data parts are joined. In
// TwoRounds, aa with 6102 leads to 00c0000002, bbcc with 6101 leads to 00c0000001, and dd with
// 9000 ends it, giving aabbccdd. In NotFollowed the flag hands 6120 back to the caller, and the
// exchange still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetResponse,
    ::testing::Values(
        // Le alone, answered with Le bytes and 61 Le: complete.
        GetResponseCase{
            "LeAnswered", "00b0000004", {"0102030461 04"}, false, {"00b0000004"}, "01020304", 0x6104},
        // Le alone, answered 61 Le without the bytes: they are fetched.
        GetResponseCase{"LeAnnounced",
                        "00b0000010",
                        {"6110", "aabb9000"},
                        false,
                        {"00b0000010", "00c0000010"},
                        "aabb",
                        0x9000},
        // 61 7F is always followed.
        GetResponseCase{
            "SevenF", "00b000007f", {"617f", "019000"}, false, {"00b000007f", "00c000007f"}, "01", 0x9000},
        // A data byte equal to SW2 is not Le: the rest is fetched.
        GetResponseCase{"DataByteEqualsSw2",
                        "00a4020402 5032",
                        {"6132", "0a0b9000"},
                        false,
                        {"00a40204025032", "00c0000032"},
                        "0a0b",
                        0x9000},
        GetResponseCase{"Chain",
                        "002a9e9a00",
                        {"6120", kChainAnswer.constData()},
                        false,
                        {"002a9e9a00", "00c0000020"},
                        k32.constData(),
                        0x9000},
        GetResponseCase{"TwoRounds",
                        "0088000000",
                        {"aa6102", "bbcc6101", "dd9000"},
                        false,
                        {"0088000000", "00c0000002", "00c0000001"},
                        "aabbccdd",
                        0x9000},
        GetResponseCase{"NotFollowed", "002a90a0029000", {"6120"}, true, {"002a90a0029000"}, "", 0x6120}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, EndlessSixtyOneIsBounded) {
    // Never the same SW2 twice in a row, so no answer counts as complete.
    simulator.card = [this](const QByteArray&) {
        // The 200 letters are hex digits, so each answer carries 100 bytes of aa, fewer than the
        // 200 or 199 that its SW2 announces.
        return QByteArray::fromHex(QByteArray(200, 'a') + (simulator.commands.size() % 2 ? "61c8" : "61c7"));
    };
    LogWatch log;
    const Exchange result = send(card, "00b0000000");
    EXPECT_FALSE(result.ok);
    // The limit here is loose on purpose of the check: it proves that the loop ends, not after how
    // many rounds.
    EXPECT_LT(simulator.commands.size(), 1000);
    EXPECT_TRUE(log.added().contains("Problems with GET RESPONSE"));
}

TEST_F(Transport, OneByteAnswerIsNoAnswer) {
    // An answer needs at least the two status bytes. A single byte must not be taken for SW1, so
    // both stay 0.
    script({"90"});
    LogWatch log;
    const Exchange result = send(card, "00b0000010");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.sw1, 0);
    EXPECT_EQ(result.sw2, 0);
    EXPECT_TRUE(log.added().contains("SCardTransmit returned no data"));
}

TEST_F(Transport, FailedGetResponseFailsTheExchange) {
    // The first answer is valid and announces 16 bytes, but the GET RESPONSE gets a single byte
    // back. The failure of this second step must fail the whole exchange.
    script({"6110", "90"});
    LogWatch log;
    EXPECT_FALSE(send(card, "00b0000020").ok);
    EXPECT_TRUE(log.added().contains("Problems with GET RESPONSE"));
}

TEST_F(Transport, TraceMasksPinCommands) {
    // The switch is global, so its old value is put back before the checks; otherwise later tests
    // would run with tracing on.
    const bool before = apduLoggingEnabled;
    apduLoggingEnabled = true;
    QtMessages messages;
    script({"63c2", "9000"});
    send(card, "0020001106313233340000");
    send(card, "00a4040c00");
    apduLoggingEnabled = before;

    const QStringList expected = {"APDU command excluded from log: 20 *******", "APDU resp: 63c2",
                                  "APDU command: 00a4040c00", "APDU resp: 9000"};
    EXPECT_EQ(messages.lines(), expected);
    // Neither answer accepts a PIN, as the VERIFY got 63c2, yet the flag is set: it records that a
    // PIN was sent, not that it was right.
    EXPECT_TRUE(card.pinPresented());
}

// Every command that carries a PIN or PUK (VERIFY, CHANGE REFERENCE DATA, RESET RETRY COUNTER) is
// traced without its data, whatever the card answers.
TEST_F(Transport, TraceShowsNoPinOfAnyPinCommand) {
    // The ins field is the instruction byte, which may appear in the trace. The secretHex field
    // holds the digits that may not.
    struct Case {
        const char* command;
        const char* ins;
        const char* secretHex;
    };
    const Case cases[] = {
        {"0020001108313233340000000000", "20", "31323334"},
        {"002400110831323334343332313100", "24", "3132333434333231"},
        {"002c000210313233343536373834333231", "2c", "3132333435363738"},
    };
    const bool before = apduLoggingEnabled;
    apduLoggingEnabled = true;
    for (const Case& c : cases) {
        QtMessages messages;
        script({"9000"});
        send(card, c.command);
        const QStringList lines = messages.lines();
        EXPECT_EQ(lines.value(0), QStringLiteral("APDU command excluded from log: %1 *******").arg(c.ins))
            << c.command;
        // The PIN could leak as hex or as plain text, so both forms are searched in each line, the
        // answer's included. All three commands contain the digits 1234.
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(QLatin1String(c.secretHex), Qt::CaseInsensitive))
                << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String("1234"))) << line.toStdString();
        }
    }
    apduLoggingEnabled = before;
}

// A VERIFY without data only asks for the tries left, here 3 in 63c3. It must not count as
// presenting a PIN, unlike the VERIFY with data above.
TEST_F(Transport, TriesQueryPresentsNoPin) {
    script({"63c3"});
    send(card, "0020001100");
    EXPECT_FALSE(card.pinPresented());
}

// A path in hex, the answers in order, the exact SELECT commands expected and the final outcome.
struct SelectCase {
    const char* name;
    const char* path;
    QList<const char*> answers;
    QStringList expectedCommands;
    bool result;
};

class SelectPath : public Transport, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectPath, FallsBackOnSixA86) {
    const SelectCase& c = GetParam();
    script(c.answers);
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    EXPECT_EQ(CardAPDU::selectPath(card, QByteArray::fromHex(c.path), sw1, sw2), c.result);
    EXPECT_EQ(sent(), c.expectedCommands);
}

// The path goes out in two-byte pieces with P1 01 first. If a piece gets 6a86, the whole path is
// tried with P1 09, and if that gets 6a86 too, the pieces are sent again with P1 00. ByIdentifier
// shows that a refused first piece does not stop the second from being sent. Another error, such
// as 6a82, fails without a fallback. An odd path ends in a one-byte piece with Lc 01, and an empty
// one fails without sending a command.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectPath,
    ::testing::Values(
        SelectCase{"Pieces", "3f005016", {"9000", "9000"}, {"00a40104023f00", "00a40104025016"}, true},
        SelectCase{"ByPath",
                   "3f005016",
                   {"9000", "6a86", "9000"},
                   {"00a40104023f00", "00a40104025016", "00a40904043f005016"},
                   true},
        SelectCase{
            "ByIdentifier",
            "3f005016",
            {"6a86", "6a86", "6a86", "9000", "9000"},
            {"00a40104023f00", "00a40104025016", "00a40904043f005016", "00a40004023f00", "00a40004025016"},
            true},
        SelectCase{"NotFound", "3f005016", {"9000", "6a82"}, {"00a40104023f00", "00a40104025016"}, false},
        SelectCase{"OddLength", "3f0050", {"9000", "9000"}, {"00a40104023f00", "00a401040150"}, true},
        SelectCase{"Empty", "", {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transport, ReadBinaryInChunksOf127) {
    const QByteArray file = QByteArray(300, '\x11');
    simulator.card = [&file](const QByteArray& command) {
        // P1 and P2 hold the offset, high byte first. The casts keep bytes such as fe from turning
        // negative where char is signed.
        const int offset =
            (static_cast<std::uint8_t>(command[2]) << 8) | static_cast<std::uint8_t>(command[3]);
        return file.mid(offset, static_cast<std::uint8_t>(command[4])) + QByteArray::fromHex("9000");
    };
    QByteArray content;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    ASSERT_TRUE(CardAPDU::readBinary(card, content, sw1, sw2, 300, false, 127));
    EXPECT_EQ(content, file);
    // 300 bytes split into 127, 127 and 46, so the offsets are 0, 7f and fe, and the last Le is
    // 2e.
    EXPECT_EQ(sent(), (QStringList{"00b000007f", "00b0007f7f", "00b000fe2e"}));
}

TEST_F(Transport, ReadBinaryStopsAfterTheFirstElement) {
    // A 300-byte element in the long length form, then padding.
    QByteArray file = QByteArray::fromHex("3082012a") + QByteArray(298, '\x22') + QByteArray(200, '\0');
    simulator.card = [&file](const QByteArray& command) {
        const int offset =
            (static_cast<std::uint8_t>(command[2]) << 8) | static_cast<std::uint8_t>(command[3]);
        return file.mid(offset, static_cast<std::uint8_t>(command[4])) + QByteArray::fromHex("9000");
    };
    QByteArray content;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    // The flag asks to stop once the first element is complete. The header 3082012a declares 298
    // bytes, 302 with the header itself, and three chunks cover 381. Reading all 502 bytes would
    // take a fourth.
    ASSERT_TRUE(CardAPDU::readBinary(card, content, sw1, sw2, static_cast<int>(file.size()), true, 127));
    EXPECT_EQ(simulator.commands.size(), 3) << "302 bytes need three chunks, not four";
    QByteArray value;
    EXPECT_TRUE(CardAPDU::findTlv(content, 0x30, value));
    EXPECT_EQ(value.size(), 298);
}

TEST_F(Transport, ShortChunkFailsTheRead) {
    // The status is a good 9000, but only two of the three requested bytes arrive. The count has
    // to be checked as well, or a truncated file would pass as complete.
    script({"01029000"});
    QtMessages messages;
    QByteArray content;
    std::uint8_t sw1 = 0;
    std::uint8_t sw2 = 0;
    EXPECT_FALSE(CardAPDU::readBinary(card, content, sw1, sw2, 3, false, 127));
    EXPECT_TRUE(messages.contains("error in binary read 90 0"));
}

TEST_F(Transport, ReadFileSelectsAndReads) {
    // The last piece is selected with P1 02 and refused with 6a86, so the whole path follows. Its
    // answer is the FCP 62048002000a, whose tag 80 gives a size of 10, and that becomes Le 0a of
    // the single READ BINARY.
    script({"9000", "6a86", "62048002000a9000", "000102030405060708099000"});
    QByteArray content;
    ASSERT_TRUE(CardAPDU::readFile(card, QByteArray::fromHex("3f005032"), content, false));
    EXPECT_EQ(content, QByteArray::fromHex("00010203040506070809"));
    EXPECT_EQ(sent(), (QStringList{"00a40104023f00", "00a40204025032", "00a40904043f005032", "00b000000a"}));
}

TEST_F(Transport, OversizedFileIsRefused) {
    // Tag 80 holds 8000, which is 32768 bytes. The refusal comes right after the two SELECT
    // commands, and the caller's old content is cleared, so stale data cannot be mistaken for the
    // file.
    script({"9000", "6204800280009000"});
    LogWatch log;
    QByteArray content = "old";
    EXPECT_FALSE(CardAPDU::readFile(card, QByteArray::fromHex("3f005032"), content, false));
    EXPECT_TRUE(content.isEmpty());
    EXPECT_EQ(simulator.commands.size(), 2) << "no READ BINARY beyond the addressable offsets";
    EXPECT_TRUE(log.added().contains("File is too large to read: 32768"));
}

// The rest field is what must remain in the buffer after the element is taken. For rows that fail,
// tag, value and rest are not compared.
struct TlvCase {
    const char* buffer;
    bool ok;
    std::uint8_t tag;
    const char* value;
    const char* rest;
};

TEST(Tlv, TakeTlvReadsShortAndLongLengths) {
    // Lengths may use the short form or 81 to 84 with one to four length bytes, and leading zeros
    // are accepted. Refused are a missing length, a length beyond the data (3 declared, 2
    // present), the indefinite form 80 and five length bytes. An element of length 0 is valid and
    // has an empty value.
    const QList<TlvCase> cases = {
        {"870201aa", true, 0x87, "01aa", ""},
        {"87810201aaff", true, 0x87, "01aa", "ff"},
        {"30810201aa", true, 0x30, "01aa", ""},
        {"3082000201aa", true, 0x30, "01aa", ""},
        {"a0830000020102", true, 0xa0, "0102", ""},
        {"0484000000020102", true, 0x04, "0102", ""},
        {"3081", false, 0, "", ""},
        {"30810301aa", false, 0, "", ""},
        {"308001aa0000", false, 0, "", ""},
        {"3085000000000101", false, 0, "", ""},
        {"30", false, 0, "", ""},
        {"", false, 0, "", ""},
        {"3000", true, 0x30, "", ""},
    };
    for (const TlvCase& c : cases) {
        QByteArray buffer = QByteArray::fromHex(c.buffer);
        const QByteArray before = buffer;
        std::uint8_t tag = 0;
        QByteArray value;
        EXPECT_EQ(CardAPDU::takeTlv(buffer, tag, value), c.ok) << c.buffer;
        if (c.ok) {
            EXPECT_EQ(tag, c.tag) << c.buffer;
            EXPECT_EQ(value, QByteArray::fromHex(c.value)) << c.buffer;
            EXPECT_EQ(buffer, QByteArray::fromHex(c.rest)) << c.buffer;
        } else {
            // A failed take must leave the buffer as it was, so the caller still has all its
            // bytes.
            EXPECT_EQ(buffer, before) << c.buffer;
        }
    }
}

TEST(Tlv, FindTlvCountsTopLevelOccurrences) {
    const QByteArray buffer = QByteArray::fromHex("3001aa0401bb3001cc");
    QByteArray value;
    // Occurrences count from 1 and only for the wanted tag: the second 30 is the third element,
    // with value cc. Asking for a third one fails and clears the value left by the previous call.
    EXPECT_TRUE(CardAPDU::findTlv(buffer, 0x30, value, 2));
    EXPECT_EQ(value, QByteArray::fromHex("cc"));
    EXPECT_FALSE(CardAPDU::findTlv(buffer, 0x30, value, 3));
    EXPECT_TRUE(value.isEmpty());
    EXPECT_FALSE(CardAPDU::findTlv(QByteArray::fromHex("3003aaaaaa04"), 0x04, value));
    EXPECT_FALSE(CardAPDU::findTlv(QByteArray::fromHex("30"), 0x30, value));
    // An element of 200 bytes is skipped whole.
    const QByteArray longElement =
        QByteArray::fromHex("3081c8") + QByteArray(200, '\x04') + QByteArray::fromHex("0401dd");
    // The skipped value consists of 04 bytes, so a search that stepped into it would find a false
    // element and return 04040404 instead of dd.
    EXPECT_TRUE(CardAPDU::findTlv(longElement, 0x04, value));
    EXPECT_EQ(value, QByteArray::fromHex("dd"));
}

// The size comes from tag 80, as in 01f4 for 500, or from tag 81 when 80 is absent, as in 000100
// for 256. The template must have tag 62, so the same content under 6f is refused.
TEST(Tlv, FileSizeFromFcp) {
    int size = -1;
    EXPECT_TRUE(CardAPDU::fileSizeFromFcp(QByteArray::fromHex("6204800201f4"), size));
    EXPECT_EQ(size, 500);
    EXPECT_TRUE(CardAPDU::fileSizeFromFcp(QByteArray::fromHex("62058103000100"), size));
    EXPECT_EQ(size, 256);
    // An empty file succeeds with size 0, so only the return value tells it from a template that
    // gives no size.
    EXPECT_TRUE(CardAPDU::fileSizeFromFcp(QByteArray::fromHex("620b8202010183025032800100"), size));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(CardAPDU::fileSizeFromFcp(QByteArray::fromHex("6f04800201f4"), size));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(CardAPDU::fileSizeFromFcp(QByteArray::fromHex("620483025032"), size));
}

// Values are big-endian, and the signed form is two's complement: ff7f is 65407 - 65536 = -129,
// while the leading zero in 0080 keeps 128 positive. More than four bytes, or none in the signed
// case, give 0, which a caller cannot tell from a real zero.
TEST(Tlv, Integers) {
    EXPECT_EQ(CardAPDU::toSignedInt(QByteArray::fromHex("ff")), -1);
    EXPECT_EQ(CardAPDU::toSignedInt(QByteArray::fromHex("0080")), 128);
    EXPECT_EQ(CardAPDU::toSignedInt(QByteArray::fromHex("ff7f")), -129);
    EXPECT_EQ(CardAPDU::toSignedInt(QByteArray::fromHex("7fffffff")), 2147483647);
    EXPECT_EQ(CardAPDU::toSignedInt(QByteArray::fromHex("0102030405")), 0);
    EXPECT_EQ(CardAPDU::toSignedInt(QByteArray()), 0);
    EXPECT_EQ(CardAPDU::toUnsignedInt(QByteArray::fromHex("81")), 129);
    EXPECT_EQ(CardAPDU::toUnsignedInt(QByteArray::fromHex("0102")), 258);
    EXPECT_EQ(CardAPDU::toUnsignedInt(QByteArray::fromHex("0102030405")), 0);
}

} // namespace
