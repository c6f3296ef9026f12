// The record layer against simulated cards of each card type the minidriver serves, through a
// private pcscd: serial number, label, certificates and PIN length limits, the SELECT forms and
// READ BINARY sizes in the card's APDU log, and the fallbacks after 6A 86.
#include "CardTransactionHandler.h"
#include "PcscCard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include <fmt/format.h>

namespace {

// The index ties a card's parts together: the reader name, the pki/cardN folder and the card's log
// in the environment script all use it.
struct CardCase {
    int index;
    const char* profile;
    const char* label;
    bool identityCard;
};

// The fixture's cards, in its order; one per card type (5, 4, 7, 3, 6).
const CardCase kCards[] = {
    {0, "fineid-id-rsa", "HENKILOKORTTI", true},     {1, "fineid-id-ec", "HENKILOKORTTI", true},
    {2, "fineid-id-v30", "IDENTITY CARD", true},     {3, "org-ec", "ORGANISATION CARD", false},
    {4, "personnel-ias", "HENKILOSTOKORTTI", false},
};

// An unset variable and an empty one both give an empty string, which SetUp then reports as a
// missing environment.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A file that can't be opened gives empty Bytes, so a missing certificate file shows up as a
// failed comparison.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs card-env.sh with the arguments (fixed words and card indexes only) and returns its output.
std::string CardEnv(const std::vector<std::string>& args) {
    // The script path and the directory are quoted for the shell and may hold spaces. The
    // arguments are appended bare, so they must stay free of spaces and shell characters.
    std::string command = std::string("'") + VELMORA_CARD_ENV_SCRIPT + "' --dir '" + Env("CARDSIM_DIR") + "'";
    for (const std::string& a : args) {
        command += " " + a;
    }
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    // A failing script marks the test as failed but doesn't stop it, and the output read so far is
    // still returned.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return out;
}

// Each log line holds tab-separated fields, and the second one, the command in hex, is kept. The
// order of the lines is kept too, which the fallback test relies on.
std::vector<std::string> LogCommands(int card) {
    std::istringstream log(CardEnv({"log", std::to_string(card)}));
    std::vector<std::string> commands;
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string command;
        std::getline(fields, name, '\t');
        std::getline(fields, command, '\t');
        commands.push_back(command);
    }
    return commands;
}

bool AnyStartsWith(const std::vector<std::string>& commands, const std::string& prefix) {
    for (const std::string& c : commands) {
        // With start position 0, rfind can match at the front and nowhere else, so it works as a
        // prefix test.
        if (c.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// GoogleTest finds this by argument lookup and prints the profile for a parameter, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const CardCase& c, std::ostream* os) {
    *os << c.profile;
}

class SimulatedCard : public testing::TestWithParam<CardCase> {
protected:
    // A failed assertion here keeps the test body from running. Clearing the log last means that
    // it holds just the commands of the current test.
    void SetUp() override {
        ASSERT_FALSE(Env("CARDSIM_DIR").empty()) << "no simulated card environment";
        ASSERT_FALSE(Env("PCSCLITE_CSOCK_NAME").empty()) << "no PC/SC socket of the environment";
        CardEnv({"reset-log", std::to_string(GetParam().index)});
    }
    std::string CardFile(const char* name) const {
        return fmt::format("{}/pki/card{}/{}", Env("CARDSIM_DIR"), GetParam().index, name);
    }
    // The trailing space ends the number: the prefix for reader 1 would otherwise also match a
    // reader 10.
    std::string Reader() const { return fmt::format("Velmora Sim Reader {} ", GetParam().index); }
};

TEST_P(SimulatedCard, ReadsWhatTheAcquisitionNeeds) {
    const CardCase& c = GetParam();
    PcscCard card(Reader());
    // The handler borrows the handle of the card object. Declared second, it is destroyed first,
    // while the connection is still open.
    CardTransactionHandler handler(card.Handle());

    Bytes serial;
    std::string label;
    ASSERT_TRUE(handler.GetSerialNumberAndLabelFromCIAInfo(serial, label));
    std::string expectedSerial;
    // Extraction stops at white space, so a line break at the end of the file doesn't get into the
    // expected serial number.
    std::ifstream(CardFile("serial")) >> expectedSerial;
    EXPECT_EQ(std::string(serial.begin(), serial.end()), expectedSerial);
    EXPECT_EQ(label, c.label);

    EXPECT_EQ(handler.ReadCertificate(0), ReadFile(CardFile("auth.der")));
    EXPECT_EQ(handler.ReadCertificate(1), ReadFile(CardFile("sign.der")));
    if (c.identityCard) {
        EXPECT_EQ(handler.ReadCertificate(2), ReadFile(CardFile("sign2.der")));
    }
    // The minimum is in the high byte and the maximum in the low byte: 4 << 8 | 12 is 0x040C.
    EXPECT_EQ(handler.GetPinMinMaxLength(0), 0x040C);
    EXPECT_EQ(handler.GetPinMinMaxLength(1), 0x040C);

    const std::vector<std::string> log = LogCommands(c.index);
    EXPECT_TRUE(AnyStartsWith(log, "00A404000CA000000063504B43532D3135"));
    EXPECT_TRUE(AnyStartsWith(log, "00A40104023F00"));
    EXPECT_TRUE(AnyStartsWith(log, "00A4020402"));
    EXPECT_TRUE(AnyStartsWith(log, "00B000007F"));
    for (const std::string& command : log) {
        // The four header bytes take eight hex digits, so the length byte of a read starts at
        // digit 8: 00B000007F gives 7F, which is 127 bytes.
        if (command.rfind("00B0", 0) == 0) {
            EXPECT_LE(std::stoul(command.substr(8, 2), nullptr, 16), 0x7Fu) << command;
        }
    }
}

// The card refuses SELECT with P1 01 (and 02) with 6A 86: a directory path is then selected from
// the current DF with P1 09.
TEST_P(SimulatedCard, FallsBackAfter6A86) {
    const CardCase& c = GetParam();
    CardEnv({"quirk", std::to_string(c.index), "select-6a86", "on"});
    // The result is stored and checked after the quirk is switched off, so a failed selection
    // doesn't leave the card refusing commands in later tests. The block also ends the card's
    // transaction before the script runs again.
    bool selected = false;
    {
        PcscCard card(Reader());
        CardTransactionHandler handler(card.Handle());
        selected = handler.SelectPath(Bytes{0x3F, 0x00, 0x50, 0x16}).IsSuccess();
    }
    CardEnv({"quirk", std::to_string(c.index), "select-6a86", "off"});
    EXPECT_TRUE(selected);
    // The whole list is compared, so an extra or repeated command fails too. Two commands with P1
    // 01 carry one file identifier each, then one with P1 09 carries both in a 4-byte data field.
    EXPECT_EQ(LogCommands(c.index),
              (std::vector<std::string>{"00A40104023F0000", "00A4010402501600", "00A40904043F00501600"}));
}

INSTANTIATE_TEST_SUITE_P(CardTypes, SimulatedCard, testing::ValuesIn(kCards),
                         [](const testing::TestParamInfo<CardCase>& info) {
                             std::string name = info.param.profile;
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so fineid-id-rsa becomes fineid_id_rsa.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
