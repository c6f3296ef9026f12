/*
 * Drives the PIN change and list selection dialogs as a user would, finding their widgets by
 * object name and reading results through the dialogs' getters. Checks of texts and visibility
 * work on a dialog that is never shown. Checks that need the modal loop queue an answer on a
 * DialogAnswerer first and then call exec(), because exec() blocks until something closes the
 * dialog. Results are read after exec() returns, while the dialog object still exists.
 */
#include "core/dialogs/changepindialog.h"
#include "core/dialogs/selectcertdialog.h"
#include "support/dialoganswerer.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// The name must match an object name set by the dialog: callers use the pointer without a null
// check.
QLineEdit* edit(QWidget* dialog, const char* name) {
    return dialog->findChild<QLineEdit*>(QLatin1String(name));
}

TEST(ChangePinDialog, SecondPinRowsAreShownOnlyWhenAsked) {
    ChangePinDialog dialog;
    const char* const first[] = {"oldPinLabel", "oldPinEdit",     "newPinLabel",
                                 "newPinEdit",  "verifyPinLabel", "verifyPinEdit"};
    const char* const second[] = {"newPin2Label", "newPin2Edit", "verifyPin2Label", "verifyPin2Edit"};
    // isHidden() is asked rather than isVisible(), because the dialog is never shown and
    // isVisible() would be false for every row.
    for (const char* name : first) {
        EXPECT_FALSE(dialog.findChild<QWidget*>(QLatin1String(name))->isHidden()) << name;
    }
    for (const char* name : second) {
        EXPECT_TRUE(dialog.findChild<QWidget*>(QLatin1String(name))->isHidden()) << name;
    }
    dialog.setPin2RowsVisible(true);
    for (const char* name : second) {
        EXPECT_FALSE(dialog.findChild<QWidget*>(QLatin1String(name))->isHidden()) << name;
    }
    // The switch must work in both directions, so a dialog can drop the second PIN again.
    dialog.setPin2RowsVisible(false);
    for (const char* name : second) {
        EXPECT_TRUE(dialog.findChild<QWidget*>(QLatin1String(name))->isHidden()) << name;
    }
    for (const char* name : {"oldPinEdit", "newPinEdit", "verifyPinEdit", "newPin2Edit", "verifyPin2Edit"}) {
        EXPECT_EQ(edit(&dialog, name)->echoMode(), QLineEdit::Password) << name;
    }
    // The mask keeps other window flags out of the comparison, while all three of these must be
    // set.
    EXPECT_EQ(dialog.windowFlags() &
                  (Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint),
              Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
}

TEST(ChangePinDialog, LabelsTitleAndConfirmation) {
    ChangePinDialog dialog;
    dialog.setTitle(QStringLiteral("Activate card"));
    dialog.setOldPinLabel(QStringLiteral("PUK:"));
    dialog.setVerifyPin2Label(QStringLiteral("Verify PIN2:"));
    EXPECT_EQ(dialog.findChild<QGroupBox*>(QStringLiteral("pinGroup"))->title(),
              QStringLiteral("Activate card"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("oldPinLabel"))->text(), QStringLiteral("PUK:"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("verifyPin2Label"))->text(),
              QStringLiteral("Verify PIN2:"));
    // This label was not set above, so it still carries the dialog's default text.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("newPinLabel"))->text(), QStringLiteral("New PIN:"));

    // Empty pairs count as confirmed.
    EXPECT_TRUE(dialog.newPinConfirmed());
    EXPECT_TRUE(dialog.newPin2Confirmed());
    QTest::keyClicks(edit(&dialog, "newPinEdit"), QStringLiteral("1234"));
    EXPECT_FALSE(dialog.newPinConfirmed());
    QTest::keyClicks(edit(&dialog, "verifyPinEdit"), QStringLiteral("1235"));
    // Both entries have four characters, so the comparison must look at the content and not just
    // at the length.
    EXPECT_FALSE(dialog.newPinConfirmed());
    // keyClicks() types at the cursor; without clearing, the field would hold "12351234".
    edit(&dialog, "verifyPinEdit")->clear();
    QTest::keyClicks(edit(&dialog, "verifyPinEdit"), QStringLiteral("1234"));
    EXPECT_TRUE(dialog.newPinConfirmed());
    QTest::keyClicks(edit(&dialog, "newPin2Edit"), QStringLiteral("123456"));
    // The second pair is compared even though its rows are still hidden here: "123456" against an
    // empty field is not confirmed.
    EXPECT_FALSE(dialog.newPin2Confirmed());
}

TEST(ChangePinDialog, FieldsAreWipedAndCopiesSurvive) {
    QString oldPin, newPin, newPin2;
    // Outlives the dialog in the block below, so the contents of the field buffers can be read
    // after its destruction.
    QList<QString> fieldBuffers;
    {
        ChangePinDialog dialog;
        dialog.setPin2RowsVisible(true);
        testenv::DialogAnswerer answers;
        // One entry per field, in the order old PIN, new PIN, its repeat, second new PIN, its
        // repeat.
        answers.fillPins({QStringLiteral("12345678"), QStringLiteral("1111"), QStringLiteral("1111"),
                          QStringLiteral("222222"), QStringLiteral("222222")});
        ASSERT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_TRUE(dialog.newPinConfirmed());
        EXPECT_TRUE(dialog.newPin2Confirmed());
        // The getters must hand out deep copies. A QString that shared the field's buffer would be
        // overwritten together with it, and the caller would be left with zeros.
        oldPin = dialog.oldPin();
        newPin = dialog.newPin();
        newPin2 = dialog.newPin2();
        // QLineEdit::text() shares the field's own buffer.
        for (const char* name :
             {"oldPinEdit", "newPinEdit", "verifyPinEdit", "newPin2Edit", "verifyPin2Edit"}) {
            fieldBuffers.append(edit(&dialog, name)->text());
        }
    }
    EXPECT_EQ(oldPin, QStringLiteral("12345678"));
    EXPECT_EQ(newPin, QStringLiteral("1111"));
    EXPECT_EQ(newPin2, QStringLiteral("222222"));
    // The wipe writes the character '0' over each position and keeps the length, so the 8, 4, 4, 6
    // and 6 typed characters become as many zeros. A field that was merely cleared would leave the
    // shared buffer unchanged and fail here.
    const QStringList zeros = {QStringLiteral("00000000"), QStringLiteral("0000"), QStringLiteral("0000"),
                               QStringLiteral("000000"), QStringLiteral("000000")};
    EXPECT_EQ(QStringList(fieldBuffers), zeros);
}

TEST(SelectCertDialog, RowsAndSelection) {
    SelectCertDialog dialog(QStringLiteral("Select certificate:"));
    dialog.setItems({QStringLiteral("first"), QStringLiteral("second")});
    // The second call replaces the first list: three rows are expected, not five.
    dialog.setItems({QStringLiteral("Alpha Tester"), QStringLiteral("Beta Tester"), QStringLiteral("Gamma")});
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("choiceList"));
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), QStringLiteral("Beta Tester"));
    EXPECT_FALSE(list->model()->flags(list->model()->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("label"))->text(),
              QStringLiteral("Select certificate:"));

    // The first row is chosen from the start and is the current one; a row the user clears
    // leaves nothing selected.
    testenv::DialogAnswerer answers;
    // Runs while exec() below is blocking, so it must close the dialog itself.
    answers.then([](QWidget* shown) {
        auto* view = shown->findChild<QAbstractItemView*>(QStringLiteral("choiceList"));
        EXPECT_EQ(static_cast<SelectCertDialog*>(shown)->selectedRow(), 0);
        EXPECT_EQ(view->currentIndex().row(), 0);
        // Qt keeps the current index when the selection is cleared. The -1 below therefore shows
        // that selectedRow() goes by the selection and not by the current row.
        view->clearSelection();
        EXPECT_EQ(static_cast<SelectCertDialog*>(shown)->selectedRow(), -1);
        static_cast<QDialog*>(shown)->accept();
    });
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    // Accepting with nothing selected is possible, so a caller has to handle -1 even after
    // Accepted.
    EXPECT_EQ(dialog.selectedRow(), -1);

    // The same dialog is run a second time after its selection was cleared. Rows count from zero,
    // so 2 is "Gamma".
    answers.choose(2);
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedRow(), 2);
}

TEST(SelectCertDialog, DoubleClickAcceptsWithTheRow) {
    SelectCertDialog dialog(QStringLiteral("Select card reader:"));
    dialog.setItems({QStringLiteral("Reader A"), QStringLiteral("Reader B")});
    testenv::DialogAnswerer answers;
    // No separate acceptance is queued: the double click on the second row has to select it and
    // close the dialog.
    answers.doubleClick(1);
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.selectedRow(), 1);
}

TEST(SelectCertDialog, CancelRejects) {
    SelectCertDialog dialog(QStringLiteral("Select certificate:"));
    dialog.setItems({QStringLiteral("only")});
    testenv::DialogAnswerer answers;
    answers.cancel();
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    // A cancelled dialog is also Rejected, and timedOut() is what tells it from one that expired.
    EXPECT_FALSE(dialog.timedOut());
}

} // namespace
