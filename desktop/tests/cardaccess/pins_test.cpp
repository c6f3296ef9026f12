/*
 * Checks PIN verification, the query for remaining tries, PIN change and unblocking, by scripting
 * the card's answers and comparing the bytes sent and the error raised. A test first chooses the
 * kind of card, because it decides the references and the padding, then scripts the answers in the
 * order of the commands, then calls the card. run() turns a thrown exception into a plain value,
 * which lets the tables list successes and failures side by side.
 */
#include "cardfixture.h"

#include "core/scexception.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using Pins = CardFixture;

struct Outcome {
    std::optional<int> code; // none: success
    QString detail;
    // Starts at 0, so an expected 0 can mean that no tries are left or that no count was given.
    int triesLeft = 0;
};

// The operation writes the count straight into the outcome, so a value set before the throw is
// kept: for "63c2" verifyPin() throws 1161 and the outcome still holds 2.
template <typename Operation>
Outcome run(Operation operation) {
    Outcome outcome;
    try {
        operation(outcome.triesLeft);
    } catch (const SCException& e) {
        outcome.code = e.code();
        outcome.detail = e.detail();
    }
    return outcome;
}

struct VerifyCase {
    const char* answer;
    std::optional<int> code;
    const char* detail;
    int triesLeft;
};

TEST_F(Pins, VerifyMapsTheAnswer) {
    makeOtherCard();
    // In 63cx the last digit is the number of tries left, so 63c2 gives 2, yet 63cf gives 0 and
    // not 15. The single byte "90" is too short for a status word and ends in the general error
    // 1153.
    const QList<VerifyCase> cases = {
        {"9000", std::nullopt, "", 0}, {"63c2", 1161, "", 2},    {"63c0", 1161, "", 0}, {"6300", 1161, "", 0},
        {"63cf", 1161, "", 0},         {"6983", 1162, "", 0},    {"6984", 1162, "", 0}, {"6700", 1160, "", 0},
        {"6a82", 1155, "6a82", 0},     {"90", 1153, "00(0)", 0},
    };
    for (const VerifyCase& c : cases) {
        script({c.answer});
        const Outcome outcome = run([this](int& tries) { card.verifyPin(QStringLiteral("1234"), tries, 0); });
        EXPECT_EQ(outcome.code, c.code) << c.answer;
        EXPECT_EQ(outcome.detail, QString::fromLatin1(c.detail)) << c.answer;
        EXPECT_EQ(outcome.triesLeft, c.triesLeft) << c.answer;
    }
}

TEST_F(Pins, IdentityCardPinsArePaddedToTwelveBytes) {
    makeIdentityCard();
    script({"9000", "9000"});
    int tries = -1;
    card.verifyPin(QStringLiteral("1234"), tries, 0);
    card.verifyPin(QStringLiteral("123456"), tries, 1);
    // 0c announces 12 bytes: "1234" as 31 32 33 34 and eight zero bytes. The reference before it
    // is 11 for PIN 0 and 82 for PIN 1.
    EXPECT_EQ(sent(),
              (QStringList{"002000110c313233340000000000000000", "002000820c313233343536000000000000"}));
}

TEST_F(Pins, OtherCardPinsAreSentAsTheyAre) {
    makeOtherCard();
    script({"9000"});
    int tries = -1;
    // The literal is split because the compiler would otherwise read the 4 as another digit of the
    // escape \xa4.
    card.verifyPin(QString::fromUtf8("12\xc3\xa4"
                                     "4"),
                   tries, 1);
    // The umlaut goes out as the single Latin-1 byte e4, so the length is 4; in UTF-8 it would be
    // 5.
    EXPECT_EQ(sent(), QStringList{"00200095043132e434"});
}

TEST_F(Pins, OverlongPinIsRefusedBeforeTheCard) {
    makeOtherCard();
    // 300 characters do not fit the one-byte length field, which ends at 255. The error is the one
    // that a 6700 from the card gives.
    const Outcome outcome =
        run([this](int& tries) { card.verifyPin(QString(300, QLatin1Char('1')), tries, 0); });
    EXPECT_EQ(outcome.code, 1160);
    EXPECT_TRUE(simulator.commands.isEmpty());
}

TEST_F(Pins, TriesLeftQuery) {
    makeOtherCard();
    // 9000 carries no count and gives -1, while 6983 is a plain 0 without an exception. The detail
    // joins both status bytes in hex without leading zeros, so 90 01 reads "901".
    const QList<QPair<const char*, Outcome>> cases = {
        {"63c3", {std::nullopt, "", 3}}, {"9000", {std::nullopt, "", -1}}, {"6983", {std::nullopt, "", 0}},
        {"6a88", {1153, "6a88", 0}},     {"63d1", {1153, "63d1", 0}},      {"9001", {1153, "901", 0}},
    };
    for (const auto& [answer, expected] : cases) {
        script({answer});
        const Outcome outcome = run([this](int& tries) { tries = card.pinTriesLeft(1); });
        EXPECT_EQ(outcome.code, expected.code) << answer;
        EXPECT_EQ(outcome.detail, expected.detail) << answer;
        if (!expected.code) {
            EXPECT_EQ(outcome.triesLeft, expected.triesLeft) << answer;
        }
    }
    // A VERIFY without data asks for the counter and presents no PIN, so it costs no try.
    EXPECT_EQ(sent().value(0), QStringLiteral("0020009500"));
}

