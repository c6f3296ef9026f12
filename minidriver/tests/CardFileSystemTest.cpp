/*
 * Checks the card handler at the level of APDU bytes, with a simulated card standing behind a fake
 * smart card API. The fixture fills that card with a small directory tree, and the handler's
 * commands reach it through a callback while the fake records them. Tests then change the card's
 * files or switches, call the handler, and compare both the result and the recorded command list.
 * Since that list keeps growing, a test that makes several calls clears it before counting
 * commands or comparing the whole sequence again.
 */
#include "CardTransactionHandler.h"
#include "FakeWinScard.h"
#include "FileCard.h"
#include "TestBytes.h"
#include "common/CardTypes.h"
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// The multiplier 7 is odd, so the pattern repeats only after 256 bytes and a chunk read from a
// wrong offset shows up. In a 300-byte file the chunks at offsets 0, 127 and 254 start with 0, 121
// and 242.
Bytes Counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<BYTE>(i * 7);
    }
    return b;
}

// Builds one DER-style PIN entry. The two INTEGERs share tag 0x02, so only their order tells the
// minimum length from the stored length. The reference under tag 0x80 can be left out to test an
// incomplete entry.
Bytes PinObject(const Bytes& minLength, const Bytes& storedLength, bool withReference) {
    Bytes attributes = Concat(
        {Tlv(0x03, Hex("06 40")), Tlv(0x0A, Hex("01")), Tlv(0x02, minLength), Tlv(0x02, storedLength)});
    if (withReference) {
        attributes = Concat({attributes, Tlv(0x80, Hex("11"))});
    }
    return Tlv(0x30, Concat({Tlv(0x30, Tlv(0x0C, Hex("50494E"))), Tlv(0x30, Tlv(0x04, Hex("01"))),
                             Tlv(0xA1, Tlv(0x30, attributes))}));
}

Bytes CertificateObject(const Bytes& path) {
    return Tlv(0x30, Concat({Tlv(0x30, Tlv(0x0C, Hex("43"))), Tlv(0x30, Tlv(0x04, Hex("45"))),
                             Tlv(0xA1, Tlv(0x30, Tlv(0x30, Tlv(0x04, path))))}));
}

class FileSystem : public testing::Test {
protected:
    void SetUp() override {
        ResetFake();
        card.directories.insert(Hex("3F00 5015"));
        // Reads start from this index: the 0xA8 entry leads to the PIN objects in 4401 and the
        // 0xA4 entry to the certificate list in 4402, whose entries hold the paths of the
        // certificate files.
        card.files[Hex("3F00 5031")] = Concat({Tlv(0xA8, Tlv(0x30, Tlv(0x04, Hex("3F00 5015 4401")))),
                                               Tlv(0xA4, Tlv(0x30, Tlv(0x04, Hex("3F00 5015 4402"))))});
        card.files[Hex("3F00 5015 4401")] =
            Concat({PinObject(Hex("04"), Hex("0C"), true), PinObject(Hex("06"), Hex("08"), true)});
        card.files[Hex("3F00 5015 4402")] =
            Concat({CertificateObject(Hex("3F00 5015 4331")), CertificateObject(Hex("3F00 5015 4332"))});
        card.files[Hex("3F00 5015 4331")] = Counting(300);
        card.files[Hex("3F00 5015 4332")] = Counting(1500);
        card.files[Hex("3F00 5032")] = Tlv(0x30, Concat({Tlv(0x02, Hex("00")), Tlv(0x04, Hex("0102030405")),
                                                         Tlv(0x0C, Hex("56454C")), Tlv(0x80, Hex("C4 4B"))}));
        // The callback uses the fixture's own card, not a copy, so files and switches changed
        // later in a test affect the next command.
        Fake().respond = [this](const Bytes& c) { return card.Respond(c); };
    }

    FileCard card;
    CardTransactionHandler handler{1};
};

