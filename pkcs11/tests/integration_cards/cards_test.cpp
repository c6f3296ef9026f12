/*
 * Exercises the smart card access layer against simulated cards through PC/SC, checking both what
 * its calls return and which commands the cards received. A control script changes the cards and
 * prints their command logs, so a typical test resets a log, runs an operation and parses the log
 * into entries to compare. The fixture fills in missing environment variables once and captures
 * stderr around every test, because some checks read the lines logged there. Changes made to a
 * card outlast the test, so a test that removes a card or turns on a quirk or fault has to undo
 * it.
 */
#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <reader.h>

#include "cardaccess/processhelpers.h"
#include "core/internalexception.h"
#include "core/winscexception.h"
#include "pcsc/scardconnection.h"
#include "pcsc/scardcontext.h"
#include "scardoperations/scardoperations.h"

namespace {

// The number appears twice, in decimal and as two uppercase hex digits, so card 10 ends in "10 0A
// 00". The extra "0" pads values below 16, for which the stream prints a single digit.
std::string readerName(int card) {
    return "Velmora Sim Reader " + std::to_string(card) + " " + (card < 16 ? "0" : "") + [&] {
        std::ostringstream hex;
        hex << std::hex << std::uppercase << card;
        return hex.str();
    }() + " 00";
}

// Runs the card environment's control script and returns what it printed.
std::string control(const std::vector<std::string>& args) {
    // The variable must be set, since a std::string cannot be built from a null pointer; SetUp
    // asserts this before a test body runs.
    std::vector<std::string> command{std::getenv("CARDSIM_ENV_SCRIPT")};
    command.insert(command.end(), args.begin(), args.end());
    int status = 0;
    const std::string out = testhelpers::run(command, status);
    // EXPECT rather than ASSERT, because ASSERT only works in functions returning void. A failing
    // script is recorded and its output still goes back to the caller. The message reads args[0],
    // so args must not be empty.
    EXPECT_EQ(status, 0) << args[0];
    return out;
}

// One parsed line of a card's log: the command's name, the command itself in hex, the four hex
// digits of the status word, and a byte count that the file reading test compares with the data
// asked for.
struct LogEntry {
    std::string name;
    std::string command;
    std::string status;
    std::size_t length;
};

std::vector<LogEntry> apduLog(int card) {
    std::vector<LogEntry> entries;
    std::istringstream lines(control({"log", std::to_string(card)}));
    std::string line;
    // Four fields separated by tabs. The command field also admits asterisks, because the log
    // masks PIN bytes with them. Lines of another shape are skipped.
    const std::regex entry(R"(^([^\t]+)\t([0-9A-F*]+)\t([0-9A-F]{4})\t(\d+)$)");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) {
            entries.push_back({m[1], m[2], m[3], std::stoul(m[4])});
        }
    }
    return entries;
}

