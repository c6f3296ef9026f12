/*
 * Exercises the dialogs that can time out: how they end, what the entry field accepts, how long
 * information text is wrapped and how the progress bar counts down. Two timers are looked up by
 * name and are independent: timeoutTimer comes from setTimeout(), runs while the dialog is shown
 * and rejects it, whereas countdownTimer comes from startCountdown() and just moves the bar. Time
 * is mostly simulated, by expiring the dialog through the DialogAnswerer or by calling the tick
 * slot directly; a single case waits a real second. Answers are queued before exec(), which
 * blocks.
 */
#include "core/dialogs/timeoutdialog.h"
#include "core/dialogs/timeoutinputdialog.h"
#include "core/dialogs/timeoutnotifydialog.h"
#include "support/dialoganswerer.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QValidator>

#include <climits>

namespace {

// A null result carries meaning here: the dialog has no time-out at the moment.
QTimer* timeoutTimer(QWidget* dialog) {
    return dialog->findChild<QTimer*>(QStringLiteral("timeoutTimer"));
}

// Cancel and time-out both end in Rejected, so each block also checks timedOut(), the one thing
// that separates them.
TEST(TimeoutDialog, OutcomeOfOkCancelAndTimeOut) {
    {
        TimeoutInputDialog dialog;
        // Far longer than the block takes, so the answer and not the timer ends the dialog.
        dialog.setTimeout(30);
        testenv::DialogAnswerer answers;
        answers.accept();
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_FALSE(dialog.timedOut());
    }
    {
        TimeoutInputDialog dialog;
        dialog.setTimeout(30);
        testenv::DialogAnswerer answers;
        answers.cancel();
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_FALSE(dialog.timedOut());
    }
    {
        // A real time-out of one second, left to run out.
        TimeoutNotifyDialog dialog;
        dialog.setTimeout(1);
        testenv::DialogAnswerer answers;
        // No answer closes the dialog, so exec() can return just because the timer fired.
        answers.leave();
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_TRUE(dialog.timedOut());
    }
}

TEST(TimeoutDialog, ShowingAgainClearsTheTimeOutAndRestartsTheTimer) {
    TimeoutNotifyDialog dialog;
    dialog.setTimeout(30);
    testenv::DialogAnswerer answers;
    // Two answers are queued for two runs: the first exec() expires, the second is handled by the
    // function.
    answers.expire().then([](QWidget* shown) {
        // Shown again: the full interval runs again and the earlier time-out is forgotten.
        QTimer* timer = timeoutTimer(shown);
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 30000);
        EXPECT_FALSE(static_cast<TimeoutDialog*>(shown)->timedOut());
        static_cast<QDialog*>(shown)->accept();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    // The flag must survive the closing of the dialog, since callers read it after exec(); the
    // next showing clears it.
    EXPECT_TRUE(dialog.timedOut());
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_FALSE(dialog.timedOut());
}

TEST(TimeoutDialog, ZeroSecondsRemovesTheTimeOut) {
    TimeoutNotifyDialog dialog;
    dialog.setTimeout(5);
    // The timer exists as soon as the time-out is set, before the dialog is shown.
    ASSERT_NE(timeoutTimer(&dialog), nullptr);
    dialog.setTimeout(0);
    EXPECT_EQ(timeoutTimer(&dialog), nullptr);
    dialog.show();
    // Showing must not create a timer again: an interval of zero would close the dialog at once.
    EXPECT_EQ(timeoutTimer(&dialog), nullptr);
    dialog.hide();
}

TEST(TimeoutDialog, TimerStartsOnShowOrAtOnceWhenVisible) {
    TimeoutNotifyDialog dialog;
    dialog.setTimeout(7);
    // Time spent before the dialog is shown does not count against the user.
    EXPECT_FALSE(timeoutTimer(&dialog)->isActive());
    dialog.show();
    EXPECT_TRUE(timeoutTimer(&dialog)->isActive());
    // On a visible dialog no further show event will come, so the new time-out has to start by
    // itself, with 9 s as 9000 ms.
    dialog.setTimeout(9);
    EXPECT_TRUE(timeoutTimer(&dialog)->isActive());
    EXPECT_EQ(timeoutTimer(&dialog)->interval(), 9000);
    dialog.hide();
}

TEST(TimeoutDialog, VeryLongTimeOutDoesNotWrapIntoAShortOne) {
    // 4294968 s is 4294968000 ms, which wraps to 704 ms in 32 bits.
    TimeoutNotifyDialog dialog;
    dialog.setTimeout(4294968U);
    // A timer interval is an int in milliseconds, so the product is capped at INT_MAX, 2147483647
    // ms or nearly 25 days.
    EXPECT_EQ(timeoutTimer(&dialog)->interval(), INT_MAX);
}

// Characters the validator refuses are dropped one at a time while the rest of the typing goes on,
// so "12a3b4" leaves "1234" and spaces vanish too. With digitsOnly off everything typed stays.
TEST(TimeoutInputDialog, DigitValidatorAndLengths) {
    struct Case {
        bool digitsOnly;
        QString typed;
        QString expected;
    };
    // Sixty-four digits must arrive complete: the field may not cut a long PIN silently.
    const QString longPin(64, QLatin1Char('7'));
    const Case cases[] = {
        {true, QStringLiteral("12a3b4"), QStringLiteral("1234")},    {true, QStringLiteral("abc"), QString()},
        {true, QStringLiteral(" 9 8"), QStringLiteral("98")},        {true, longPin, longPin},
        {false, QStringLiteral("pa55 w"), QStringLiteral("pa55 w")},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, so that no text or validator is carried over.
        TimeoutInputDialog dialog;
        dialog.setDigitsOnly(c.digitsOnly);
        auto* input = dialog.findChild<QLineEdit*>(QStringLiteral("input"));
        ASSERT_NE(input, nullptr);
        QTest::keyClicks(input, c.typed);
        EXPECT_EQ(dialog.text(), c.expected) << c.typed.toStdString();
        // The empty entry passes the validator: the length is the caller's check.
        if (c.digitsOnly) {
            QString empty;
            int position = 0;
            // Acceptable and not Intermediate, because QLineEdit does not emit returnPressed()
            // while its validator holds the input to be incomplete.
            EXPECT_EQ(input->validator()->validate(empty, position), QValidator::Acceptable);
        }
    }
}

TEST(TimeoutInputDialog, DigitsOnlyCanBeSwitchedOff) {
    TimeoutInputDialog dialog;
    dialog.setDigitsOnly(true);
    // Switching on twice is deliberate: the calls are not counted, and a single switch off removes
    // the validator.
    dialog.setDigitsOnly(true);
    dialog.setDigitsOnly(false);
    auto* input = dialog.findChild<QLineEdit*>(QStringLiteral("input"));
    EXPECT_EQ(input->validator(), nullptr);
    QTest::keyClicks(input, QStringLiteral("a1"));
    EXPECT_EQ(dialog.text(), QStringLiteral("a1"));
}

// The first piece holds up to 80 characters and the pieces after an inserted break up to 79, as if
// that break counted towards the next eighty. So 200 characters give 80 + 79 + 41, and 160 give 80
// + 79 + 1 rather than two full lines. A break already in the text is kept: 90 letters, a break
// and 10 letters give 80, 10 and 10. Empty text gives one empty piece, since split() keeps empty
// parts.
TEST(TimeoutInputDialog, InformationTextIsWrappedAfterEighty) {
    const auto pieces = [](const QString& wrapped) {
        QList<qsizetype> lengths;
        for (const QString& piece : wrapped.split(QLatin1Char('\n'))) {
            lengths.append(piece.size());
        }
        return lengths;
    };
    struct Case {
        QString text;
        QList<qsizetype> lengths;
    };
    const Case cases[] = {
        {QString(200, QLatin1Char('x')), {80, 79, 41}},
        {QString(80, QLatin1Char('x')), {80}},
        {QString(81, QLatin1Char('x')), {80, 1}},
        {QString(159, QLatin1Char('x')), {80, 79}},
        {QString(160, QLatin1Char('x')), {80, 79, 1}},
        {QString(90, QLatin1Char('a')) + QLatin1Char('\n') + QString(10, QLatin1Char('b')), {80, 10, 10}},
        {QString(), {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pieces(TimeoutInputDialog::wrapInfoText(c.text)), c.lengths) << c.text.size();
    }
    // Nothing is lost or reordered by the wrapping.
    const QString text = QStringLiteral("Allekirjoituspyynto: ") + QString(150, QLatin1Char('z'));
    // The text has no line break of its own, so removing the inserted ones must give back exactly
    // the input.
    EXPECT_EQ(TimeoutInputDialog::wrapInfoText(text).remove(QLatin1Char('\n')), text);
}

TEST(TimeoutInputDialog, ErrorAndInformationAppearOnlyWhenSet) {
    TimeoutInputDialog dialog;
    auto* error = dialog.findChild<QLabel*>(QStringLiteral("errorLabel"));
    auto* group = dialog.findChild<QGroupBox*>(QStringLiteral("infoGroup"));
    auto* info = dialog.findChild<QLabel*>(QStringLiteral("infoLabel"));
    EXPECT_TRUE(error->isHidden());
    EXPECT_TRUE(group->isHidden());
    dialog.setErrorText(QStringLiteral("Wrong PIN code!"));
    // The text is passed unwrapped; setInfoText() breaks the 100 characters into 80 and 20 itself.
    dialog.setInfoText(QStringLiteral("Request"), QString(100, QLatin1Char('q')));
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), QStringLiteral("Wrong PIN code!"));
    EXPECT_FALSE(group->isHidden());
    EXPECT_EQ(group->title(), QStringLiteral("Request"));
    EXPECT_EQ(info->text(),
              QString(80, QLatin1Char('q')) + QLatin1Char('\n') + QString(20, QLatin1Char('q')));
}

TEST(TimeoutNotifyDialog, CountdownStartsFullAndStepsDown) {
    TimeoutNotifyDialog dialog;
    auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    // The bar stays out of sight until a count-down is started.
    EXPECT_TRUE(bar->isHidden());
    dialog.startCountdown(30);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 30);
    EXPECT_EQ(bar->value(), 30);
    EXPECT_FALSE(bar->isTextVisible());
    auto* timer = dialog.findChild<QTimer*>(QStringLiteral("countdownTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // It has to repeat, as one timer delivers all the steps, one a second.
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 1000);
    // Each tick of the count-down timer takes one step off.
    for (int tick = 0; tick < 3; ++tick) {
        // The slot is called by name, so renaming it still compiles but leaves the bar at 30. No
        // event loop runs in this test, so the real timer adds no ticks and three calls give
        // exactly 30 - 3 = 27.
        QMetaObject::invokeMethod(&dialog, "OnProgressBarTimeout");
    }
    EXPECT_EQ(bar->value(), 27);
    // Started again: full again, and still one timer counting.
    dialog.startCountdown(10);
    EXPECT_EQ(bar->value(), 10);
    // A second timer left running would take two steps off every second.
    EXPECT_EQ(dialog.findChildren<QTimer*>(QStringLiteral("countdownTimer")).size(), 1);
}

TEST(TimeoutNotifyDialog, CountdownDoesNotCloseTheDialog) {
    TimeoutNotifyDialog dialog;
    dialog.show();
    dialog.startCountdown(2);
    // Four ticks on a count of two go past the end of the bar. Closing is left to the time-out,
    // which is not set here.
    for (int tick = 0; tick < 4; ++tick) {
        QMetaObject::invokeMethod(&dialog, "OnProgressBarTimeout");
    }
    EXPECT_TRUE(dialog.isVisible());
    dialog.hide();
}

TEST(TimeoutNotifyDialog, ReadCardAcceptsAndCanBeHidden) {
    TimeoutNotifyDialog dialog;
    dialog.setText(QStringLiteral("Please insert NFC card to reader"));
    auto* read = dialog.findChild<QPushButton*>(QStringLiteral("readCardButton"));
    EXPECT_EQ(read->text(), QStringLiteral("Read card"));
    {
        testenv::DialogAnswerer answers;
        answers.accept();
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    }
    // The button is hidden and not deleted, so the pointer found earlier can still be used.
    dialog.hideReadCardButton();
    EXPECT_TRUE(read->isHidden());
}

} // namespace
