// The card of a contactless session in the card buffer, with the contactless simulated cards over
// PC/SC: the entry that reconnectNfcCard stores, its completion by refreshCards, and another card
// put on the session's reader.
#include "Card/cardbuffer.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "nfccards.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

namespace sessioncard_test {

using nfc::kIdentityCard;
using nfc::kOrgCard;
using nfc::paceCommands;

bool listsCard(const QList<BufferedCardPointer>& cards, const BufferedCardPointer& card) {
    for (const BufferedCardPointer& listed : cards) {
        if (listed.get() == card.get()) {
            return true;
        }
    }
    return false;
}

class SessionCard : public ::testing::Test {
protected:
    void SetUp() override { nfc::insertAll(); }
    void TearDown() override { nfc::insertAll(); }

    sim::ModeScope pcsc{sim::Mode::Pcsc, kOrgCard};
};

TEST_F(SessionCard, StoredAsAnEntryOfItsOwnAndCompletedByTheNextRefresh) {
    CardBuffer buffer;
    buffer.updateCardInfo();
    // Without their password the contactless cards are only known by their UIDs.
    const QList<BufferedCardPointer> uidOnly = buffer.contactlessCards();
    ASSERT_EQ(uidOnly.size(), nfc::kCardCount);
    const std::wstring reader = sim::readerName(kIdentityCard);
    BufferedCardPointer uidEntry;
    for (const BufferedCardPointer& card : uidOnly) {
        EXPECT_FALSE(card->hasCardInfo());
        if (card->readerNameW() == reader) {
            uidEntry = card;
        }
    }
    ASSERT_TRUE(uidEntry);

    const QString regNumber = buffer.reconnectNfcCard(reader, QString::fromLatin1(sim::kPin1));
    ASSERT_FALSE(regNumber.isEmpty());
    const BufferedCardPointer session = buffer.currentCard();
    ASSERT_NE(session->paceSession(), nullptr);
    EXPECT_NE(session.get(), uidEntry.get()) << "merged into the UID-only entry";
    EXPECT_TRUE(session->uid().isEmpty());
    EXPECT_FALSE(session->requiredUid().isEmpty());
    EXPECT_EQ(buffer.cards().size(), uidOnly.size() + 1);
    EXPECT_FALSE(listsCard(buffer.contactlessCards(), session));
    EXPECT_TRUE(listsCard(buffer.contactlessCards(), uidEntry));
    EXPECT_TRUE(session->hasValidCertificate(0, 0));
    EXPECT_TRUE(session->hasValidCertificate(1, 0));
    EXPECT_FALSE(session->hasValidCertificate(1, 1)) << "read only by the refresh";

    EXPECT_TRUE(buffer.refreshCards());
    // The UID-only entries are gone (their readers give nothing without PACE, the session's
    // reader is handled through the session card); the session card is complete.
    ASSERT_EQ(buffer.cards().size(), 1);
    EXPECT_EQ(buffer.cards().first().get(), session.get());
    EXPECT_TRUE(buffer.contactlessCards().isEmpty());
    EXPECT_TRUE(session->present);
    EXPECT_EQ(session->certificateAt(0, 0).toDer(), sim::cardFile(kIdentityCard, "auth"));
    EXPECT_EQ(session->certificateAt(1, 0).toDer(), sim::cardFile(kIdentityCard, "sign"));
    EXPECT_EQ(session->certificateAt(1, 1).toDer(), sim::cardFile(kIdentityCard, "sign2"));
    EXPECT_EQ(session->rootCertificate(0).toDer(), sim::caFile("root1"));
    EXPECT_EQ(session->middleCertificate(0).toDer(), sim::caFile("int1"));
    EXPECT_TRUE(buffer.hasCardFor(regNumber));
}

TEST_F(SessionCard, AnotherCardOnTheReaderEndsTheSessionWithoutPace) {
    const QString card = QString::number(kOrgCard);
    const QString originalUid = nfc::uid(kOrgCard);
    ASSERT_FALSE(originalUid.isEmpty());

    CardBuffer buffer;
    const QString regNumber =
        buffer.reconnectNfcCard(sim::readerName(kOrgCard), QString::fromLatin1(sim::kPin1));
    ASSERT_FALSE(regNumber.isEmpty());
    const BufferedCardPointer session = buffer.currentCard();
    // The same card again: reconnected with PACE, kept.
    sim::resetApduLog(kOrgCard);
    EXPECT_NO_THROW(buffer.refreshCards());
    EXPECT_GT(paceCommands(kOrgCard), 0);
    EXPECT_TRUE(buffer.hasCardFor(regNumber));

    // Another card on the reader: the stored PIN1 is not tried on it.
    nfc::setPresent(kOrgCard, false);
    sim::cardEnv({"uid", card, "04A1B2C3D4E5F6"});
    nfc::setPresent(kOrgCard, true);
    sim::resetApduLog(kOrgCard);
    try {
        EXPECT_TRUE(buffer.refreshCards());
    } catch (const SCException& e) {
        ADD_FAILURE() << "refreshCards threw " << e.code();
    }
    EXPECT_EQ(paceCommands(kOrgCard), 0) << sim::apduLog(kOrgCard).join('\n').toStdString();
    EXPECT_TRUE(sim::cardEnv({"pins", card}).contains("PIN1\treference=11\ttries=3/3"));
    EXPECT_FALSE(listsCard(buffer.cards(), session)) << "the session card stays";
    EXPECT_FALSE(buffer.hasCardFor(regNumber));

    nfc::setPresent(kOrgCard, false);
    sim::cardEnv({"uid", card, originalUid});
}

// The scans of the card operations, of a card insertion and of the activation offer, with a
// session open: its card is reached through its session only, never by a plain connection (which
// it would refuse, command by command).
TEST_F(SessionCard, ScansReachTheSessionCardOnlyThroughItsSession) {
    // The other contactless cards, met without their passwords, are no part of this.
    QSet<QString> others;
    for (int card = 0; card < nfc::kCardCount; ++card) {
        if (card != kIdentityCard) {
            others.insert(Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(card))));
        }
    }
    Settings::instance()->setExcludedReaders(others);
    const auto shown = qScopeGuard([] { Settings::instance()->setExcludedReaders({}); });
    CardBuffer buffer;
    const QString regNumber =
        buffer.reconnectNfcCard(sim::readerName(kIdentityCard), QString::fromLatin1(sim::kPin1));
    ASSERT_FALSE(regNumber.isEmpty());
    const QString logFile = MessageLogger::instance()->fileName();
    const qsizetype logStart = testenv::readFile(logFile).size();
    sim::resetApduLog(kIdentityCard);

    buffer.updateCardCertificates(0, 0);
    buffer.refreshCards();
    const QList<BufferedCardPointer> snapshot = buffer.readersAndCards();
    buffer.unactivatedCards();

    QStringList plain;
    for (const QString& line : sim::apduLog(kIdentityCard)) {
        const QStringList fields = line.split('\t');
        const bool pace = fields.value(0) == QLatin1String("MSE SET") ||
                          fields.value(0) == QLatin1String("GENERAL AUTHENTICATE") ||
                          fields.value(0) == QLatin1String("GET UID");
        if (!pace && fields.value(4) != QLatin1String("SM")) {
            plain << line;
        }
    }
    EXPECT_EQ(plain, QStringList()) << "commands without secure messaging";
    int entries = 0;
    for (const BufferedCardPointer& card : snapshot) {
        entries += card->readerNameW() == sim::readerName(kIdentityCard) ? 1 : 0;
    }
    EXPECT_EQ(entries, 1) << "the session's reader is listed once, by its card";
    EXPECT_FALSE(testenv::readFile(logFile).mid(logStart).contains("checking card activation status"));
}

} // namespace sessioncard_test
