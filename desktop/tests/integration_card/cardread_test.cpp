/*
 * Reads simulated cards through BufferedCard and compares what arrives with the simulator's own
 * files, over PC/SC and in virtual mode. One helper does the reading and comparing; one suite runs
 * it on ordinary cards, another on cards with quirks switched on, where the APDU log shows that
 * the fallbacks were used. A separate test makes SCardBeginTransaction fail once and follows the
 * card from the refused connection to a working one.
 */
#include "pcscfaults.h"
#include "simulatedcards.h"

#include "Card/pcsccontext.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using sim::Mode;

// Becomes part of the test names, where GoogleTest accepts only letters, digits and underscores.
std::string modeName(Mode mode) {
    return mode == Mode::Pcsc ? "Pcsc" : "Virtual";
}

// Reads what a card scan reads and compares it with the simulator's files.
void readAndCompare(Mode mode, const sim::Profile& p) {
    // The session belongs to this helper and ends when it returns. A failed ASSERT leaves only the
    // helper, so the calling test goes on with its own checks.
    sim::Session session(mode, p.index);
    BufferedCard& card = session.card();
    card.readUid(); // contact cards answer GET DATA with an error
    ASSERT_TRUE(card.readCia());
    EXPECT_EQ(card.label(), QString::fromLatin1(p.label));
    EXPECT_EQ(card.isIdentityCard(), p.identityCard);
    EXPECT_FALSE(card.serialNumber().isEmpty());
    ASSERT_TRUE(card.readEfDir());
    EXPECT_EQ(card.cardOid(), QString::fromLatin1(p.cardOid));

    ASSERT_TRUE(card.readCertificates(0, 0, false));
    ASSERT_TRUE(card.readCertificates(1, 0, false));
    // Only identity cards have a second signing certificate, so the other cards are not asked for
    // it.
    if (p.identityCard) {
        ASSERT_TRUE(card.readCertificates(1, 1, false));
    }
    ASSERT_TRUE(card.readCaCertificates());

    EXPECT_EQ(card.certificate(0, 0).toDer(), sim::cardFile(p.index, "auth"));
    EXPECT_EQ(card.certificate(1, 0).toDer(), sim::cardFile(p.index, "sign"));
    if (p.identityCard) {
        EXPECT_EQ(card.certificate(1, 1).toDer(), sim::cardFile(p.index, "sign2"));
    }
    EXPECT_EQ(card.rootCertificate(0).toDer(), sim::caFile("root1"));
    EXPECT_EQ(card.middleCertificate(0).toDer(), sim::caFile("int1"));
    if (p.identityCard) {
        // The second CA slot depends on the card: an identity card of generation 2 has root2 and
        // int2 there, other identity cards have root1 and int1 again, and the remaining cards
        // leave the root empty.
        const bool second = p.generation == 2;
        EXPECT_EQ(card.rootCertificate(1).toDer(), sim::caFile(second ? "root2" : "root1"));
        EXPECT_EQ(card.middleCertificate(1).toDer(), sim::caFile(second ? "int2" : "int1"));
    } else {
        EXPECT_TRUE(card.rootCertificate(1).certificate().isNull());
    }

    const CardCertificate& auth = card.certificate(0, 0);
    const CardCertificate& sign = card.certificate(1, 0);
    EXPECT_EQ(auth.minPinLength, 4);
    EXPECT_EQ(auth.maxPinLength, 12);
    EXPECT_EQ(sign.minPinLength, 4);
    EXPECT_EQ(sign.maxPinLength, 12);
    EXPECT_EQ(auth.pinReference, 0x11);
    // The PIN reference of the signing key differs by card type, while that of the authentication
    // key is the same for all profiles.
    EXPECT_EQ(sign.pinReference, p.identityCard ? 0x02 : 0x15);
    EXPECT_EQ(auth.keyPath, QByteArray::fromHex("3f00"));
    EXPECT_EQ(sign.keyPath, QByteArray::fromHex("3f005016"));
    EXPECT_TRUE(auth.isValid());
    EXPECT_TRUE(sign.isValid());
    EXPECT_EQ(auth.keyAlgorithm(), p.auth == sim::Key::Ec ? QSsl::Ec : QSsl::Rsa);

    card.readPinTriesLeft();
    // Expects full counters, so a wrong PIN tried on this card earlier and not made good would
    // show up here.
    EXPECT_EQ(card.certificate(0, 0).pinTriesLeft, 3);
    EXPECT_EQ(card.certificate(1, 0).pinTriesLeft, 3);
}

// The parameter is a mode and an index into sim::profiles().
class ReadCard : public ::testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(ReadCard, TokenInformationCardOidPinsAndCertificates) {
    const auto [mode, index] = GetParam();
    readAndCompare(mode, sim::profiles().at(index));
}

