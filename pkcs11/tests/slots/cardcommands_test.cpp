/*
 * Runs the card operations for token initialisation, PIN change, deciphering, key generation and
 * signing against a ScriptedCard, and compares the command bytes they send, as hex text, with
 * literals. A test puts the card's replies into `answers` before the call where it needs
 * particular ones, and reads `sent` or withoutSelects() after it. Each test builds its own card,
 * so no state passes from one to the next. Refusals are checked from both sides: the exception
 * that comes out, and how few commands went to the card before it.
 */
#include <gtest/gtest.h>

#include "core/apduresponseexception.h"
#include "core/internalexception.h"
#include "scardoperations/scardoperations.h"
#include "scriptedcard.h"

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) {
    return list;
}

// The count is in bytes when `hex` holds two digits: repeat("ab", 254) stands for 254 bytes in 508
// characters.
std::string repeat(const std::string& hex, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += hex;
    }
    return result;
}

} // namespace

TEST(InitTokenOnCard, VerifiesThenResetsInOneTransaction) {
    auto card = std::make_shared<ScriptedCard>(CardModelIdemiaCosmoX);
    std::shared_ptr<SCardConnection> connection = card;
    SelectState state;
    const auto so = bytes({'1', '2', '3', '4', '5', '6', '7', '8'});
    const auto fresh = bytes({'1', '2', '3', '4'});
    // The two references show both scopes: 0x13 goes out unchanged in VERIFY, while 0x11, passed
    // as local, becomes 0x91 (0x11 | 0x80) in RESET RETRY COUNTER. The new PIN follows with its
    // length 04 and no padding.
    initTokenOnCard(connection, state, 0x13, so, 0x11, true, {0x3F, 0x00},
                    std::span<const std::uint8_t>(fresh));
    EXPECT_EQ(card->withoutSelects(),
              (std::vector<std::string>{"0020001308" + bytesToHex(so), "002c029104" + bytesToHex(fresh)}));
    EXPECT_EQ(card->transactions, 1);
    EXPECT_EQ(card->openTransactions, 0);

    // Clears the record of the first call. Without a new PIN the reset has P1 03 instead of 02 and
    // ends after P2, with no length and no data: 002c0312.
    card->sent.clear();
    initTokenOnCard(connection, state, 0x13, so, 0x12, false, {0x3F, 0x00}, std::nullopt);
    EXPECT_EQ(card->withoutSelects().back(), "002c0312");
}

TEST(InitTokenOnCard, RefusedVerifySendsNothingMore) {
    auto card = std::make_shared<ScriptedCard>(CardModelIdemiaCosmoX);
    card->answers = {"63c2"};
    std::shared_ptr<SCardConnection> connection = card;
    SelectState state;
    try {
        initTokenOnCard(connection, state, 0x13, bytes({'0'}), 0x12, false, {0x3F, 0x00}, std::nullopt);
        // Reached just when the call did not throw; without it a missing exception would let the
        // test pass.
        FAIL();
    } catch (const ApduResponseException& e) {
        EXPECT_EQ(e.statusWord(), 0x63C2);
        EXPECT_NE(std::string(e.what()).find("VERIFY failed."), std::string::npos);
    }
    // Counts selects too, so VERIFY was the one command sent: after a refusal no reset may follow.
    // The transaction must be closed although the call left by an exception.
    EXPECT_EQ(card->sent.size(), 1u);
    EXPECT_EQ(card->openTransactions, 0);
}

TEST(ChangeReferenceData, OldAndNewPinUnpadded) {
    auto card = std::make_shared<ScriptedCard>(CardModelGemaltoMultiAppV42);
    std::shared_ptr<SCardConnection> connection = card;
    SelectState state;
    changeReferenceData(connection, state, 0x12, false, {0x3F, 0x00}, bytes({'1', '2', '3', '4'}),
                        bytes({'5', '6', '7', '8', '9', '0'}));
    // The length 0a is 4 old digits plus 6 new ones. They stand side by side with nothing between
    // them, so the card has to know where the old PIN ends.
    EXPECT_EQ(card->withoutSelects(), (std::vector<std::string>{"002400120a31323334353637383930"}));

    card->answers = {"6983"};
    try {
        // The local reference 0x01 goes out as 0x81. The refusal 6983 must reach the caller as the
        // status word of the exception.
        changeReferenceData(connection, state, 0x01, true, {0x3F, 0x00, 0x50, 0x16}, bytes({'1'}),
                            bytes({'2'}));
        FAIL();
    } catch (const ApduResponseException& e) {
        EXPECT_EQ(e.statusWord(), 0x6983);
        EXPECT_EQ(card->sent.back(), "00240081023132");
    }
}

