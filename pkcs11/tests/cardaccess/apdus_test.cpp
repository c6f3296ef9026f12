/*
 * Checks command building, response parsing and card model lookup without a card, by comparing
 * results with fixed values. Plain builders run through a table that pairs a deferred build call
 * with the hex of the whole serialised command, so a change in any header byte, length or padding
 * shows. Separate tests cover what one string can't express: length limits, refusals, command
 * chaining, status words and algorithm references. They share no mutable state, so they can run in
 * any order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apdus/apdus.h"
#include "core/apduresponseexception.h"
#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "parsing/tlvhelpers.h"

namespace apdus_test {

std::string hex(const CommandApdu& apdu) {
    return bytesToHex(apdu.serialize());
}

// The command is built by a callable rather than stored, so the builder runs inside the test body
// and not while the table is being registered.
struct ApduCase {
    const char* name;
    std::function<CommandApdu()> build;
    // Lower-case hex of header, then data length and data if there are data, then the expected
    // response length if requested.
    std::string expected;
};

class ApduBytes : public testing::TestWithParam<ApduCase> {};

TEST_P(ApduBytes, Serialises) {
    EXPECT_EQ(hex(GetParam().build()), GetParam().expected);
}

// ASCII digits, so this PIN appears as 31323334 in the expected strings.
const std::vector<std::uint8_t> pin4{'1', '2', '3', '4'};
const std::vector<std::uint8_t> bytes32(32, 0x11);

// Expected strings are read byte by byte. VerifyMultiApp has length 0c because these models get
// the PIN zero-padded to 12 bytes, while the other models shown get 04 and the bare PIN. In
// MseSignature, 06 covers 80 01 42 and 84 01 01; kind 0 drops the second group, leaving 03. An
// unlisted kind such as 7 uses aa like kind 0 but keeps both groups. Case names become test names,
// so they must be unique and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ApduBytes,
    testing::Values(
        ApduCase{"HeaderOnly", [] { return CommandApdu(0x00, 0xA4, 0x00, 0x00, {}); }, "00a40000"},
        ApduCase{"HeaderAndLe", [] { return CommandApdu(0x00, 0xC0, 0x00, 0x00, {}, true, 0x00); },
                 "00c0000000"},
        ApduCase{"SelectMf", [] { return selectMfApdu(); }, "00a4000c023f00"},
        ApduCase{"SelectPkcs15", [] { return selectPkcs15AidApdu(); }, "00a4040c0ca000000063504b43532d3135"},
        ApduCase{"SelectFile",
                 [] {
                     return selectFileApdu(0x02, 0x04, {0x50, 0x31});
                 },
                 "00a40204025031"},
        ApduCase{"SelectDfById",
                 [] {
                     // The flag selects P1: false gives 01, true gives 04 as in the next case.
                     return selectDfApdu({0x50, 0x15}, false);
                 },
                 "00a4010c025015"},
        ApduCase{"SelectDfByName",
                 [] {
                     return selectDfApdu({0xA0, 0x00}, true);
                 },
                 "00a4040c02a000"},
        ApduCase{"SelectDf5016", [] { return selectDf5016Apdu(); }, "00a4010c025016"},
        ApduCase{"SelectDf4403", [] { return selectDf4403Apdu(); }, "00a4010c024403"},
        ApduCase{"ReadBinary", [] { return readBinaryApdu(231, 0x2A5); }, "00b002a5e7"},
        ApduCase{"ReadBinaryStart", [] { return readBinaryApdu(0, 0); }, "00b0000000"},
        ApduCase{"VerifyUnknownModel", [] { return verifyApdu(0x01, pin4, CardModelUnknown); },
                 "002000010431323334"},
        ApduCase{"VerifySetCos", [] { return verifyApdu(0x81, pin4, CardModelSetecSetCos); },
                 "002000810431323334"},
        ApduCase{"VerifyFineid", [] { return verifyApdu(0x11, pin4, CardModelSegenmarkFineid); },
                 "002000110431323334"},
        ApduCase{"VerifyMultiApp", [] { return verifyApdu(0x81, pin4, CardModelGemaltoMultiAppV42); },
                 "002000810c313233340000000000000000"},
        ApduCase{"VerifyMultiAppV5", [] { return verifyApdu(0x81, pin4, CardModelThalesMultiAppV50); },
                 "002000810c313233340000000000000000"},
        ApduCase{"MseSignature", [] { return mseSetApdu(1, {0x42}, {0x01}); },
                 "002241b6068001428401"
                 "01"},
        ApduCase{"MseHash", [] { return mseSetApdu(0, {0x42}, {0x01}); }, "002241aa03800142"},
        ApduCase{"MseConfidentiality", [] { return mseSetApdu(2, {0x02}, {0x02}); },
                 "002241b8068001028401"
                 "02"},
        ApduCase{"MseOtherKind", [] { return mseSetApdu(7, {0x02}, {0x03}); },
                 "002241aa068001028401"
                 "03"},
        ApduCase{"PsoHash",
                 [] {
                     // The hash is wrapped as 90 02 aabb, which makes the command data four bytes
                     // long. The first argument, 99, leaves no trace in the bytes.
                     return psoHashApdu(99, {0xAA, 0xBB});
                 },
                 "002a90a0049002aabb"},
        ApduCase{"PsoSignatureEmpty", [] { return psoComputeSignatureApdu(0x99, {}); }, "002a9e9a00"},
        ApduCase{"GetResponse", [] { return getResponseApdu(0x10); }, "00c0000010"},
        ApduCase{"GetDataMultiApp",
                 [] {
                     // The model decides P1 and P2: 00ff here, 3fff for the two models below,
                     // including the unknown one.
                     return getDataApdu({0x5F, 0x20}, CardModelGemaltoMultiAppV42);
                 },
                 "00cb00ff025f20"},
        ApduCase{"GetDataOther",
                 [] {
                     return getDataApdu({0x5F, 0x20}, CardModelIdemiaCosmoX);
                 },
                 "00cb3fff025f20"},
        ApduCase{"GetDataUnknown",
                 [] {
                     return getDataApdu({0x5F, 0x20}, CardModelUnknown);
                 },
                 "00cb3fff025f20"}),
    [](const auto& info) { return std::string(info.param.name); });

// The length byte 20 is 32 in hex, and the final 00 requests a response.
TEST(Apdus, SignatureDataIsSentAsGiven) {
    EXPECT_EQ(hex(psoComputeSignatureApdu(0x42, bytes32)), "002a9e9a20" + bytesToHex(bytes32) + "00");
}

// Drops everything up to the first "; " so that tests compare only the message proper; text
// without that separator is returned whole. The fallback text makes a comparison fail when nothing
// was thrown.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        const auto separator = text.find("; ");
        return separator == std::string::npos ? text : text.substr(separator + 2);
    }
    return "no exception";
}

TEST(Apdus, ReadBinaryLimits) {
    EXPECT_EQ(messageOf([] { readBinaryApdu(232, 0); }),
              "Read Binary APDU: Attempted to read more than 0xE7 bytes, but this is not yet supported.");
    // Both arguments are out of range here, so the expected message also pins the order: the
    // offset is checked before the length.
    EXPECT_EQ(messageOf([] { readBinaryApdu(500, 0x8000); }), "readBinaryApdu offset too large");
    EXPECT_NO_THROW(readBinaryApdu(1, 0x7FFF));
}

TEST(Apdus, SignatureDataLengthByReference) {
    struct Case {
        std::uint8_t reference;
        std::size_t length;
        bool accepted;
    };
    // Pairs sit on either side of a limit where possible: 36 and 37 for 0x02, 15 and 16 for 0x03.
    // References starting with 1, 4, 5 and 6 are accepted here with 20, 32, 48 and 64 bytes
    // respectively.
    const Case cases[] = {
        {0x01, 1, true},  {0x02, 36, true},  {0x02, 37, false}, {0x03, 15, false}, {0x03, 16, true},
        {0x12, 20, true}, {0x11, 21, false}, {0x42, 32, true},  {0x42, 31, false}, {0x32, 32, true},
        {0x52, 48, true}, {0x52, 32, false}, {0x62, 64, true},  {0x04, 32, true},  {0x04, 65, false},
        {0x14, 20, true}, {0x44, 32, true},  {0x44, 48, false}, {0x64, 64, true},  {0x99, 1, false},
    };
    for (const auto& c : cases) {
        // The cast prevents the reference from being printed as a character, and std::dec is
        // needed because std::hex would otherwise also apply to the length.
        SCOPED_TRACE(testing::Message() << std::hex << int(c.reference) << std::dec << " / " << c.length);
        const std::vector<std::uint8_t> data(c.length, 0x01);
        if (c.accepted) {
            EXPECT_NO_THROW(psoComputeSignatureApdu(c.reference, data));
        } else {
            EXPECT_THROW(psoComputeSignatureApdu(c.reference, data), InternalException);
        }
    }
    // Both bounds in the message are inclusive, so [32, 32] means exactly 32 bytes.
    EXPECT_EQ(messageOf([] { psoComputeSignatureApdu(0x42, std::vector<std::uint8_t>(31)); }),
              "Invalid size of data to sign, 31 not in [32, 32]");
}

// Thirteen digits exceed the 12-byte padded field of one model but are accepted for a model
// without padding. There, 256 bytes fail, one more than a single length byte can express.
TEST(Apdus, VerifyRefusesPinThatDoesNotFit) {
    const std::vector<std::uint8_t> long13(13, '1');
    try {
        verifyApdu(0x81, long13, CardModelGemaltoMultiAppV30);
        FAIL();
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_PIN_LEN_RANGE);
    }
    EXPECT_NO_THROW(verifyApdu(0x81, long13, CardModelIdemiaCosmoX));
    EXPECT_THROW(verifyApdu(0x81, std::vector<std::uint8_t>(256, '1'), CardModelIdemiaCosmoX), PkcsException);
}

TEST(Apdus, DecipherChaining) {
    struct Case {
        std::size_t length;
        // CLA 0x10 marks a command that others follow; the last has 0x00. For example, 513 bytes
        // split into 255, 255 and 3.
        std::vector<std::pair<std::uint8_t, std::size_t>> parts; // CLA and data length of each command
    };
    const Case cases[] = {
        {255, {{0x00, 255}}},
        {256, {{0x10, 255}, {0x00, 1}}},
        {257, {{0x10, 255}, {0x00, 2}}},
        {513, {{0x10, 255}, {0x10, 255}, {0x00, 3}}},
        {10, {{0x00, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::uint8_t> data(c.length);
        for (std::size_t i = 0; i < data.size(); ++i) {
            // Values repeat every 256 bytes but full parts hold 255, so successive parts start
            // with 00, ff and fe, and a misplaced part changes the joined data.
            data[i] = static_cast<std::uint8_t>(i);
        }
        std::size_t position = 0;
        std::vector<std::uint8_t> joined;
        std::vector<std::pair<std::uint8_t, std::size_t>> parts;
        while (position < data.size()) {
            // The call must advance position past the bytes it used; the loop has no other way to
            // end.
            const CommandApdu apdu = psoDecipherApdu(data, position);
            EXPECT_EQ(apdu.ins, 0x2A);
            EXPECT_EQ(apdu.p1, 0x80);
            EXPECT_EQ(apdu.p2, 0x86);
            EXPECT_FALSE(apdu.hasLe);
            parts.emplace_back(apdu.cla, apdu.data.size());
            joined.insert(joined.end(), apdu.data.begin(), apdu.data.end());
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(joined, data);
    }
}

// The last two bytes form the status word and whatever precedes them is data, so a two-byte
// response is valid and has none.
TEST(Apdus, Responses) {
    const ResponseApdu ok = parseResponseApdu(std::vector<std::uint8_t>{0x90, 0x00});
    EXPECT_TRUE(ok.data.empty());
    EXPECT_EQ(ok.statusWord(), 0x9000);
    const ResponseApdu notFound = parseResponseApdu(std::vector<std::uint8_t>{0x01, 0x02, 0x6A, 0x82});
    EXPECT_EQ(notFound.data, (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(notFound.sw1, 0x6A);
    EXPECT_EQ(notFound.sw2, 0x82);
    EXPECT_EQ(messageOf([] { parseResponseApdu(std::vector<std::uint8_t>{0x90}); }),
              "APDU response contained less than 2 bytes");

    // Both ends of the 0x61 range pass, whatever the low byte, whereas 0x9001 below shows that
    // 0x90 needs a low byte of zero.
    for (const std::uint16_t sw : {0x6100, 0x61FF, 0x9000}) {
        EXPECT_NO_THROW(checkResponse(
            ResponseApdu{static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF), {}}));
    }
    for (const std::uint16_t sw : {0x9001, 0x6283, 0x6A82}) {
        try {
            checkResponse(
                ResponseApdu{static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw & 0xFF), {}});
            FAIL() << std::hex << sw;
        } catch (const ApduResponseException& e) {
            EXPECT_EQ(e.statusWord(), sw);
        }
    }
}

TEST(Apdus, StatusWordsAndReferences) {
    // The last hex digit of 0x63Cx is the number of attempts left, so 0x63C2 reports 2.
    EXPECT_EQ(statusWordName(0x63C0), "Pin note verified, 0 attempts remain");
    EXPECT_EQ(statusWordName(0x63C2), "Pin note verified, 2 attempts remain");
    EXPECT_EQ(statusWordName(0x6A82), "Unknown APDU response: 6a82");
    EXPECT_EQ(statusWordName(0x9000), "Ok");
    EXPECT_EQ(statusWordName(0x6983), "PinBlocked");
    // The mask is also the value compared with, so a status word matches only if masking leaves
    // the whole mask.
    EXPECT_TRUE(statusWordEquals(statusWordAnd(0x63C1, ApduStatus::AttemptsRemainingMask),
                                 ApduStatus::AttemptsRemainingMask));
    EXPECT_FALSE(statusWordEquals(statusWordAnd(0x6983, ApduStatus::AttemptsRemainingMask),
                                  ApduStatus::AttemptsRemainingMask));

    // Indexed by the hash number. Each entry joins a high digit from the hash with a low digit
    // from the second argument: hash 2 gives 0x40, which becomes 0x42 with 1 and 0x44 with 2.
    const std::uint8_t rsa[] = {0x02, 0x12, 0x42, 0x62};
    const std::uint8_t ec[] = {0x04, 0x14, 0x44, 0x64};
    for (std::uint32_t hash = 0; hash <= 3; ++hash) {
        EXPECT_EQ(algorithmReference(hash, 1), rsa[hash]);
        EXPECT_EQ(algorithmReference(hash, 2), ec[hash]);
    }
    // An unlisted hash gives the same result as hash 0, and an unlisted second argument
    // contributes nothing, leaving 0x40 for hash 2.
    EXPECT_EQ(algorithmReference(9, 1), 0x02);
    EXPECT_EQ(algorithmReference(2, 7), 0x40);
}

TEST(Apdus, CardModels) {
    EXPECT_EQ(cardModelFromAtr("3B7F9600008031B865B08504021B1200F6829000"), CardModelGemaltoMultiAppV42);
    EXPECT_EQ(cardModelFromAtr("3B7B180000806201545646696E454944"), CardModelSegenmarkFineid);
    // The same text in lower case isn't recognised, so callers must pass upper-case hex.
    EXPECT_EQ(cardModelFromAtr("3b7b180000806201545646696e454944"), CardModelUnknown);
    EXPECT_EQ(cardModelFromAtr(""), CardModelUnknown);
    EXPECT_EQ(cardModelName(2), "Gemalto MultiApp v4.2");
    EXPECT_EQ(cardModelName(0), "Unknown");
    EXPECT_EQ(cardModelName(9), "Unknown");
}

} // namespace apdus_test
