// Cards without EF.DIR, token information or EF.OD, and the malformed card variants: each gives
// the warning or the exception of its parser.
#include "core/apduresponseexception.h"
#include "core/internalexception.h"
#include "scardoperations/cardinfo.h"
#include "scardoperations/pkcs15files.h"
#include "simcards.h"

using namespace simcards;

namespace {

// Counts occurrences, moving on by one character after each match, so overlapping ones count too:
// "aa" is found twice in "aaa", at 0 and at 1.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

// Turns the outcome of a call into text that can be compared. "no exception" stands for success,
// and callers test for exactly that string; anything not derived from std::exception passes
// through.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

// Reads the private keys of the card; returns the log.
std::string readKeys(Card& card, std::vector<PrivateKeyChoice>& keys) {
    // The keys go out by reference, since the return value is the log. Without a private key
    // directory at(0) throws, and captureStderr passes that on to the test.
    return captureStderr([&] {
        const ObjectDirectory od = readObjectDirectory(card.connection, card.state);
        keys = readPrivateKeyDirectory(card.connection, card.state, od.privateKeys.at(0));
    });
}

TEST_F(SimulatedCards, BlankCard) {
    Card card = connect("blank");
    ASSERT_TRUE(card.connection);
    CardInfo info;
    const std::string log = captureStderr([&] { info = readCardInfo(card.connection, card.state); });
    // A card without EF.DIR is still described rather than refused: placeholder texts, no
    // mechanisms and an uninitialized token, with a warning as the only complaint.
    EXPECT_EQ(info.manufacturer, "FINEID (Unknown)");
    EXPECT_EQ(info.model, "Unknown");
    EXPECT_EQ(info.label, "Varakortti (tyhj\xc3\xa4)");
    EXPECT_EQ(info.serialNumber, "");
    EXPECT_EQ(info.version, 1u);
    EXPECT_FALSE(info.tokenInitialized);
    EXPECT_TRUE(info.mechanisms.empty());
    EXPECT_NE(log.find("[WARNING] EF.DIR not present on card.\n"), std::string::npos) << log;
}

TEST_F(SimulatedCards, CardWithoutObjectDirectory) {
    Card card = connect("no-od");
    ASSERT_TRUE(card.connection);
    CardInfo info;
    captureStderr([&] { info = readCardInfo(card.connection, card.state); });
    EXPECT_EQ(info.model, "Cosmo X");
    EXPECT_TRUE(info.tokenInitialized);
    try {
        // captureStderr rethrows, so the exception reaches the handler below. Status word 6A82
        // means that the file was not found.
        captureStderr([&] { (void)readObjectDirectory(card.connection, card.state); });
        FAIL() << "EF.OD read";
    } catch (const ApduResponseException& e) {
        EXPECT_EQ(e.statusWord(), 0x6A82);
    }
}

TEST_F(SimulatedCards, EndDateUnderContextTag) {
    Card card = connect("malformed-enddate");
    ASSERT_TRUE(card.connection);
    std::vector<PrivateKeyChoice> keys;
    const std::string log = readKeys(card, keys);
    EXPECT_TRUE(keys.empty());
    // Two warnings show that a key that cannot be parsed is skipped and the next one still tried:
    // both are reported, none is returned, and the directory read itself does not throw.
    EXPECT_EQ(countOf(log, "[WARNING] Could not parse private key: Internal exception at asn1parsing:1029; "
                           "Unexpected additional element: Sequence/Sequence/UNKNOWN TAG 80\n"),
              2)
        << log;
}

TEST_F(SimulatedCards, PathWithIndexAndLength) {
    Card card = connect("malformed-path-index");
    ASSERT_TRUE(card.connection);
    std::vector<PrivateKeyChoice> keys;
    const std::string log = readKeys(card, keys);
    EXPECT_TRUE(keys.empty());
    // The tag path in the message leads to the refused element: an integer left over in the
    // innermost sequence under tag a1. As with the end date, both keys are skipped one by one.
    EXPECT_EQ(countOf(log, "[WARNING] Could not parse private key: Internal exception at asn1parsing:1029; "
                           "Unexpected additional element: Sequence/UNKNOWN TAG a1/Sequence/Sequence/Int\n"),
              2)
        << log;
}

// The authentication certificate is refused; the signing certificate still reads.
void expectRefusedAuthenticationCertificate(const char* profile, const std::string& ending) {
    Card card = connect(profile);
    ASSERT_TRUE(card.connection);
    captureStderr([&] {
        const ObjectDirectory od = readObjectDirectory(card.connection, card.state);
        const auto entries = readCertificateDirectory(card.connection, card.state, od.certificates.at(0));
        // The at(0) above and this count guard the loop: with fewer entries it could pass without
        // having met the refused certificate.
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& entry : entries) {
            const std::string error =
                errorOf([&] { (void)readCertificateStructure(card.connection, card.state, entry.path); });
            const Bytes signingDer = generatedCertificate(card, "sign");
            // The order of the entries does not matter. One that reads must equal the generated
            // signing certificate, so an authentication certificate that was wrongly accepted
            // fails the comparison; one that throws must end with the expected text.
            if (error == "no exception") {
                EXPECT_EQ(readCertificateStructure(card.connection, card.state, entry.path)
                              .tbsCertificate.certificateDer,
                          signingDer);
            } else {
                // Only the end is compared, so a caller can leave out the start of the message, as
                // PssKey does with the source location.
                EXPECT_TRUE(error.ends_with(ending)) << error;
            }
        }
    });
}

TEST_F(SimulatedCards, UnknownCriticalExtension) {
    expectRefusedAuthenticationCertificate(
        "malformed-critical-ext",
        "asn1parsing:1029; Unexpected additional element: Sequence/Sequence/UNKNOWN TAG a3");
}

TEST_F(SimulatedCards, PssKey) {
    expectRefusedAuthenticationCertificate("malformed-pss-key",
                                           "; Unrecognized algorithm oid: 1.2.840.113549.1.1.10");
}

TEST_F(SimulatedCards, TokenInfoWithoutManufacturer) {
    Card card = connect("malformed-no-manufacturer");
    ASSERT_TRUE(card.connection);
    captureStderr([&] {
        // Here the error is not turned into a warning: the whole readCardInfo call throws. errorOf
        // catches it inside the capture, so captureStderr returns normally.
        EXPECT_EQ(errorOf([&] { (void)readCardInfo(card.connection, card.state); }),
                  "Internal exception at asn1parsing:52; Got UNKNOWN TAG 80, expected UTF8");
    });
}

TEST_F(SimulatedCards, RecordInfoBeforeAlgorithms) {
    Card card = connect("malformed-recordinfo");
    ASSERT_TRUE(card.connection);
    CardInfo info;
    const std::string log = captureStderr([&] { info = readCardInfo(card.connection, card.state); });
    EXPECT_TRUE(info.tokenInitialized);
    EXPECT_EQ(info.model, "Cosmo X");
    // Unlike a missing manufacturer, this leaves the rest of the card information usable: the
    // model is known and the token counts as initialized, but no mechanism is offered.
    EXPECT_TRUE(info.mechanisms.empty());
    EXPECT_NE(log.find("[WARNING] No supported algorithms found!\n"), std::string::npos) << log;
}

} // namespace
