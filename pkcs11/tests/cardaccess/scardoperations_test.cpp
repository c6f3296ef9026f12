/*
 * Checks the selection and reading of files on a smart card, PIN verification, and the joining of
 * answers that arrive in parts. A fake card takes the place of the connection: it records each
 * command in hexadecimal and answers from a small file system in memory, so tests can compare the
 * exact command sequence as well as the result. A SelectState is handed from call to call, and
 * what it records decides which selections are sent again and which are skipped. Switches on the
 * fake card make it refuse, shorten or postpone answers, which leads the tested code into its
 * retry and error paths.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/apduresponseexception.h"
#include "core/internalexception.h"
#include "parsing/tlvhelpers.h"
#include "scardoperations/scardoperations.h"

namespace scardoperations_test {

// A card with a small file system, answering the commands of the file-system layer.
class FakeCard : public SCardConnection {
public:
    explicit FakeCard(CardModel model = CardModelUnknown) : SCardConnection(ConnectionMode::Card, model) {}

    // Keyed by the bare EF identifier, so a file is found whichever DF was selected before.
    std::map<std::vector<std::uint8_t>, Bytes> files; // EF identifier -> content
    std::vector<std::vector<std::uint8_t>> dfs{{0x50, 0x15}, {0x50, 0x16}};
    bool refuseP1Of01 = false; // answer 6A 86 to SELECT DF with P1 01
    std::size_t readChunk = 0; // READ BINARY answers at most this many bytes (0: as asked)
    bool emptyReads = false;   // READ BINARY answers no data
    bool fcpThroughGetResponse = false;
    Bytes fcpOverride; // the FCP to answer instead of the built one

    std::vector<std::string> sent; // every command, hexadecimal
    // Counts the transactions begun, while openTransactions counts those not yet ended and must be
    // back at 0 after a call, even one that throws.
    int transactions = 0;
    int openTransactions = 0;

    void beginTransaction() override {
        ++transactions;
        ++openTransactions;
    }
    void endTransaction() override { --openTransactions; }

protected:
    // Records the command before answering, so refused commands appear in sent too. The
    // instruction byte then decides: C0 is GET RESPONSE, A4 SELECT, B0 READ BINARY and 20 VERIFY;
    // others get 6D 00.
    ResponseApdu transmitOnce(const CommandApdu& command) override {
        sent.push_back(bytesToHex(command.serialize()));
        if (command.ins == 0xC0) {
            return withStatus(std::exchange(pending, {}), 0x90, 0x00);
        }
        if (command.ins == 0xA4) {
            return select(command);
        }
        if (command.ins == 0xB0) {
            // P1 is the high byte of the offset and P2 the low one: 01 CE is 256 + 206 = 462.
            const std::size_t offset = static_cast<std::size_t>(command.p1) << 8 | command.p2;
            const Bytes& content = files.at(current);
            std::size_t count = command.le;
            if (readChunk != 0) {
                count = std::min(count, readChunk);
            }
            if (emptyReads) {
                count = 0;
            }
            count = std::min(count, content.size() - std::min(offset, content.size()));
            return withStatus(Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                                    content.begin() + static_cast<std::ptrdiff_t>(offset + count)),
                              0x90, 0x00);
        }
        if (command.ins == 0x20) {
            return withStatus({}, 0x63, 0xC2);
        }
        return withStatus({}, 0x6D, 0x00);
    }

private:
    static ResponseApdu withStatus(Bytes data, std::uint8_t sw1, std::uint8_t sw2) {
        ResponseApdu response;
        response.data = std::move(data);
        response.sw1 = sw1;
        response.sw2 = sw2;
        return response;
    }

    // Answers by P1: 04 accepts any name, 00 and 01 look the identifier up in dfs, and 02 looks
    // for an EF. A found EF becomes current for later reads; selecting a DF changes nothing in the
    // fake card.
    ResponseApdu select(const CommandApdu& command) {
        if (command.p1 == 0x04) {
            return withStatus({}, 0x90, 0x00);
        }
        // Has to come before the DF lookup: 3F 00 is not in the initial dfs and would get 6A 82
        // there.
        if (command.p1 == 0x00 && command.data == std::vector<std::uint8_t>{0x3F, 0x00}) {
            return withStatus({}, 0x90, 0x00);
        }
        if (command.p1 == 0x01 || command.p1 == 0x00) {
            if (command.p1 == 0x01 && refuseP1Of01) {
                return withStatus({}, 0x6A, 0x86);
            }
            const bool known = std::find(dfs.begin(), dfs.end(), command.data) != dfs.end();
            return known ? withStatus({}, 0x90, 0x00) : withStatus({}, 0x6A, 0x82);
        }
        if (command.p1 == 0x02) {
            const auto file = files.find(std::vector<std::uint8_t>(command.data.begin(), command.data.end()));
            if (file == files.end()) {
                return withStatus({}, 0x6A, 0x82);
            }
            current.assign(command.data.begin(), command.data.end());
            const std::size_t size = file->second.size();
            // The built FCP has 10 bytes: tag 62 with length 8, the file size in two bytes under
            // tag 80, then tag 82. A size of 500 is written as 01 F4.
            Bytes fcp = fcpOverride.empty() ? Bytes{0x62,
                                                    0x08,
                                                    0x80,
                                                    0x02,
                                                    static_cast<std::uint8_t>(size >> 8),
                                                    static_cast<std::uint8_t>(size & 0xFF),
                                                    0x82,
                                                    0x02,
                                                    0x01,
                                                    0x21}
                                            : fcpOverride;
            // Holds the FCP back and announces its length in SW2, so that the caller has to fetch
            // it with GET RESPONSE.
            if (fcpThroughGetResponse) {
                pending = fcp;
                return withStatus({}, 0x61, static_cast<std::uint8_t>(fcp.size()));
            }
            return withStatus(fcp, 0x90, 0x00);
        }
        return withStatus({}, 0x6A, 0x86);
    }

    std::vector<std::uint8_t> current;
    Bytes pending;
};

Bytes content(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Multiples of 7 modulo 256 repeat only after 256 bytes, so a chunk read from a slightly
        // wrong offset changes the result.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    return bytes;
}

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        // Takes the text after the last separator, where the note about the failed step stands,
        // such as "On selecting EF file 5099".
        const auto separator = text.rfind("; ");
        return separator == std::string::npos ? text : text.substr(separator + 2);
    }
    return "no exception";
}

class FileSystem : public testing::Test {
protected:
    // Keeps log output of the tested code out of the test output. The text reaches log in
    // TearDown, after the test body has ended.
    void SetUp() override { testing::internal::CaptureStderr(); }
    void TearDown() override { log = testing::internal::GetCapturedStderr(); }

    std::shared_ptr<FakeCard> card = std::make_shared<FakeCard>();
    SelectState state;
    std::string log;
};

const std::string selectMf = "00a4000c023f00";
const std::string selectEf5032 = "00a40204025032";

TEST_F(FileSystem, ReadsFileInStepsOf231) {
    card->files[{0x50, 0x32}] = content(500);
    EXPECT_EQ(readFile(card, state, {0x50, 0x32}), content(500));
    // 500 = 231 + 231 + 38: the reads ask for E7, E7 and 26 bytes at offsets 0, 00E7 = 231 and
    // 01CE = 462.
    EXPECT_EQ(card->sent,
              (std::vector<std::string>{selectMf, selectEf5032, "00b00000e7", "00b000e7e7", "00b001ce26"}));
    EXPECT_EQ(state.currentPath, (std::vector<std::uint8_t>{0x50, 0x32}));
    EXPECT_EQ(card->transactions, 1);
    EXPECT_EQ(card->openTransactions, 0);
}

TEST_F(FileSystem, EmptyFileSendsNoRead) {
    card->files[{0x50, 0x32}] = {};
    EXPECT_TRUE(readFile(card, state, {0x50, 0x32}).empty());
    EXPECT_EQ(card->sent, (std::vector<std::string>{selectMf, selectEf5032}));
}

TEST_F(FileSystem, ShortReadsContinueWhereTheCardStopped) {
    card->files[{0x50, 0x32}] = content(300);
    card->readChunk = 100;
    EXPECT_EQ(readFile(card, state, {0x50, 0x32}), content(300));
    // Each request goes on after the bytes received, not after those asked for: 231 are asked for
    // and 100 come, so the next starts at 0x64 = 100 and asks for the other 200 (C8), the last for
    // 100 (64).
    EXPECT_EQ(card->sent,
              (std::vector<std::string>{selectMf, selectEf5032, "00b00000e7", "00b00064c8", "00b000c864"}));
}

TEST_F(FileSystem, EmptyReadAnswerFails) {
    card->files[{0x50, 0x32}] = content(10);
    card->emptyReads = true;
    // An answer without data would leave the offset where it is and the read would never finish,
    // so it counts as an error.
    EXPECT_EQ(messageOf([&] { readFile(card, state, {0x50, 0x32}); }), "Read Binary returned no data");
    EXPECT_EQ(card->openTransactions, 0);
}

TEST_F(FileSystem, RepeatedReadsSelectAgain) {
    card->files[{0x50, 0x32}] = content(5);
    readFile(card, state, {0x50, 0x32});
    readFile(card, state, {0x50, 0x32});
    // The first read leaves the EF as the current path, so the second starts from the root again.
    EXPECT_EQ(card->sent, (std::vector<std::string>{selectMf, selectEf5032, "00b0000005", selectMf,
                                                    selectEf5032, "00b0000005"}));
}

TEST_F(FileSystem, SkipsWhatIsSelected) {
    selectRoot(card, state);
    selectRoot(card, state);
    selectFineidApplication(card, state);
    card->files[{0x50, 0x32}] = content(1);
    readFile(card, state, {0x50, 0x32});
    selectFineidApplication(card, state);
    // The second selectRoot sends nothing. With the application selected, the read goes to the EF
    // without passing the root, and the application still counts as selected afterwards, so the
    // last call sends nothing either.
    EXPECT_EQ(card->sent, (std::vector<std::string>{selectMf, "00a4040c0ca000000063504b43532d3135",
                                                    selectEf5032, "00b0000001"}));
}

TEST_F(FileSystem, AbsoluteDfPath) {
    selectDf(card, state, std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x15}, false);
    EXPECT_EQ(card->sent, (std::vector<std::string>{selectMf, "00a4010c025015"}));
    EXPECT_EQ(state.currentPath, (std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x15}));
    // The recorded path already matches, so nothing is sent. The two bad paths below, one without
    // the leading 3F 00 and one with half an identifier, are also rejected before any command.
    selectDf(card, state, std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x15}, false);
    EXPECT_EQ(card->sent.size(), 2u);
    EXPECT_EQ(messageOf([&] {
                  selectDf(card, state, std::vector<std::uint8_t>{0x50, 0x15}, false);
              }),
              "Unexpected absolute path");
    EXPECT_EQ(messageOf([&] {
                  selectDf(card, state, std::vector<std::uint8_t>{0x3F, 0x00, 0x50}, false);
              }),
              "Invalid EF path size");
    EXPECT_EQ(card->sent.size(), 2u);
}

TEST_F(FileSystem, FallsBackToP1Of00) {
    card->refuseP1Of01 = true;
    selectDf(card, state, std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x15}, false);
    // The answer 6A 86 to P1 01 leads to the same selection with P1 00.
    EXPECT_EQ(card->sent, (std::vector<std::string>{selectMf, "00a4010c025015", "00a4000c025015"}));
    EXPECT_EQ(state.currentPath, (std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x15}));
}

TEST_F(FileSystem, FailingSelectsNameThePath) {
    try {
        selectDf(card, state, std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x15, 0x44, 0x44}, false);
        FAIL();
    } catch (const ApduResponseException& e) {
        EXPECT_EQ(e.statusWord(), 0x6A82);
        EXPECT_TRUE(std::string(e.what()).ends_with("; On selecting DF file 3f0050154444")) << e.what();
    }
    // 5015 was selected before 4444 failed. The state keeps the part that was reached, although
    // the message names the whole requested path.
    EXPECT_EQ(state.currentPath, (std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x15}));
    EXPECT_EQ(messageOf([&] {
                  selectEfAndGetLength(card, state, {0x50, 0x99});
              }),
              "On selecting EF file 5099");
    EXPECT_EQ(messageOf([&] { selectEfAndGetLength(card, state, {}); }), "Empty EF path");
}

TEST_F(FileSystem, FcpChecks) {
    card->files[{0x50, 0x32}] = content(3);
    struct Case {
        Bytes fcp;
        std::string result;
    };
    // With both tags present, 80 decides: 0x0010 is 16, not the 32 under 81. Tag 81 counts when it
    // stands alone. The size must have two bytes and the head tag must be 62; a length beyond the
    // data, 09 with two bytes left, also ends in an exception.
    const Case cases[] = {
        {{0x62, 0x08, 0x80, 0x02, 0x00, 0x10, 0x81, 0x02, 0x00, 0x20}, "16"},
        {{0x62, 0x04, 0x81, 0x02, 0x01, 0x00}, "256"},
        {{0x62, 0x03, 0x80, 0x01, 0x10}, "Unexpected number of file length bytes: 1"},
        {{0x62, 0x05, 0x80, 0x03, 0x00, 0x00, 0x10}, "Unexpected number of file length bytes: 3"},
        {{0x6F, 0x04, 0x80, 0x02, 0x00, 0x10}, "Unexpected FCP head tag value: 6f"},
        {{0x62, 0x04, 0x82, 0x02, 0x01, 0x21}, "Did not find file size tag 0x80 or 0x81 in FCP data"},
        {{0x62, 0x04, 0x80, 0x09, 0x00, 0x10},
         "Exception while parsing FCP data: Internal exception at tlvhelpers"},
        {{}, "16"}, // the card's own FCP (set below)
    };
    for (const auto& c : cases) {
        // An empty override would make the card describe its 3-byte file, so the last row gets an
        // FCP that states 16.
        card->fcpOverride = c.fcp.empty() ? Bytes{0x62, 0x04, 0x80, 0x02, 0x00, 0x10} : c.fcp;
        std::string result;
        try {
            result = std::to_string(selectEfAndGetLength(card, state, {0x50, 0x32}));
        } catch (const InternalException& e) {
            result = e.what();
        }
        EXPECT_NE(result.find(c.result), std::string::npos) << result;
        // Holds for the failing rows too: the card has selected the EF by the time its FCP is
        // parsed.
        EXPECT_EQ(state.currentPath, (std::vector<std::uint8_t>{0x50, 0x32}));
    }
}

TEST_F(FileSystem, FollowsGetResponse) {
    card->files[{0x50, 0x32}] = content(20);
    card->fcpThroughGetResponse = true;
    EXPECT_EQ(selectEfAndGetLength(card, state, {0x50, 0x32}), 20);
    // The ten waiting bytes are asked for with 0A. Unlike readFile, this call does not select the
    // root first.
    EXPECT_EQ(card->sent, (std::vector<std::string>{selectEf5032, "00c000000a"}));
}

TEST_F(FileSystem, VerifyPinSelectsDfAndPadsForModel) {
    auto multiApp = std::make_shared<FakeCard>(CardModelGemaltoMultiAppV42);
    const std::vector<std::uint8_t> pin{'1', '2', '3', '4'};
    const ResponseApdu response = verifyPin(multiApp, state, 0x81, {0x3F, 0x00, 0x50, 0x16}, pin);
    EXPECT_EQ(response.statusWord(), 0x63C2);
    // The DF is selected before the PIN is sent. P2 carries the reference 81, and for this model
    // the digits 31 to 34 are filled up with zero bytes to 12 (0C). The refusal 63 C2 is returned,
    // not thrown.
    EXPECT_EQ(multiApp->sent,
              (std::vector<std::string>{selectMf, "00a4010c025016", "002000810c313233340000000000000000"}));
    EXPECT_EQ(multiApp->transactions, 1);
    EXPECT_EQ(multiApp->openTransactions, 0);
}

// The collection of 61xx answers, without a card.
TEST(ResponseCollection, JoinsAndBoundsChains) {
    const auto answer = [](Bytes data, std::uint8_t sw1, std::uint8_t sw2) {
        ResponseApdu r;
        r.data = std::move(data);
        r.sw1 = sw1;
        r.sw2 = sw2;
        return r;
    };
    std::vector<std::string> sent;
    int remaining = 3;
    const auto chain = [&](const CommandApdu& command) {
        sent.push_back(bytesToHex(command.serialize()));
        // Starting from 3, the answers are 16 bytes of 02, 16 of 01 and then 16 of EE, the last
        // with 90 00. Together with the first 4 bytes that makes 52.
        return --remaining > 0 ? answer(Bytes(16, static_cast<std::uint8_t>(remaining)), 0x61, 0x10)
                               : answer(Bytes(16, 0xEE), 0x90, 0x00);
    };
    testing::internal::CaptureStderr();
    const ResponseApdu joined = collectResponses(answer(Bytes(4, 0xAA), 0x61, 0x10), chain);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(joined.statusWord(), 0x9000);
    EXPECT_EQ(joined.data.size(), 4u + 16 * 3);
    EXPECT_EQ(joined.data.front(), 0xAA);
    EXPECT_EQ(joined.data.back(), 0xEE);
    EXPECT_EQ(sent, (std::vector<std::string>(3, "00c0000010")));
    std::size_t lines = 0;
    for (std::size_t pos = 0;
         (pos = log.find("[INFO] Additional APDU requests: 1\n", pos)) != std::string::npos; ++pos) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u);

    // A card that never stops announcing more data is cut off.
    int requests = 0;
    testing::internal::CaptureStderr();
    // Each answer announces more data, so the chain ends through the limit maxGetResponses and not
    // through the card.
    EXPECT_THROW(collectResponses(answer({}, 0x61, 0x00),
                                  [&](const CommandApdu&) {
                                      ++requests;
                                      return answer(Bytes(256, 0x01), 0x61, 0x00);
                                  }),
                 InternalException);
    testing::internal::GetCapturedStderr();
    EXPECT_LE(requests, maxGetResponses);

    // An answer without 61 is returned as it is.
    const ResponseApdu plain = collectResponses(answer({1, 2}, 0x6A, 0x82), chain);
    // A call of chain would show here: remaining is already 0, so it would answer 90 00 with 16
    // more bytes.
    EXPECT_EQ(plain.statusWord(), 0x6A82);
    EXPECT_EQ(plain.data, (Bytes{1, 2}));
}

} // namespace scardoperations_test