// Two modes and the indices 0 to 5 (the end of Range is exclusive) give 12 tests.
INSTANTIATE_TEST_SUITE_P(Cards, ReadCard,
                         ::testing::Combine(::testing::Values(Mode::Pcsc, Mode::Virtual),
                                            ::testing::Range(0, 6)),
                         [](const auto& info) {
                             // Hyphens are replaced because they are not allowed in test names:
                             // org-rsa over PC/SC becomes Pcsc_org_rsa.
                             return modeName(std::get<0>(info.param)) + "_" +
                                    QString::fromLatin1(sim::profiles().at(std::get<1>(info.param)).name)
                                        .replace('-', '_')
                                        .toStdString();
                         });

// The quirks are set in the simulator, not in the test object, and would stay on for later tests.
// Teardown switches both off for all profiles, also after a failed assertion.
class Quirks : public ::testing::TestWithParam<std::tuple<Mode, int>> {
protected:
    void TearDown() override {
        for (const sim::Profile& p : sim::profiles()) {
            sim::cardEnv({"quirk", QString::number(p.index), "select-6a86", "off"});
            sim::cardEnv({"quirk", QString::number(p.index), "data-61xx", "off"});
        }
    }
};

TEST_P(Quirks, EveryFileIsStillRead) {
    const auto [mode, index] = GetParam();
    const sim::Profile& p = sim::profiles().at(index);
    for (const char* quirk : {"select-6a86", "data-61xx"}) {
        sim::cardEnv({"quirk", QString::number(p.index), quirk, "on"});
    }
    // Emptied just before the reading, so that the two searches below can only match commands sent
    // by it.
    sim::resetApduLog(p.index);
    readAndCompare(mode, p);
    // Upper case makes the search independent of how the log writes hex digits. In ISO 7816 terms,
    // C0 is GET RESPONSE, and A4 with P1 09 is SELECT by path from the current directory.
    const QString log = sim::apduLog(p.index).join('\n').toUpper();
    EXPECT_TRUE(log.contains("00C00000")) << "answers came through GET RESPONSE";
    EXPECT_TRUE(log.contains("00A40904")) << "selection fell back to the path form";
}

INSTANTIATE_TEST_SUITE_P(Cards, Quirks,
                         ::testing::Combine(::testing::Values(Mode::Pcsc, Mode::Virtual),
                                            ::testing::Values(1, 2)),
                         [](const auto& info) {
                             return modeName(std::get<0>(info.param)) + "_" +
                                    QString::fromLatin1(sim::profiles().at(std::get<1>(info.param)).name)
                                        .replace('-', '_')
                                        .toStdString();
                         });

// The card was reset by another program between the connection and the transaction: the
// transaction is refused, the connection stays for the caller to end, and the next operation
// connects as usual.
TEST(Transaction, RefusedTransactionIs1157WithItsLogLineAndTheCardStaysConnected) {
    const sim::Profile& p = sim::profile("org-rsa");
    sim::ModeScope mode(Mode::Pcsc, p.index);
    pcscfaults::Scope faults;
    const QString logFile = MessageLogger::instance()->fileName();
    // The log may already hold lines from before. Its size is kept so that mid(logBefore) yields
    // just the bytes added by the failing connection.
    const qsizetype logBefore = testenv::readFile(logFile).size();
    PcscContext context;
    // Declared after the context and so destroyed before it, while the context still exists.
    BufferedCard card(sim::readerName(p.index), nullptr);
    pcscfaults::failNextTransaction(SCARD_W_RESET_CARD);
    try {
        card.connect(context.handle());
        FAIL() << "no exception";
    } catch (const SCException& e) {
        EXPECT_EQ(e.code(), SCException::BeginTransactionFailed);
        EXPECT_EQ(e.detail(), QStringLiteral("80100068"));
    }
    // Shows that connect() really reached SCardBeginTransaction and used up the armed failure.
    EXPECT_FALSE(pcscfaults::pending());
    const QString added = QString::fromUtf8(testenv::readFile(logFile).mid(logBefore));
    EXPECT_TRUE(added.contains(
        QStringLiteral(" |    Error    | SCardBeginTransaction failed error code hex 80100068")))
        << added.toStdString();
    EXPECT_NE(card.handle(), 0u) << "connected until the caller disconnects";
    EXPECT_FALSE(card.inTransaction());
    card.disconnect();
    EXPECT_EQ(card.handle(), 0u);

    // The failure was good for one call, so the same object now gets its transaction from
    // pcsc-lite.
    card.connect(context.handle());
    EXPECT_TRUE(card.inTransaction());
    EXPECT_TRUE(card.readCia());
    card.disconnect();
}

} // namespace