TEST_F(Pins, ChangeOnIdentityCardSendsBothPaddedFields) {
    makeIdentityCard();
    // One answer for each of the three changes below, in this order.
    script({"9000", "6700", "63c1"});
    EXPECT_FALSE(run([this](int&) { card.changePin(u"1234", u"4321", 0); }).code);
    // The length 18 is hex for 24: the old and the new PIN, each padded to 12 bytes.
    EXPECT_EQ(sent().value(0),
              QStringLiteral("0024001118") + "313233340000000000000000" + "343332310000000000000000");
    EXPECT_EQ(run([this](int&) { card.changePin(u"1234", u"43", 0); }).code, 1160);
    // A wrong old PIN comes back as the general 1153 with the status in the detail, not as the
    // 1161 that verifyPin() uses.
    const Outcome wrong = run([this](int&) { card.changePin(u"9999", u"4321", 0); });
    EXPECT_EQ(wrong.code, 1153);
    EXPECT_EQ(wrong.detail, QStringLiteral("63c1(0)"));
}

struct UnblockCase {
    const char* name;
    bool identityCard;
    QList<const char*> answers;
    QStringList commands;
    std::optional<int> code;
    const char* detail;
    int triesLeft;
};

// CardFixture is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class Unblock : public CardFixture, public ::testing::WithParamInterface<UnblockCase> {};

TEST_P(Unblock, VerifiesThePukAndSetsTheNewPin) {
    const UnblockCase& c = GetParam();
    c.identityCard ? makeIdentityCard() : makeOtherCard();
    script(c.answers);
    const Outcome outcome = run([this](int& tries) { card.unblockPin(u"12345678", u"4321", tries, 0); });
    // Comparing the full list also proves that nothing follows a refusal: "WrongPuk" must stop
    // after one command.
    EXPECT_EQ(sent(), c.commands);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.detail, QString::fromLatin1(c.detail));
    EXPECT_EQ(outcome.triesLeft, c.triesLeft);
    EXPECT_TRUE(card.pinPresented());
}

// PUK and PIN as ASCII digits in hex; the identity card's forms are filled with zeros to 12 bytes.
// The order counts, because the longer strings are built from the shorter ones during static
// initialisation.
const QString kPukOther = QStringLiteral("3132333435363738");
const QString kPukId = kPukOther + "00000000";
const QString kPinOther = QStringLiteral("34333231");
const QString kPinId = kPinOther + "0000000000000000";

// The identity card takes PUK and new PIN together in the second command (18 hex, 24 bytes), the
// other card only the new PIN. There, a 6a88 for reference 02 makes the code present the PUK again
// under reference 12.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unblock,
    ::testing::Values(
        UnblockCase{"IdentityCard",
                    true,
                    {"9000", "9000"},
                    {"002000830c" + kPukId, "002c001118" + kPukId + kPinId},
                    std::nullopt,
                    "",
                    0},
        UnblockCase{"OtherCardSecondReference",
                    false,
                    {"6a88", "9000", "9000"},
                    {"0020000208" + kPukOther, "0020001208" + kPukOther, "002c029104" + kPinOther},
                    std::nullopt,
                    "",
                    0},
        UnblockCase{
            "OtherCardFirstReferenceAnswers", false, {"9000"}, {"0020000208" + kPukOther}, 1153, "900(0)", 0},
        UnblockCase{"WrongPuk", true, {"63c4"}, {"002000830c" + kPukId}, 1170, "", 4},
        UnblockCase{"WrongPukNoCount", true, {"6300"}, {"002000830c" + kPukId}, 1170, "", 0},
        UnblockCase{"PukLocked", true, {"6983"}, {"002000830c" + kPukId}, 1172, "", 0},
        UnblockCase{"PukRefused", true, {"6984"}, {"002000830c" + kPukId}, 1173, "6984", 0},
        UnblockCase{"PukLength", true, {"6700"}, {"002000830c" + kPukId}, 1171, "", 0},
        UnblockCase{"NewPinLength",
                    false,
                    {"6a88", "9000", "6700"},
                    {"0020000208" + kPukOther, "0020001208" + kPukOther, "002c029104" + kPinOther},
                    1160,
                    "",
                    0},
        UnblockCase{"NewPinRefused",
                    true,
                    {"9000", "6a80"},
                    {"002000830c" + kPukId, "002c001118" + kPukId + kPinId},
                    1155,
                    "6a80",
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