TEST_F(FileSystem, ReadBinaryIn127ByteSteps) {
    card.files[Hex("3F00 0001")] = Counting(300);
    card.files[Hex("3F00 0002")] = Counting(127);
    const ApduExchange e300 = handler.ReadFileByPath(Hex("3F00 0001"));
    EXPECT_TRUE(e300.IsSuccess());
    EXPECT_EQ(e300.responseData, Counting(300));
    // 300 bytes split into 127 + 127 + 46, so the last READ BINARY starts at 0xFE and asks for
    // 0x2E.
    EXPECT_EQ(Fake().commands,
              (std::vector<Bytes>{Hex("00 A4 01 04 02 3F 00 00"), Hex("00 A4 02 04 02 00 01 00"),
                                  Hex("00 B0 00 00 7F"), Hex("00 B0 00 7F 7F"), Hex("00 B0 00 FE 2E")}));
    Fake().commands.clear();
    EXPECT_EQ(handler.ReadFileByPath(Hex("3F00 0002")).responseData, Counting(127));
    EXPECT_EQ(Fake().commands.back(), Hex("00 B0 00 00 7F"));
    // Two selects and one read: a file of exactly one chunk must not cause a further, empty read.
    EXPECT_EQ(Fake().commands.size(), 3u);
}

TEST_F(FileSystem, ShortReadEndsTheRead) {
    card.files[Hex("3F00 0001")] = Counting(300);
    card.shortReadAt = 1;
    const ApduExchange e = handler.ReadFileByPath(Hex("3F00 0001"));
    EXPECT_EQ(e.sw1, 0x90);
    const Bytes file = Counting(300);
    // Index 1 is the second read, which gives 3 bytes from offset 127. The result holds that last
    // chunk alone, and the remaining bytes are not requested.
    EXPECT_EQ(e.responseData, Bytes(file.begin() + 127, file.begin() + 130));
    EXPECT_TRUE(e.IsSuccess());
    EXPECT_EQ(Fake().commands.size(), 4u);
}

TEST_F(FileSystem, ReadBinaryOfNothingSendsNothing) {
    const ApduExchange e = handler.ReadBinary(0);
    EXPECT_TRUE(e.IsSuccess());
    EXPECT_TRUE(e.responseData.empty());
    EXPECT_TRUE(Fake().commands.empty());
}

TEST_F(FileSystem, FilesAboveTheBoundAreRefused) {
    // READ BINARY carries its offset in 15 bits, as the top bit of P1 has another meaning, so
    // 0x8000 is the first size refused.
    card.files[Hex("3F00 0003")] = Bytes(0x8000, 0x55);
    const ApduExchange e = handler.ReadFileByPath(Hex("3F00 0003"));
    EXPECT_TRUE(e.IsError());
    EXPECT_EQ(e.status, SCARD_E_UNEXPECTED);
    for (const Bytes& c : Fake().commands) {
        EXPECT_NE(c[1], 0xB0) << "no READ BINARY for a refused size";
    }
    card.files[Hex("3F00 0004")] = Counting(0x7FFF);
    EXPECT_EQ(handler.ReadFileByPath(Hex("3F00 0004")).responseData, Counting(0x7FFF));
    // 0x7FFF is 258 chunks of 127 bytes plus one, which puts the final one-byte read at offset
    // 0x7FFE.
    EXPECT_EQ(Fake().commands.back(), Hex("00 B0 7F FE 01"));
}

TEST_F(FileSystem, FcpSizeTags) {
    card.fcpWith81 = true;
    card.files[Hex("3F00 0001")] = Counting(20);
    EXPECT_EQ(handler.ReadFileByPath(Hex("3F00 0001")).responseData, Counting(20));

    // This select answer carries no size element. The handler then sends no read and returns the
    // select answer itself as the data, still as a success.
    card.answersByIns[0xA4] = Hex("62 03 82 01 01 90 00");
    const ApduExchange e = handler.ReadFileByPath(Hex("0001"));
    EXPECT_TRUE(e.IsSuccess());
    EXPECT_EQ(e.responseData, Hex("62 03 82 01 01"));
    EXPECT_EQ(Fake().commands.back(), Hex("00 A4 02 04 02 00 01 00"));
}

TEST_F(FileSystem, TwoBytePathIsSelectedDirectly) {
    card.files[Hex("3F00 5031")] = Counting(5);
    Fake().commands.clear();
    handler.ReadFileByPath(Hex("5031"));
    EXPECT_EQ(Fake().commands.front(), Hex("00 A4 02 04 02 50 31 00"));
}

