/*
 * Checks the cached record of a card, meaning its label, reader name, activation, certificate
 * records and the names read from them, and then its connection state. The record tests build a
 * card with a null second argument and fill it through its setters, so they script no card
 * answers. The tests at the end run on CardFixture, whose card is already in a transaction when
 * the test body starts and whose simulator supplies the answers or the reader state.
 */
#include "cardfixture.h"

#include "Card/bufferedcard.h"
#include "core/scexception.h"
#include "support/testcertificates.h"

#include <gtest/gtest.h>

namespace {

// The match is exact: another letter case, a trailing space or an empty label makes the card no
// identity card.
TEST(BufferedCardRecord, IdentityCardLabels) {
    const QList<QPair<const char*, bool>> cases = {
        {"HENKILOKORTTI", true},  {"IDENTITY CARD", true},   {"IDENTITETSKORT", true},
        {"Identity Card", false}, {"IDENTITY CARD ", false}, {"", false},
    };
    for (const auto& [label, identity] : cases) {
        BufferedCard card(L"Reader", nullptr);
        card.setCardInfo("\x01", QByteArray(), "M", label);
        EXPECT_EQ(card.isIdentityCard(), identity) << label;
    }
}

// Sizes are passed because a plain literal would be cut at its zero byte before it reached
// setCardInfo. The label is 13 characters, a zero and 4 more, 18 bytes in all, and the identity
// check has to work on the cut text.
TEST(BufferedCardRecord, LabelEndsAtAZeroByte) {
    BufferedCard card(L"Reader", nullptr);
    card.setCardInfo("\x01", QByteArray(), QByteArray("Mak\0er", 6), QByteArray("IDENTITY CARD\0junk", 18));
    EXPECT_EQ(card.label(), QStringLiteral("IDENTITY CARD"));
    EXPECT_EQ(card.manufacturer(), QStringLiteral("Mak"));
    EXPECT_TRUE(card.isIdentityCard());
}

TEST(BufferedCardRecord, ReaderNameBothWays) {
    BufferedCard card(L"Lukija \u00e4 0", nullptr);
    EXPECT_EQ(card.readerName(), QString::fromUtf8("Lukija \xc3\xa4 0"));
    EXPECT_EQ(card.readerNameW(), std::wstring(L"Lukija \u00e4 0"));
}

TEST(BufferedCardRecord, ActivationIsRememberedOnceTrue) {
    BufferedCard card(L"Reader", nullptr);
    EXPECT_FALSE(card.isActivated());
    card.certificate(0, 0).minPinLength = 4;
    EXPECT_TRUE(card.isActivated());
    // A blank record replaces the one that made the card active, yet the answer stays true: once
    // found, it no longer follows the records.
    card.certificate(0, 0) = CardCertificate(0);
    EXPECT_TRUE(card.isActivated());

    BufferedCard other(L"Reader", nullptr);
    EXPECT_FALSE(other.isActivated());
    other.certificate(1, 0).minPinLength = 6;
    EXPECT_TRUE(other.isActivated()) << "computed again at each call while false";
}

TEST(BufferedCardRecord, AssignMergesAFreshlyReadCard) {
    BufferedCard buffered(L"Old", nullptr);
    buffered.setCardInfo("\x01", "\x02", "M", "IDENTITY CARD");
    buffered.certificate(1, 1).keyPath = QByteArray::fromHex("3f005016");
    buffered.certificate(0, 0).pinReference = 0x11;

    BufferedCard fresh(L"New", nullptr);
    fresh.present = true;
    fresh.certificate(0, 0).pinTriesLeft = 0;
    fresh.certificate(0, 0).pinReference = 0x99;
    // The merge takes the state from the fresh card but keeps what was already known: the tries
    // become 0, while reference 0x11 survives the fresh 0x99, and the path at (1, 1) survives a
    // fresh record that has none.
    buffered.assign(fresh);
    EXPECT_EQ(buffered.readerName(), QStringLiteral("New"));
    EXPECT_TRUE(buffered.present);
    EXPECT_EQ(buffered.label(), QStringLiteral("IDENTITY CARD")) << "fresh card has no card information";
    EXPECT_TRUE(buffered.isIdentityCard());
    EXPECT_EQ(buffered.certificate(0, 0).pinTriesLeft, 0);
    EXPECT_EQ(buffered.certificate(0, 0).pinReference, 0x11);
    EXPECT_EQ(buffered.certificate(1, 1).keyPath, QByteArray::fromHex("3f005016"));

    fresh.setCardInfo("\x05", "\x02", "M", "ORGANISATION");
    // Now that the fresh card has card information, it replaces the old, and the identity answer
    // follows the new label.
    buffered.assign(fresh);
    EXPECT_EQ(buffered.serialNumber(), QByteArray("\x05"));
    EXPECT_FALSE(buffered.isIdentityCard());
}

TEST(BufferedCardRecord, DropSecondSigningCertificate) {
    BufferedCard card(L"Reader", nullptr);
    card.setCardInfo("\x01", "\x02", "M", "IDENTITY CARD");
    // Dropping the certificate also ends the identity card status, though no new label is set. The
    // first signing record must stay in place.
    card.dropSecondSigningCertificate();
    EXPECT_FALSE(card.isIdentityCard());
    EXPECT_TRUE(card.certificateAt(1, 1).certificate().isNull());
    EXPECT_EQ(card.certificateAt(1, 0).kind, 1);
}

TEST(BufferedCardRecord, NamesComeFromAValidAuthenticationRecord) {
    BufferedCard card(L"Reader", nullptr);
    testenv::CertificateRequest request;
    request.subject = {{"CN", "Holder"}};
    request.issuer = {{"CN", "Issuer"}};
    ASSERT_TRUE(card.certificate(0, 0).setCertificateDer(testenv::makeCertificateDer(request)));
    EXPECT_TRUE(card.subjectName().isEmpty()) << "no paths yet";
    // A certificate alone yields no names; the record counts only after its paths are set as well.
    card.certificate(0, 0).keyPath = "\x3f\x00";
    card.certificate(0, 0).certificatePath = "\x43\x31";
    EXPECT_EQ(card.subjectName(), QStringLiteral("Holder"));
    EXPECT_EQ(card.issuerName(), QStringLiteral("Issuer"));
}

using Connection = CardFixture;

TEST_F(Connection, DisconnectForgetsThePresentedPin) {
    EXPECT_TRUE(card.inTransaction());
    script({"9000"});
    makeOtherCard();
    int tries = 0;
    card.verifyPin(QStringLiteral("1234"), tries, 0);
    EXPECT_TRUE(card.pinPresented());
    // The presented PIN belongs to the connection, so the flag has to go together with the
    // transaction and the handle.
    card.disconnect();
    EXPECT_FALSE(card.pinPresented());
    EXPECT_FALSE(card.inTransaction());
    EXPECT_EQ(card.handle(), 0u);
}

TEST_F(Connection, RemovedVirtualCardCannotBeConnected) {
    card.disconnect();
    simulator.state = QStringLiteral("CardRemoved");
    LogWatch log;
    try {
        // The simulated removal makes the connection fail with 8010000c, SCARD_E_NO_SMARTCARD,
        // which the exception carries as bare hex digits. FAIL() leaves the test if nothing is
        // thrown.
        card.connect(0);
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::CardConnectFailed);
        EXPECT_EQ(e.detail(), QStringLiteral("8010000c"));
    }
    EXPECT_TRUE(log.added().contains("SCardConnectW failed error code hex 8010000c"));
}

} // namespace
