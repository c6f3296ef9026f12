/*
 * Checks how a PIN's control and usage parameters are decoded, and how the access rules and status
 * flags derived from them behave. The first tests feed hand-built BER to the decoder through
 * decodeDocp(). The GetDocp tests go through makePinObject() with a ScriptedCard, which does its
 * reading during the call, so the answers must be set before it. They tell apart a part the card
 * refuses, which is absent from the result, and a malformed answer, which throws.
 */
#include <gtest/gtest.h>

#include <botan/ber_dec.h>
#include <botan/exceptn.h>
#include <fmt/format.h>

#include "scardoperations/pinobject.h"
#include "scriptedcard.h"

namespace {

std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Takes two digits at a time; an odd digit at the end is dropped without an error.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A DOCP inside BF 81 11 with the given items.
PinObject::ControlParameters decodeDocp(const std::string& items) {
    // The lengths are computed, so a test gives just the items: 9a01039b0103 is 6 bytes and
    // becomes a006..., then bf811108a006.... Each length is written as one byte, which is valid
    // BER up to 127, so the items may take at most 125 bytes.
    const auto a0 = hex("a0" + fmt::format("{:02x}", items.size() / 2) + items);
    std::string outer = "bf8111" + fmt::format("{:02x}", a0.size()) + bytesToHex(a0);
    const auto data = hex(outer);
    Botan::BER_Decoder decoder(data);
    PinObject::ControlParameters parameters;
    parameters.decode_from(decoder);
    return parameters;
}

// Three separate bits, handed to pinStatusFlags() by the caller, so that a result shows exactly
// which of them were set.
constexpr unsigned long low = 0x10000, last = 0x20000, locked = 0x40000;

} // namespace

TEST(PinStatusFlags, FromTriesAndUsageCounter) {
    // 9a is the maximum of tries, 9b the tries left and 9d a usage counter. With 3 of 3 left no
    // flag is set, with 2 low, with 1 low and last together, with 0 locked alone. A usage counter
    // of 0 also gives locked alone, even with tries left, while a missing counter does not lock.
    struct Case {
        std::string items;
        unsigned long flags;
    } cases[] = {
        {"9a01039b0103", 0},
        {"9a01039b0102", low},
        {"9a01039b0101", low | last},
        {"9a01039b0100", locked},
        {"9a01039b01039d0100", locked},
        {"9a01039b01019d0100", locked},
        {"9a01039b01039d0101", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeDocp(c.items).pinStatusFlags(low, last, locked), c.flags) << c.items;
    }
}

TEST(ControlParameters, MissingTriesFail) {
    // Both counts are required, and the failure comes while decoding, before flags are asked for:
    // the first input lacks 9b, the second 9a.
    EXPECT_THROW(decodeDocp("9a0103"), std::bad_optional_access);
    EXPECT_THROW(decodeDocp("9b0103"), std::bad_optional_access);
}

TEST(ControlParameters, UnknownItemsAreSkippedAndIntegersBounded) {
    // 8b is not among the items known here and is passed over without disturbing those after it.
    // Item 80 may take four bytes: 00000010 is 16.
    const auto parameters = decodeDocp("8b01009a01039b0102800400000010");
    EXPECT_EQ(parameters.maxTries, 3);
    EXPECT_EQ(parameters.remainingTries, 2);
    EXPECT_EQ(parameters.value80, 16);
    // Three bytes are too many for 9a, although their value is just 15.
    EXPECT_THROW(decodeDocp("9a0300000f9b0103"), Botan::Decoding_Error);
}

TEST(SecurityAttributes, AccessRules) {
    // In 8c03 6090ff the byte 60 has two bits set, so two condition bytes follow: 90 goes to the
    // first slot and ff, which means never, to the second.
    const auto parameters = decodeDocp("9a01039b0103a1058c036090ff");
    ASSERT_TRUE(parameters.securityAttributes.rule8C);
    const auto& conditions = parameters.securityAttributes.rule8C->conditions;
    EXPECT_EQ(conditions[0].kind, 0x10);
    EXPECT_EQ(conditions[0].allRequired, false);
    EXPECT_EQ(conditions[0].seNumber, 0);
    // Slot 1 is never because of its ff, slots 2 to 5 because their bits are clear in 60: an
    // action without a condition is denied, not open.
    for (int i = 1; i < 6; ++i) {
        EXPECT_TRUE(conditions[i].never) << i;
    }
    // One condition byte for two bits: the rule is dropped.
    EXPECT_FALSE(decodeDocp("9a01039b0103a1048c026090").securityAttributes.rule8C);
    // b4 consumes its byte and stores nothing.
    const auto b4 = decodeDocp("9a01039b0103a1049c020800").securityAttributes.rule9C;
    // The rule itself exists, since its one bit has its one byte. That byte, 00, would allow
    // access if it were stored in a slot, so the loop shows that it was not.
    ASSERT_TRUE(b4);
    for (const auto& condition : b4->conditions) {
        EXPECT_TRUE(condition.never);
    }
}

