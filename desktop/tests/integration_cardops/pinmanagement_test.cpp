// Activation, PIN change and PIN unblock through their dialogs, on identity cards and on
// other cards, checked against the simulated card afterwards.

#include "cardopssupport.h"

#include "Card/cardbuffer.h"
#include "Card/cardeventhandler.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace pinmanagement_test {

// Statics of one file are initialised in order, so this runs before the tests below register
// themselves, and so before one of them can open a dialog.
const bool g_widgets = testenv::requireWidgets();

// An empty result means the operation returned normally, so EXPECT_FALSE(codeOf(...)) reads as "it
// succeeded". Compared with a code, an empty result is unequal, so a call that succeeds by mistake
// fails that check too. Exceptions of other types pass through to the test.
std::optional<int> codeOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const SCException& e) {
        return e.code();
    }
    return std::nullopt;
}

// Gives an empty string when no dialog was seen, because last() on an empty list is undefined. On
// the joined string contains() also finds part of a text, whereas texts.contains() on the list
// needs one text to match entirely.
QString lastTexts(const testenv::DialogAnswerer& answers) {
    return answers.seen().isEmpty() ? QString() : answers.seen().last().texts.join('|');
}

struct PinCase {
    const char* profile;
    // Counted from zero: 0 is PIN1 and 1 is PIN2, hence the + 1 when a case is printed.
    int pinNumber;
    const char* pin;
    // The PIN the test changes to. It must keep within 4 to 12 characters and must not be all
    // nines, since the test uses that many nines as the wrong PIN.
    const char* other;
};

std::ostream& operator<<(std::ostream& out, const PinCase& c) {
    return out << c.profile << " PIN" << (c.pinNumber + 1);
}

class PinChange : public ::testing::TestWithParam<PinCase> {};

// The steps build on one another. The first leaves the card holding the other PIN, so the next two
// give that as the old one. The wrong old PIN uses up an attempt, and the final unblock puts the
// case's own PIN back, so the card ends with the PIN it started with.
TEST_P(PinChange, ChangeWrongOldPinAndUnblock) {
    const PinCase& c = GetParam();
    const sim::Profile& p = sim::profile(c.profile);
    const QString pin = QString::fromLatin1(c.pin);
    const QString other = QString::fromLatin1(c.other);
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    const QString changed =
        c.pinNumber == 0 ? QStringLiteral("PIN1 changed.") : QStringLiteral("PIN2 changed.");

    // A verification that differs is asked about; Retry shows the dialog again.
    answers.fillPins({pin, other, other + "0"})
        .pressMessageButton(QMessageBox::Retry)
        .then(ops::refill(pin, {pin, other, other}))
        .accept();
    // For 1234 and 4321 the first dialog gets 43210 as the verification, which differs from the
    // new PIN. The refilled dialog gets 4321 twice and the change goes through.
    EXPECT_FALSE(codeOf([&] { buffer.changePin(c.pinNumber); }));
    // Index 0 is the PIN dialog, so index 1 is the message about the difference.
    EXPECT_TRUE(
        answers.seen().at(1).texts.contains(QStringLiteral("New PIN and its verification are different!")));
    EXPECT_TRUE(lastTexts(answers).contains(changed)) << lastTexts(answers).toStdString();
    EXPECT_EQ(ops::verifyOnCard(p.index, c.pinNumber, other), 0);

    // A new PIN outside the card's limits.
    answers.fillPins({other, "12", "12"}).cancel();
    // The old PIN is right and both entries of "12" agree, so the length is the one thing left to
    // refuse. The dialog has to be cancelled afterwards, which is why the call ends as
    // UserCancelled and not with a length error.
    EXPECT_EQ(codeOf([&] { buffer.changePin(c.pinNumber); }), SCException::UserCancelled);
    EXPECT_TRUE(lastTexts(answers).contains(
        QStringLiteral("Invalid length for new PIN code! Length should be between 4 and 12.")))
        << lastTexts(answers).toStdString();

    // A wrong old PIN.
    const QString wrong(other.size(), QLatin1Char('9'));
    answers.fillPins({wrong, pin, pin}).accept();
    // The wrong PIN is as long as the right one, 9999 against 4321, so it passes the length check
    // and is refused for its value.
    EXPECT_EQ(codeOf([&] { buffer.changePin(c.pinNumber); }), SCException::WrongPin);
    EXPECT_TRUE(lastTexts(answers).contains(QStringLiteral("Wrong PIN code!\nAttempts remaining: 2!")))
        << lastTexts(answers).toStdString();

    // A wrong PUK, then the PUK sets the PIN back.
    answers.fillPins({"87654321", pin, pin}).accept();
    // The PUK has a counter of its own: four attempts remain here, while the PIN stood at two.
    EXPECT_EQ(codeOf([&] { buffer.unlockPin(c.pinNumber); }), SCException::WrongPuk);
    EXPECT_TRUE(lastTexts(answers).contains(QStringLiteral("Wrong PUK code!\nAttempts remaining: 4!")))
        << lastTexts(answers).toStdString();
    answers.fillPins({QString::fromLatin1(sim::kPuk), pin, pin}).accept();
    EXPECT_FALSE(codeOf([&] { buffer.unlockPin(c.pinNumber); }));
    EXPECT_TRUE(lastTexts(answers).contains(c.pinNumber == 0 ? QStringLiteral("PIN1 unlocked.")
                                                             : QStringLiteral("PIN2 unlocked.")));
    // Verifying with the original PIN shows that the unblock stored the PIN typed in the dialog;
    // clearing the retry counter alone would have left the other PIN in place.
    EXPECT_EQ(ops::verifyOnCard(p.index, c.pinNumber, pin), 0);
    EXPECT_TRUE(answers.done());
}