// Waits (bounded) until a Card connection to the reader succeeds or fails as wanted.
bool waitForCard(const std::string& reader, bool present) {
    // With 100 rounds and a pause of 100 ms after each, the wait lasts about ten seconds plus the
    // time of the connection attempts. The connection is a temporary that ends with its statement,
    // so polling does not keep the card in use.
    for (int attempt = 0; attempt < 100; ++attempt) {
        try {
            makeSCardContext()->connect(reader, ConnectionMode::Card);
            if (present) {
                return true;
            }
        } catch (const WinscException&) {
            if (!present) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class SimulatedCards : public testing::Test {
protected:
    // Runs once before the first test of the suite, so the variables are there when SetUp looks
    // for them.
    static void SetUpTestSuite() {
        // The fixture's environment, for what the test's own environment lacks.
        std::istringstream entries(CARD_ENVIRONMENT);
        std::string entry;
        while (std::getline(entries, entry, '|')) {
            // Splits at the first equals sign, so a value may itself contain one. An entry without
            // an equals sign is ignored.
            const auto equals = entry.find('=');
            if (equals != std::string::npos) {
                setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 0);
            }
        }
    }

    void SetUp() override {
        ASSERT_NE(std::getenv("CARDSIM_ENV_SCRIPT"), nullptr)
            << "runs in the simulated card environment only";
        // GoogleTest allows one stderr capture at a time. A test that needs only part of the
        // output must end this capture and start another, and must leave one running for TearDown
        // to collect.
        testing::internal::CaptureStderr();
    }
    void TearDown() override { log = testing::internal::GetCapturedStderr(); }

    std::string log;
};

TEST_F(SimulatedCards, ListsEveryReader) {
    const auto readers = makeSCardContext()->listReaders();
    // Has to be an ASSERT, since the loop below indexes the list up to 10.
    ASSERT_EQ(readers.size(), 11u);
    for (int card = 0; card < 11; ++card) {
        EXPECT_EQ(readers[card], readerName(card));
    }
}

TEST_F(SimulatedCards, IdentifiesCardModelsByAtr) {
    // The position in this array is the card number, so the order must follow the simulated
    // readers. The last card stands for an ATR that matches no known model.
    const CardModel expected[] = {
        CardModelThalesMultiAppV50,
        CardModelGemaltoMultiAppV42,
        CardModelGemaltoMultiAppV30,
        CardModelSetecSetCos,
        CardModelIdemiaCosmoX,
        CardModelIdemiaCosmoX,
        CardModelIdemiaIdealCitiz,
        CardModelIdemiaIdealCitiz,
        CardModelOberthurCosmoV7,
        CardModelSegenmarkFineid,
        CardModelUnknown,
    };
    const auto context = makeSCardContext();
    for (int card = 0; card < 11; ++card) {
        SCOPED_TRACE(card);
        const auto connection = context->connect(readerName(card), ConnectionMode::Card);
        EXPECT_EQ(connection->cardModel(), expected[card]);
        EXPECT_EQ(connection->mode(), ConnectionMode::Card);
    }
    // Throws away what the loop logged, so that the text checked below comes from the single
    // connection to card 1.
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    context->connect(readerName(1), ConnectionMode::Card);
    const std::string lines = testing::internal::GetCapturedStderr();
    // Starts a capture again before the checks, because TearDown will end one.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(std::regex_search(lines, std::regex(R"(\[INFO\] ACTIVE PROTOCOL: [12]\n)"))) << lines;
    EXPECT_TRUE(std::regex_search(
        lines,
        std::regex(
            R"(\[INFO\] Card ATR/ATS: 3B7F9600008031B865B08504021B1200F6829000 \(Gemalto MultiApp v4\.2\)\.\n)")))
        << lines;
}

TEST_F(SimulatedCards, ReaderAttributes) {
    const auto connection = makeSCardContext()->connect(readerName(0), ConnectionMode::Reader);
    EXPECT_EQ(connection->readAttributeString(SCARD_ATTR_VENDOR_NAME).substr(0, 7), "Velmora");
    // The top byte is the major version, the next the minor and the low two the build, so this
    // value reads as 1.0, build 0.
    EXPECT_EQ(connection->readAttributeInt(SCARD_ATTR_VENDOR_IFD_VERSION), 0x01000000u);
    // The value for a reader with its card inserted; the next test expects 0 from the same
    // attribute once the card is out.
    EXPECT_EQ(connection->readAttribute(SCARD_ATTR_ICC_PRESENCE), 2);
}

TEST_F(SimulatedCards, ConnectionModesWithAndWithoutCard) {
    const std::string reader = readerName(3);
    {
        // The inner scope releases these connections before the card is taken out, so the second
        // half begins with a new context.
        const auto context = makeSCardContext();
        const auto viaReader = context->connect(reader, ConnectionMode::Reader);
        EXPECT_EQ(viaReader->mode(), ConnectionMode::Reader);
        const auto cardOrReader = context->connect(reader, ConnectionMode::CardOrReader);
        // A successful SELECT proves that CardOrReader picked the card while one was present, even
        // with the reader connection still open.
        EXPECT_EQ(cardOrReader->transmit(selectMfApdu(), true).statusWord(), 0x9000);
    }

    control({"remove", "3"});
    // PC/SC may notice the removal later than the script returns, so the checks below would race
    // without this wait.
    ASSERT_TRUE(waitForCard(reader, false));
    const auto context = makeSCardContext();
    EXPECT_THROW(context->connect(reader, ConnectionMode::Card), WinscException);
    const auto fallback = context->connect(reader, ConnectionMode::CardOrReader);
    // The mode reported is the one asked for, even though the connection now reaches only the
    // reader. Whether commands can be sent shows up only in transmit.
    EXPECT_EQ(fallback->mode(), ConnectionMode::CardOrReader);
    try {
        fallback->transmit(selectMfApdu(), true);
        FAIL() << "sent an APDU over a reader connection";
    } catch (const InternalException& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("; Connection is not valid for sending APDUs"))
            << e.what();
    }
    EXPECT_EQ(fallback->readAttribute(SCARD_ATTR_ICC_PRESENCE), 0);

    // The card goes back in because the card model test connects to this reader too, and the tests
    // must not depend on their order.
    control({"insert", "3"});
    ASSERT_TRUE(waitForCard(reader, true));
}

TEST_F(SimulatedCards, ReadsFilesIn231ByteSteps) {
    const auto connection = makeSCardContext()->connect(readerName(4), ConnectionMode::Card);
    // Reset after connecting, so that the log starts with the reading itself; the last check
    // relies on this when it looks at the first entry.
    control({"reset-log", "4"});
    SelectState state;
    const Bytes certificate = readFile(connection, state, {0x43, 0x31});
    const char* dir = std::getenv("CARDSIM_DIR");
    EXPECT_EQ(certificate, testhelpers::readFile(std::string(dir) + "/pki/card4/auth.der"));
    // More than 462 bytes means at least three reads, so there is a step with a full read on both
    // sides.
    ASSERT_GT(certificate.size(), 2 * 231u);

    const auto entries = apduLog(4);
    std::vector<std::size_t> offsets;
    for (const auto& e : entries) {
        if (e.name == "READ BINARY") {
            // Characters 4 to 7 are P1 and P2, which hold the offset, and the rest is the length
            // asked for. For example, 00B000E7E7 reads 231 bytes from offset 231.
            offsets.push_back(std::stoul(e.command.substr(4, 4), nullptr, 16));
            // The last read must ask for exactly what is left. A file of 700 bytes is read at
            // offsets 0, 231, 462 and 693, the last time with length 07.
            const std::size_t remaining = certificate.size() - offsets.back();
            EXPECT_EQ(
                e.command.substr(8), remaining >= 231 ? "E7" : [&] {
                    char le[3];
                    std::snprintf(le, sizeof le, "%02X", static_cast<unsigned>(remaining));
                    return std::string(le);
                }());
            EXPECT_EQ(e.length, std::min<std::size_t>(remaining, 231));
        }
    }
    // Division rounded up: 700 bytes give 930 / 231 = 4 reads, and 693 bytes give 923 / 231 = 3,
    // so an exact multiple gets no extra empty read.
    ASSERT_EQ(offsets.size(), (certificate.size() + 230) / 231);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_EQ(offsets[i], i * 231);
    }
    // With a new SelectState the reading starts by selecting the master file, 3F00.
    EXPECT_EQ(entries.front().command, "00A4000C023F00");
}