TEST_F(FileSystem, SelectFallbacksAfter6A86) {
    card.refuseSelectDf = true;
    EXPECT_TRUE(handler.SelectPath(Hex("3F00 5015")).IsSuccess());
    EXPECT_EQ(Fake().commands,
              (std::vector<Bytes>{Hex("00 A4 01 04 02 3F 00 00"), Hex("00 A4 01 04 02 50 15 00"),
                                  Hex("00 A4 09 04 04 3F 00 50 15 00")}));

    Fake().commands.clear();
    // The earlier switch stays on, so both forms are now refused: first identifier by identifier
    // with P1 01, then the whole path with P1 09. The last resort restarts at 3F00 with P1 00.
    card.refuseSelectPath = true;
    EXPECT_TRUE(handler.SelectPath(Hex("3F00 5015")).IsSuccess());
    EXPECT_EQ(Fake().commands,
              (std::vector<Bytes>{Hex("00 A4 01 04 02 3F 00 00"), Hex("00 A4 01 04 02 50 15 00"),
                                  Hex("00 A4 09 04 04 3F 00 50 15 00"), Hex("00 A4 00 04 02 3F 00 00"),
                                  Hex("00 A4 00 04 02 50 15 00")}));

    // A whole certificate read works through the fallbacks.
    EXPECT_EQ(handler.ReadCertificate(1), Counting(1500));
}

TEST_F(FileSystem, OddPathLengthAndEmptyPath) {
    handler.SelectPath(Hex("3F00 50"));
    // The path is cut into two-byte identifiers, and a leftover byte is sent as it is with length
    // 01, neither padded nor dropped.
    EXPECT_EQ(Fake().commands.back(), Hex("00 A4 01 04 01 50 00"));
    Fake().commands.clear();
    EXPECT_EQ(handler.SelectPath({}).status, SCARD_E_INVALID_PARAMETER);
    EXPECT_TRUE(Fake().commands.empty());
}

TEST_F(FileSystem, Certificates) {
    EXPECT_EQ(handler.ReadCertificate(0), Counting(300));
    // The PKCS#15 application is selected by name before any file is read.
    EXPECT_EQ(Fake().commands.front(), Hex("00 A4 04 00 0C A0 00 00 00 63 50 4B 43 53 2D 31 35 00"));
    EXPECT_EQ(handler.ReadCertificate(1), Counting(1500));
    EXPECT_TRUE(handler.ReadCertificate(2).empty());

    // Without a 0xA4 entry there is no certificate list to follow. Index 0 worked a moment ago, so
    // the empty result also shows that the index file is read again on each call.
    card.files[Hex("3F00 5031")] = Tlv(0xA8, Tlv(0x30, Tlv(0x04, Hex("3F00 5015 4401"))));
    EXPECT_TRUE(handler.ReadCertificate(0).empty());
}

