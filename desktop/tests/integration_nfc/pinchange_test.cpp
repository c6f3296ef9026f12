// A PIN1 change on the card of a contactless session, through the PIN-change dialog: the cached
// PIN1 of the card is gone, and the session's next PACE runs with the new PIN1.
#include "Card/cardbuffer.h"
#include "Card/pacesession.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "nfccards.h"
#include "support/dialoganswerer.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

namespace pinchange_test {

const bool g_widgets = testenv::requireWidgets();

using nfc::kOrgCard;

class SessionPinChange : public ::testing::Test {
protected:
    void SetUp() override {
        nfc::insertAll();
        // Only the session card's reader is seen.
        QSet<QString> excluded;
        for (int card = 0; card < nfc::kCardCount; ++card) {
            if (card != kOrgCard) {
                excluded.insert(
                    Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(card))));
            }
        }
        Settings::instance()->setExcludedReaders(excluded);
        testenv::setUserSettings({{"Pin1BufferTimeout", 300}});
    }
    void TearDown() override {
        testenv::setUserSettings({{"Pin1BufferTimeout", QVariant()}});
        Settings::instance()->setExcludedReaders({});
        nfc::insertAll();
    }

    // Changes PIN1 through the dialog; the code of the failure, or 0.
    static int changePin1(CardBuffer& buffer, const QString& from, const QString& to) {
        testenv::DialogAnswerer answers;
        answers.fillPins({from, to, to}).accept();
        try {
            buffer.changePin(0);
        } catch (const SCException& e) {
            return e.code();
        }
        EXPECT_TRUE(answers.done());
        EXPECT_TRUE(!answers.seen().isEmpty() &&
                    answers.seen().last().texts.contains(QStringLiteral("PIN1 changed.")));
        return 0;
    }

    // A refresh connects the session card, which runs PACE with the session's password; the code
    // of the failure, or 0.
    static int refresh(CardBuffer& buffer) {
        try {
            buffer.refreshCards();
        } catch (const SCException& e) {
            return e.code();
        }
        return 0;
    }

    sim::ModeScope pcsc{sim::Mode::Pcsc, kOrgCard};
};

TEST_F(SessionPinChange, TheCacheIsClearedAndTheSessionRunsPaceWithTheNewPin1) {
    const QString pin1 = QString::fromLatin1(sim::kPin1);
    const QString changed = QStringLiteral("4321");
    CardBuffer buffer;
    ASSERT_FALSE(buffer.reconnectNfcCard(sim::readerName(kOrgCard), pin1).isEmpty());
    const BufferedCardPointer session = buffer.currentCard();
    ASSERT_TRUE(session && session->paceSession() != nullptr);
    QString offered = pin1;
    offered.detach();
    session->certificate(0, 0).cachePin(offered);
    ASSERT_EQ(session->certificate(0, 0).cachedPin(), pin1);

    ASSERT_EQ(changePin1(buffer, pin1, changed), 0);
    EXPECT_TRUE(session->certificate(0, 0).cachedPin().isEmpty());
    const int paceBefore = nfc::paceCommands(kOrgCard);
    EXPECT_EQ(refresh(buffer), 0) << "PACE with the new PIN1";
    EXPECT_GT(nfc::paceCommands(kOrgCard), paceBefore);

    // And back: the session follows again.
    ASSERT_EQ(changePin1(buffer, changed, pin1), 0);
    EXPECT_EQ(refresh(buffer), 0) << "PACE with the PIN1 set back";
}

} // namespace pinchange_test