// Both PINs are tried on an organisation card and on an identity card, and both on an EC and on an
// RSA profile. The first PIN of a case must be the one the card holds when the test starts.
INSTANTIATE_TEST_SUITE_P(Cards, PinChange,
                         ::testing::Values(PinCase{"org-ec", 0, "1234", "4321"},
                                           PinCase{"org-rsa", 1, "123456", "654321"},
                                           PinCase{"fineid-id-rsa", 0, "1234", "4321"},
                                           PinCase{"fineid-id-ec", 1, "123456", "654321"}));

TEST(PinManagement, NoCardFoundShowsCannotFindCards) {
    ops::VisibleCards visible({});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    answers.accept();
    // With messages on, the failure is both shown and thrown, so one answer is queued for the
    // message box.
    EXPECT_EQ(codeOf([&] { buffer.activateCard(QString(), 0, true); }), SCException::NoCardFound);
    EXPECT_TRUE(lastTexts(answers).contains(QStringLiteral("Cannot find cards!")));
    // The same failure with messages off: nothing is queued, and the count of dialogs stays at the
    // one from the call before.
    EXPECT_EQ(codeOf([&] { buffer.activateCard(QString(), 30, false); }), SCException::NoCardFound);
    EXPECT_EQ(answers.seen().size(), 1) << "no message with messages off";
}

TEST(PinManagement, ActivationDialogTimeOutEndsQuietly) {
    const sim::Profile& p = sim::profile("org-ec");
    ops::VisibleCards visible({p.index});
    CardBuffer buffer;
    testenv::DialogAnswerer answers;
    answers.expire();
    // The one dialog seen is the activation dialog itself. TimedOut reaches the caller without a
    // message box, unlike the missing card in the test above.
    EXPECT_EQ(codeOf([&] { buffer.activateCard(QString(), 30, true); }), SCException::TimedOut);
    EXPECT_TRUE(answers.done());
    EXPECT_EQ(answers.seen().size(), 1) << "no message after a time-out";
}