TEST_F(SimulatedCards, FollowsGetResponseChains) {
    const auto connection = makeSCardContext()->connect(readerName(5), ConnectionMode::Card);
    SelectState plainState;
    // A reading without the quirk gives the reference that the chained one must equal.
    const Bytes expected = readFile(connection, plainState, {0x43, 0x31});
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    control({"quirk", "5", "data-61xx", "on"});
    control({"reset-log", "5"});
    SelectState state;
    const Bytes chained = readFile(connection, state, {0x43, 0x31});
    // Switched off before any check, so that a failing one cannot leave the card altered for later
    // tests.
    control({"quirk", "5", "data-61xx", "off"});
    const std::string lines = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_EQ(chained, expected);
    std::size_t getResponses = 0;
    for (const auto& e : apduLog(5)) {
        getResponses += e.name == "GET RESPONSE";
    }
    EXPECT_GT(getResponses, 0u);
    EXPECT_NE(lines.find("[INFO] Additional APDU requests: 1\n"), std::string::npos) << lines;
    // An ordinary command must still work on the same connection after the chained answers.
    EXPECT_EQ(connection->transmit(selectMfApdu(), false).statusWord(), 0x9000);
}

TEST_F(SimulatedCards, ShortAnswerNeverCorruptsTheFile) {
    const auto connection = makeSCardContext()->connect(readerName(6), ConnectionMode::Card);
    SelectState first;
    const Bytes expected = readFile(connection, first, {0x43, 0x31});
    control({"fault", "6", "short-answer"});
    SelectState second;
    Bytes read;
    // Two outcomes are accepted: an error that names the FCP, or exactly the right content.
    // Returning other bytes without an error is the failure this test looks for.
    try {
        read = readFile(connection, second, {0x43, 0x31});
    } catch (const std::exception& e) {
        // The fault hits the next answer with data: a shortened FCP is refused cleanly.
        EXPECT_NE(std::string(e.what()).find("FCP"), std::string::npos) << e.what();
        control({"fault", "6", "clear"});
        return;
    }
    control({"fault", "6", "clear"});
    EXPECT_EQ(read, expected);
}

