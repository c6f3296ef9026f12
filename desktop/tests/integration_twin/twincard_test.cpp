// One identity card in readers 0 and 1 (card 1 is cardsim's clone of card 0) and an
// organisation card in reader 2.
#include "Card/cardbuffer.h"
#include "core/settings.h"
#include "integration_card/simulatedcards.h"

#include <gtest/gtest.h>

#include <QSettings>

namespace {

constexpr int kCard = 0;
constexpr int kClone = 1;
constexpr int kOther = 2;

// The value goes to disk with sync() before Settings::load() runs, so the singleton cannot be
// loaded while the new time-out is still only in this QSettings object.
void setPin1Timeout(int seconds) {
    QSettings file(Settings::instance()->userSettingsFileName(), QSettings::IniFormat);
    file.setValue("CurrentVersion", "4.1.1.0");
    file.setValue("Pin1BufferTimeout", seconds);
    file.sync();
    Settings::instance()->load();
}

// Waits until the reader shows the change, so the next buffer update does not run ahead of it.
// ASSERT_TRUE leaves only this helper: after a failed wait the test is marked failed, but its
// caller goes on.
void setInserted(int card, bool inserted) {
    sim::cardEnv({inserted ? "insert" : "remove", QString::number(card)});
    ASSERT_TRUE(sim::waitForCard(card, inserted)) << card;
}

// Identifies an entry by the DER bytes of its certificate at (0, 0), not by reader, because the
// reader of an entry may change. Returns a null pointer when nothing matches; a second match fails
// the test without stopping it.
BufferedCardPointer entryWithAuthentication(const CardBuffer& buffer, const QByteArray& der) {
    BufferedCardPointer found;
    for (const BufferedCardPointer& card : buffer.cards()) {
        if (card->certificateAt(0, 0).toDer() == der) {
            EXPECT_FALSE(found) << "a second entry with the same certificate";
            found = card;
        }
    }
    return found;
}

class TwinCard : public ::testing::Test {
protected:
    void SetUp() override {
        mode_ = std::make_unique<sim::ModeScope>(sim::Mode::Pcsc, kCard);
        for (int card : {kCard, kClone, kOther}) {
            setInserted(card, true);
        }
    }
    // Runs after a failed assertion too, so a test that stops with cards removed or a PIN time-out
    // set does not pass that on. The mode scope ends last, once the cards have been put back.
    void TearDown() override {
        setPin1Timeout(0);
        for (int card : {kCard, kClone, kOther}) {
            sim::cardEnv({"insert", QString::number(card)});
        }
        mode_.reset();
    }
    std::unique_ptr<sim::ModeScope> mode_;
};

TEST_F(TwinCard, TheCloneIsTheSameCard) {
    // The test's premise: both readers answer with the same serial number and certificates.
    sim::Session first(sim::Mode::Pcsc, kCard);
    sim::Session second(sim::Mode::Pcsc, kClone);
    ASSERT_TRUE(first.card().readCia());
    ASSERT_TRUE(second.card().readCia());
    EXPECT_FALSE(first.card().serialNumber().isEmpty());
    EXPECT_EQ(first.card().serialNumber(), second.card().serialNumber());
    // Different reader names show that two readers were reached; otherwise the equal serial
    // numbers could come from reading one card twice.
    EXPECT_NE(first.card().readerNameW(), second.card().readerNameW());
}

TEST_F(TwinCard, OneEntryThatStaysWhileAReaderHoldsTheCard) {
    // Five minutes outlast the test, so a PIN missing later was dropped because of the card and
    // not because its time ran out.
    setPin1Timeout(300);
    CardBuffer buffer;
    EXPECT_TRUE(buffer.updateCardCertificates(0, 0));
    ASSERT_EQ(buffer.cards().size(), 2) << "the identity card once, the organisation card";
    const QByteArray auth = sim::cardFile(kCard, "auth");
    const BufferedCardPointer entry = entryWithAuthentication(buffer, auth);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->present);
    EXPECT_TRUE(entryWithAuthentication(buffer, sim::cardFile(kOther, "auth")));
    // Either twin may have supplied the entry, so both reader names are accepted here; from the
    // first removal on, only one name is right.
    const QList<std::wstring> readers = {sim::readerName(kCard), sim::readerName(kClone)};
    EXPECT_TRUE(readers.contains(entry->readerNameW()));

    QString pin = QStringLiteral("1234");
    // QStringLiteral refers to read-only static data; detach() gives the string a writable buffer
    // of its own before cachePin gets it.
    pin.detach();
    entry->certificate(0, 0).cachePin(pin);
    ASSERT_EQ(entry->certificate(0, 0).cachedPin(), QStringLiteral("1234"));

    // Out of reader 0, still in reader 1: the same entry, present, with its PIN cache.
    setInserted(kCard, false);
    buffer.updateCardInfo();
    ASSERT_EQ(buffer.cards().size(), 2);
    EXPECT_EQ(entryWithAuthentication(buffer, auth), entry);
    EXPECT_TRUE(entry->present);
    EXPECT_EQ(entry->readerNameW(), sim::readerName(kClone));
    EXPECT_EQ(entry->certificate(0, 0).cachedPin(), QStringLiteral("1234"));
    EXPECT_FALSE(buffer.refreshCards()) << "refreshCards keeps it too";
    EXPECT_EQ(entryWithAuthentication(buffer, auth), entry);
    EXPECT_TRUE(entry->present);

    // Back in reader 0 and out of reader 1: the entry follows the card to reader 0.
    setInserted(kCard, true);
    // The card goes into reader 0 before it leaves reader 1, so at least one reader holds it at
    // every moment. In the other order it would be out of both for a while, which is the case
    // tested last.
    setInserted(kClone, false);
    buffer.updateCardInfo();
    ASSERT_EQ(buffer.cards().size(), 2);
    EXPECT_EQ(entryWithAuthentication(buffer, auth), entry);
    EXPECT_TRUE(entry->present);
    EXPECT_EQ(entry->readerNameW(), sim::readerName(kCard));
    EXPECT_EQ(entry->certificate(0, 0).cachedPin(), QStringLiteral("1234"));

    // Out of both readers: kept by updateCards, absent, its PIN forgotten.
    setInserted(kCard, false);
    EXPECT_TRUE(buffer.updateCardInfo());
    EXPECT_EQ(buffer.cards().size(), 2);
    EXPECT_FALSE(entry->present);
    EXPECT_TRUE(entry->certificate(0, 0).cachedPin().isEmpty());
}

} // namespace