TEST_F(FileSystem, PinLengthLimits) {
    // The minimum goes in the high byte and the stored length in the low byte: 4 and 12 give
    // 0x040C. An index past the last entry gives 0.
    EXPECT_EQ(handler.GetPinMinMaxLength(0), 0x040C);
    EXPECT_EQ(handler.GetPinMinMaxLength(1), 0x0608);
    EXPECT_EQ(handler.GetPinMinMaxLength(2), 0);

    // GetDirectories joins the raw INTEGER contents, so a minimum encoded in two bytes makes three
    // bytes in all. GetPinMinMaxLength does not accept that, logs the failure and returns 0.
    card.files[Hex("3F00 5015 4401")] = PinObject(Hex("00 04"), Hex("0C"), true);
    EXPECT_EQ(handler.GetDirectories(true, false, 0), Hex("00 04 0C"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(handler.GetPinMinMaxLength(0), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "] [DEBUG] GetPinMinMaxLength, GetDirectories call failed.\n"),
              std::string::npos);

    card.files[Hex("3F00 5015 4401")] = PinObject(Hex("04"), Hex("0C"), false);
    EXPECT_EQ(handler.GetPinMinMaxLength(0), 0);
}

TEST_F(FileSystem, TokenInfo) {
    Bytes serial;
    std::string label;
    ASSERT_TRUE(handler.GetSerialNumberAndLabelFromCIAInfo(serial, label));
    EXPECT_EQ(serial, Hex("0102030405"));
    // The label comes from tag 0x80, not 0x0C, and is converted from Latin-1 to UTF-8: 0xC4
    // becomes C3 84, while 0x4B stays K.
    EXPECT_EQ(label, "\xC3\x84K");

    card.files[Hex("3F00 5032")] =
        Tlv(0x30, Concat({Tlv(0x02, Hex("00")), Tlv(0x04, Hex("09")), Tlv(0x80, Hex("41"))}));
    // Preset values prove that a failed call leaves both output arguments untouched; here the 0x0C
    // element is absent.
    Bytes s2{0x77};
    std::string l2 = "keep";
    EXPECT_FALSE(handler.GetSerialNumberAndLabelFromCIAInfo(s2, l2));
    EXPECT_EQ(s2, Hex("77"));
    EXPECT_EQ(l2, "keep");
}

TEST_F(FileSystem, SigningSequences) {
    const Bytes hash(32, 0xAB);
    card.answersByIns[0x22] = Hex("90 00");
    // Hashing and signing share instruction 0x2A, so both get this same 96-byte answer.
    card.answersByIns[0x2A] = Concat({Bytes(96, 0x5C), Hex("90 00")});
    const ApduExchange t4 = handler.ComputeSignature(hash, 0x40, 0x02, 0x01, AtrThalesMultiAppV5);
    EXPECT_TRUE(t4.IsSuccess());
    EXPECT_EQ(t4.responseData.size(), 96u);
    // Arguments 0x40 and 0x02 combine into the algorithm byte 0x42, and 0x01 follows tag 84 as the
    // key reference. This card type gets the hash in a separate command first, where 0x22 covers
    // the two header bytes plus 32 hash bytes. The final byte 0x60 asks for 96 bytes.
    EXPECT_EQ(Fake().commands, (std::vector<Bytes>{Hex("00 22 41 B6 06 84 01 01 80 01 42 00"),
                                                   Concat({Hex("00 2A 90 A0 22 90 20"), hash, Hex("00")}),
                                                   Concat({Hex("00 2A 9E 9A 20"), hash, Hex("60")})}));

    Fake().commands.clear();
    handler.ComputeSignature(hash, 0x40, 0x02, 0x01, AtrGemaltoMultiAppV42);
    EXPECT_EQ(Fake().commands.back().back(), 0x40);

    Fake().commands.clear();
    handler.ComputeSignature(hash, 0x40, 0x02, 0x01, AtrIdemiaCitiz);
    // This card type skips the separate hash command and leaves the expected length at 00.
    EXPECT_EQ(Fake().commands, (std::vector<Bytes>{Hex("00 22 41 B6 06 84 01 01 80 01 42 00"),
                                                   Concat({Hex("00 2A 9E 9A 20"), hash, Hex("00")})}));

    Fake().commands.clear();
    // Status 6D 00 on the setup command is tolerated and signing still follows, whereas 6A 88
    // below ends the sequence after one command and is mapped to an error status.
    card.answersByIns[0x22] = Hex("6D 00");
    EXPECT_TRUE(handler.ComputeSignature(hash, 0x40, 0x02, 0x01, AtrIdemiaCitiz).IsSuccess());
    EXPECT_EQ(Fake().commands.size(), 2u);

    Fake().commands.clear();
    card.answersByIns[0x22] = Hex("6A 88");
    const ApduExchange refused = handler.ComputeSignature(hash, 0x40, 0x02, 0x01, AtrThalesMultiAppV5);
    EXPECT_EQ(refused.status, SCARD_E_FILE_NOT_FOUND);
    EXPECT_EQ(Fake().commands.size(), 1u);
}

TEST_F(FileSystem, PinCommands) {
    // 63 C2 reports two tries left. The status query is a VERIFY without PIN data, so it can read
    // this counter without presenting a PIN.
    card.answersByIns[0x20] = Hex("63 C2");
    const ApduExchange status = handler.QueryPin11Status();
    EXPECT_EQ(Fake().commands.back(), Hex("00 20 00 91 00"));
    EXPECT_EQ(status.sw2, 0xC2);
    handler.VerifyPin11(Hex("31 32 33 34"));
    EXPECT_EQ(Fake().commands.back(), Hex("00 20 00 91 04 31 32 33 34 00"));

    Fake().commands.clear();
    card.directories.insert(Hex("3F00 5016"));
    handler.QueryEsignPinStatus();
    // The directory must be selected from 3F00 down before the VERIFY; P2 0C asks the card to
    // return no file information.
    EXPECT_EQ(Fake().commands, (std::vector<Bytes>{Hex("00 A4 00 0C 02 3F 00 00"),
                                                   Hex("00 A4 01 0C 02 50 16 00"), Hex("00 20 00 95 00")}));

    card.directories.erase(Hex("3F00 5016"));
    testing::internal::CaptureStdout();
    const ApduExchange noEsign = handler.VerifyEsignPin(Hex("31 32"));
    const std::string out = testing::internal::GetCapturedStdout();
    // VERIFY would answer 63 C2 here, so 6A shows that the failed select's status is what the
    // caller receives.
    EXPECT_EQ(noEsign.sw1, 0x6A);
    EXPECT_NE(out.find("] [ERROR] On selecting ESIGN directory6a82\n"), std::string::npos);
}

} // namespace