// A card that answers READ BINARY with less than asked (and 90 00): the reading goes on from the
// byte after the last one received, so the file still reads equal to the whole one.
TEST_F(SimulatedCards, ShortReadBinaryAnswersStillReadTheWholeFile) {
    const auto connection = makeSCardContext()->connect(readerName(6), ConnectionMode::Card);
    SelectState first;
    const Bytes expected = readFile(connection, first, {0x43, 0x31});
    ASSERT_GT(expected.size(), 231u) << "the file must take more than one READ BINARY";
    control({"quirk", "6", "short-reads", "on"});
    control({"reset-log", "6"});
    SelectState second;
    Bytes read;
    // The exception is caught so that the quirk is switched off before the test fails.
    try {
        read = readFile(connection, second, {0x43, 0x31});
    } catch (const std::exception& e) {
        control({"quirk", "6", "short-reads", "off"});
        FAIL() << e.what();
    }
    control({"quirk", "6", "short-reads", "off"});
    EXPECT_EQ(read, expected);
    std::size_t reads = 0;
    for (const auto& e : apduLog(6)) {
        reads += e.name == "READ BINARY";
    }
    // Full answers would need the size divided by 231, rounded up. For 700 bytes that is 4, so at
    // least 5 reads show that short answers were continued.
    EXPECT_GT(reads, (expected.size() + 230) / 231) << "the short answers were not read on";
}

TEST_F(SimulatedCards, SelectFallsBackAfter6A86) {
    const auto connection = makeSCardContext()->connect(readerName(7), ConnectionMode::Card);
    control({"quirk", "7", "select-6a86", "on"});
    control({"reset-log", "7"});
    SelectState state;
    selectDf(connection, state, std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x16}, false);
    control({"quirk", "7", "select-6a86", "off"});
    EXPECT_EQ(state.currentPath, (std::vector<std::uint8_t>{0x3F, 0x00, 0x50, 0x16}));
    std::vector<std::string> selects;
    for (const auto& e : apduLog(7)) {
        if (e.name == "SELECT") {
            selects.push_back(e.command + " " + e.status);
        }
    }
    // The child is first selected with P1 01, which the quirk refuses with 6A86, meaning wrong P1
    // or P2. The same identifier is then sent with P1 00. The path recorded in the state must be
    // the full one although the first attempt failed.
    EXPECT_EQ(selects, (std::vector<std::string>{"00A4000C023F00 9000", "00A4010C025016 6A86",
                                                 "00A4000C025016 9000"}));
}

TEST_F(SimulatedCards, VerifyPinThroughTheFileSystemLayer) {
    // Card 1 (identity card, MultiApp v4.2): PIN1 is 11 in the MF; the PIN is padded to 12 bytes.
    const auto connection = makeSCardContext()->connect(readerName(1), ConnectionMode::Card);
    control({"reset-log", "1"});
    SelectState state;
    const std::vector<std::uint8_t> wrong{'9', '9', '9', '9'};
    const std::vector<std::uint8_t> right{'1', '2', '3', '4'};
    // The wrong PIN goes first because a correct one restores the retry counter, so repeated runs
    // do not block the card. Only the first status byte is compared, as the second carries the
    // number of tries left.
    EXPECT_EQ(verifyPin(connection, state, 0x11, {0x3F, 0x00}, wrong).sw1, 0x63);
    EXPECT_EQ(verifyPin(connection, state, 0x11, {0x3F, 0x00}, right).statusWord(), 0x9000);
    const auto entries = apduLog(1);
    for (const auto& e : entries) {
        if (e.name == "VERIFY") {
            // VERIFY with key reference 11 and a data length of 0C, the 12 bytes of the padded
            // PIN.
            EXPECT_EQ(e.command.substr(0, 10), "002000110C");
            EXPECT_EQ(e.command.find("31323334"), std::string::npos); // masked in the card's log
        }
    }
}

} // namespace