// Five dialogs are expected in this order: the offer, the activation dialog without a PUK, the
// message asking for it, the activation dialog filled again, and the success message. The fields
// are the PUK, PIN1 twice and PIN2 twice.
TEST(PinManagement, InsertionOffersActivationAndThePukSetsPinsThatVerify) {
    ops::VisibleCards visible({ops::kUnactivated});
    // The rest makes sense only on a card that is not activated, so the test stops here if the
    // card already takes a PIN.
    ASSERT_EQ(ops::verifyOnCard(ops::kUnactivated, 0, "1111"), SCException::PinLocked) << "not activated yet";
    CardBuffer buffer;
    CardEventHandler handler(&buffer, Settings::instance());
    QSignalSpy handled(&handler, &CardEventHandler::cardInsertionHandled);
    testenv::DialogAnswerer answers;
    const QString puk = QString::fromLatin1(sim::kPuk);
    answers
        .accept() // the offer
        .fillPins({"", "1111", "1111", "222222", "222222"})
        .pressMessageButton(QMessageBox::Retry)
        .then(ops::refill(QString(), {puk, "1111", "1111", "222222", "222222"}))
        .accept(); // "Card activated."
    // A direct call, so it returns after the dialogs have ended and the signal can be counted
    // without waiting.
    handler.cardInserted();
    EXPECT_EQ(handled.count(), 1);
    EXPECT_TRUE(answers.done());
    ASSERT_EQ(answers.seen().size(), 5);
    EXPECT_TRUE(
        answers.seen().at(0).texts.contains(QStringLiteral("Found 1 unactivated card. Proceed to activate?")))
        << answers.seen().at(0).texts.join('|').toStdString();
    EXPECT_EQ(answers.seen().at(1).title, QStringLiteral("Activate card"));
    EXPECT_TRUE(answers.seen().at(1).texts.contains(QStringLiteral("Activation PIN (PUK):")));
    EXPECT_TRUE(answers.seen().at(2).texts.contains(QStringLiteral("Insert activation PIN (PUK)!")));
    EXPECT_TRUE(answers.seen().at(4).texts.contains(QStringLiteral("Card activated.")));

    EXPECT_EQ(ops::verifyOnCard(ops::kUnactivated, 0, "1111"), 0);
    EXPECT_EQ(ops::verifyOnCard(ops::kUnactivated, 1, "222222"), 0);
    // Handling the insertion also records the card's authentication certificate, in the same pass
    // as the activation.
    EXPECT_TRUE(handler.recordedCertificates().contains(sim::cardFile(ops::kUnactivated, "auth")));

    // Activated now: the next insertion offers nothing.
    handler.cardInserted();
    // The signal shows that the second insertion was handled to its end, so the unchanged number
    // of dialogs means that no offer was made.
    EXPECT_EQ(handled.count(), 2);
    EXPECT_EQ(answers.seen().size(), 5);
}

// The offer's question and the activation dialog run event loops of their own, which deliver
// the status observer's further card events: those ask nothing over them (so the PINs typed go
// to the activation dialog), and a card that was offered is not offered again at once.
TEST(PinManagement, OneActivationOfferAtATime) {
    // This test has a card of its own, because the test above activates kUnactivated and an
    // activated card is offered nothing.
    ops::VisibleCards visible({ops::kUnactivatedOrg});
    CardBuffer buffer;
    CardEventHandler handler(&buffer, Settings::instance());
    QSignalSpy handled(&handler, &CardEventHandler::cardInsertionHandled);
    QSignalSpy failed(&handler, &CardEventHandler::cardInsertionFailed);
    // An insertion may end in either signal, so the sum counts finished insertions whatever their
    // outcome.
    const auto insertions = [&] { return handled.count() + failed.count(); };
    testenv::DialogAnswerer answers;

    // Two insertions queued as the status observer's signals arrive at start-up; the offer is
    // declined.
    answers.cancel();
    // Queued calls do not run here but once an event loop turns, in the wait below. The second can
    // therefore arrive while the first one's question is still open.
    for (int i = 0; i < 2; ++i) {
        QMetaObject::invokeMethod(&handler, &CardEventHandler::cardInserted, Qt::QueuedConnection);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return insertions() == 2; }, 60000));
    EXPECT_TRUE(answers.done());
    // Two insertions finished but one question was seen: the second asked nothing.
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(answers.seen().at(0).texts.contains(
        QStringLiteral("Found 1 unactivated card. Proceed to activate?")));

    // Accepted at the next insertion; another one arrives while the activation dialog is open.
    const QString puk = QString::fromLatin1(sim::kPuk);
    answers
        .then([&](QWidget* dialog) {
            // Posted before the click that ends the offer, so that it is delivered by a later
            // event loop, that of the activation dialog.
            QTimer::singleShot(0, &handler, &CardEventHandler::cardInserted);
            auto* box = qobject_cast<QMessageBox*>(dialog);
            // In a lambda this assertion leaves the lambda and not the test; the checks after the
            // wait still run.
            ASSERT_NE(box, nullptr);
            box->button(QMessageBox::Ok)->click();
        })
        .fillPins({puk, "1111", "1111", "222222", "222222"})
        .accept(); // "Card activated."
    handler.cardInserted();
    // Two insertions from the start, the direct one and the one posted from the offer make four.
    ASSERT_TRUE(QTest::qWaitFor([&] { return insertions() == 4; }, 60000));
    EXPECT_TRUE(answers.done());
    // The declined offer, the accepted offer, the activation dialog and the success message. A
    // question from the posted insertion would have made a fifth.
    ASSERT_EQ(answers.seen().size(), 4);
    EXPECT_EQ(answers.seen().at(2).title, QStringLiteral("Activate card"));
    EXPECT_TRUE(answers.seen().at(3).texts.contains(QStringLiteral("Card activated.")));
    EXPECT_EQ(ops::verifyOnCard(ops::kUnactivatedOrg, 0, "1111"), 0);
}

} // namespace pinmanagement_test