TEST(SecurityConditions, Evaluation) {
    // 0x90 holds for security environment 0 and fails for 1 with the same mask. 0x30 needs both
    // 0x20 and 0x10 in the mask, so 0x10 alone fails; with the top bit set, as in 0xB0, one of
    // them is enough. 0x00 allows without any authentication and 0xFF refuses regardless.
    struct Case {
        std::uint8_t sc;
        std::uint8_t se;
        std::uint8_t mask;
        bool allowed;
    } cases[] = {
        {0x90, 0, 0x10, true}, {0x90, 1, 0x10, false}, {0x00, 7, 0x00, true}, {0xFF, 0, 0x70, false},
        {0x30, 0, 0x10, false}, {0x30, 0, 0x30, true},  {0xB0, 0, 0x10, true}, {0x30, 0, 0x40, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(securityConditionAllows(decodeSecurityCondition(c.sc), c.se, c.mask), c.allowed)
            << std::hex << int(c.sc) << " " << int(c.mask);
    }
}

TEST(GetDocp, OtherCardsReadBothObjects) {
    auto card = std::make_shared<ScriptedCard>(CardModelIdemiaCosmoX);
    // The first answer holds the control parameters under a0, the second the usage parameters
    // under 7f41, where 80 is the longest PIN (0c, 12) and 81 the shortest (01). The PIN number
    // 0x11 is the last byte of the tag bf8111 in both requests.
    card->answers = {"700fbf81110ba0099a01039b01029d01009000", "700dbf8111097f410680010c8101019000"};
    std::shared_ptr<SCardConnection> connection = card;
    SelectState state;
    const PinObject pin = makePinObject(0x11, {0x3F, 0x00}, connection, state);
    ASSERT_TRUE(pin.controlParameters());
    ASSERT_TRUE(pin.usageParameters());
    EXPECT_EQ(pin.controlParameters()->remainingTries, 2);
    EXPECT_EQ(pin.usageParameters()->maxPinLength, 12);
    EXPECT_EQ(pin.usageParameters()->minPinLength, 1);
    EXPECT_EQ(pin.pinNumber(), 0x11);
    EXPECT_EQ(card->withoutSelects(), (std::vector<std::string>{"00cb3fff0a4d087006bf811102a080",
                                                                "00cb3fff0b4d097007bf8111037f4180"}));
}

TEST(GetDocp, RefusedPartsAreAbsent) {
    auto card = std::make_shared<ScriptedCard>(CardModelOberthurCosmoV7);
    // The refusal 6a88 of the first object must not stop the second request: the usage parameters
    // are still read.
    card->answers = {"6a88", "700dbf8111097f410680010c8101049000"};
    std::shared_ptr<SCardConnection> connection = card;
    SelectState state;
    const PinObject pin = makePinObject(0x11, {0x3F, 0x00}, connection, state);
    EXPECT_FALSE(pin.controlParameters());
    ASSERT_TRUE(pin.usageParameters());
    EXPECT_EQ(card->withoutSelects().size(), 2u);
}

TEST(GetDocp, WrongWrapperFailsBeforeTheSecondRequest) {
    auto card = std::make_shared<ScriptedCard>(CardModelIdemiaCosmoX);
    // The outer tag is 71 instead of 70 under a good status word. That is an error, not an absent
    // part, and it ends the read after one request.
    card->answers = {"710fbf81110ba0099a01039b01029d01009000"};
    std::shared_ptr<SCardConnection> connection = card;
    SelectState state;
    EXPECT_ANY_THROW(makePinObject(0x11, {0x3F, 0x00}, connection, state));
    EXPECT_EQ(card->withoutSelects().size(), 1u);
}

TEST(GetDocp, MultiAppCardsReportFixedValues) {
    auto card = std::make_shared<ScriptedCard>(CardModelGemaltoMultiAppV42);
    // One request per PIN, with the reference as given in 83 01 85. A refusal leaves out the
    // control parameters, but the usage limits 4 to 12 are reported all the same. On success 5
    // tries are reported, a count that the answer 0102 does not contain, and no status flag is
    // set.
    card->answers = {"6a88", "01029000"};
    std::shared_ptr<SCardConnection> connection = card;
    SelectState state;
    const PinObject unknown = makePinObject(0x85, {0x3F, 0x00}, connection, state);
    EXPECT_FALSE(unknown.controlParameters());
    ASSERT_TRUE(unknown.usageParameters());
    EXPECT_EQ(unknown.usageParameters()->maxPinLength, 12);
    EXPECT_EQ(unknown.usageParameters()->minPinLength, 4);
    const PinObject known = makePinObject(0x11, {0x3F, 0x00}, connection, state);
    ASSERT_TRUE(known.controlParameters());
    EXPECT_EQ(known.controlParameters()->remainingTries, 5);
    EXPECT_EQ(known.controlParameters()->pinStatusFlags(low, last, locked), 0u);
    EXPECT_EQ(card->withoutSelects(), (std::vector<std::string>{"00cb00ff05a003830185", "00cb00ff05a003830111"}));
}