TEST(DecipherOnCard, LongCryptogramIsChained) {
    auto card = std::make_shared<ScriptedCard>(CardModelIdemiaCosmoX);
    card->answers = {"9000", "9000", "cafe9000"};
    std::shared_ptr<SCardConnection> connection = card;
    const std::vector<std::uint8_t> cryptogram(256, 0xAB);
    EXPECT_EQ(decipherOnCard(connection, 0x02, {0x01}, cryptogram), bytes({0xCA, 0xFE}));
    ASSERT_EQ(card->sent.size(), 3u);
    EXPECT_EQ(card->sent[0], "002241b806800102840101");
    // A byte 81 goes before the cryptogram, which makes 257 bytes, two more than one short command
    // holds. The first command carries ff (255) bytes, 81 and 254 of the cryptogram, with the
    // chaining bit in class 10; the last carries the remaining 02 under class 00. The plain text
    // comes from the last answer, without its 9000.
    EXPECT_EQ(card->sent[1], "102a8086ff81" + repeat("ab", 254));
    EXPECT_EQ(card->sent[2].substr(0, 10), "002a808602");
}

TEST(GenerateKeyPairOnCard, GenerateThenReadPublicKey) {
    auto card = std::make_shared<ScriptedCard>(CardModelIdemiaCosmoX);
    card->answers = {"9000", "7f49029000"};
    std::shared_ptr<SCardConnection> connection = card;
    EXPECT_EQ(generateKeyPairOnCard(connection, 0x03), bytes({0x7F, 0x49, 0x02}));
    // The first two literals have no comma between them and join into one command, so the vector
    // holds two. The key reference 03 is the last byte of the tags bf9003 (generate) and bfa003
    // (read).
    EXPECT_EQ(card->sent, (std::vector<std::string>{"004700000570"
                                                    "03bf9003",
                                                    "00cb3fff0b4d097007bfa003037f4980"}));
}

TEST(SignOnCard, CommandsByCardModel) {
    const std::vector<std::uint8_t> digest(32, 0x11);
    const AuthenticationParameters local(0x11, true, {0x3F, 0x00});
    {
        auto card = std::make_shared<ScriptedCard>(CardModelIdemiaCosmoX);
        SelectState state;
        // One command carries the digest and asks for the signature. The key reference 01 becomes
        // 81 because the PIN is local.
        signOnCard(card, state, {0x01}, local, digest, 2, 1);
        EXPECT_EQ(card->sent, (std::vector<std::string>{"002241b606800142840181",
                                                        "002a9e9a20" + repeat("11", 32) + "00"}));
    }
    {
        auto card = std::make_shared<ScriptedCard>(CardModelGemaltoMultiAppV42);
        SelectState state;
        // The same arguments take four commands here: the digest goes in first on its own, wrapped
        // as 90 20 (34 bytes, hence 22), and the signature command then carries no data. The key
        // reference stays 01 although the PIN is local.
        signOnCard(card, state, {0x01}, local, digest, 2, 1);
        EXPECT_EQ(card->sent, (std::vector<std::string>{"002241b606800142840101", "002241aa03800140",
                                                        "002a90a0229020" + repeat("11", 32), "002a9e9a00"}));
    }
    auto card = std::make_shared<ScriptedCard>(CardModelIdemiaCosmoX);
    SelectState state;
    // A key reference of two bytes is refused before anything is sent, so the card's state is
    // untouched.
    EXPECT_THROW(signOnCard(card, state, {0x01, 0x02}, local, digest, 2, 1), InternalException);
    EXPECT_TRUE(card->sent.empty());
}

// ECDSA on card models 0 and 4 to 8: the digest length goes with the algorithm reference.
TEST(SignOnCard, EcdsaDigestLengths) {
    // 0x14, 0x44 and 0x64 each go with one length in this table: 20, 32 and 64 bytes. 0x04 accepts
    // both 20 and 48, but not 19 or 64.
    struct Case {
        std::uint8_t reference;
        std::size_t length;
        bool accepted;
    } cases[] = {
        {0x14, 20, true},  {0x14, 32, false}, {0x44, 32, true}, {0x44, 48, false}, {0x64, 64, true},
        {0x64, 32, false}, {0x04, 20, true},  {0x04, 48, true}, {0x04, 19, false}, {0x04, 64, false},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> data(c.length, 0x01);
        if (c.accepted) {
            // The casts to int make a failure print the reference as a number; a std::uint8_t
            // would print as a character.
            EXPECT_NO_THROW(psoComputeSignatureApdu(c.reference, data))
                << int(c.reference) << " " << c.length;
        } else {
            EXPECT_THROW(psoComputeSignatureApdu(c.reference, data), InternalException)
                << int(c.reference) << " " << c.length;
        }
    }
}
