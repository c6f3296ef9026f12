/*
 * Drives the modal dialogs for PIN entry, choice, waiting and messages as a user would, and checks
 * what their calling functions return or throw. These functions come back only when their dialog
 * has closed, so a test first queues its answers in a DialogAnswerer and then makes the call; the
 * queued function acts on the dialog while the call is still waiting. errorOf() turns a thrown
 * SCException into a value, which lets cancel, time-out and normal return be compared alike. The
 * answers are used in the order in which they were queued.
 */
#include "core/cancellationobject.h"
#include "core/dialogs/dialogrunners.h"
#include "core/scexception.h"
#include "support/dialoganswerer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <optional>

namespace {

// Stands in for the card-status notification service of the wait dialog.
class FakeChangeSource : public QObject {
    Q_OBJECT

public:
    // Only counts the requests, so a test can tell that the wait dialog asked for faster polling.
    void startFastPolling() { ++fastPollingRequests; }
    int fastPollingRequests = 0;

signals:
    // Emitted by the tests in place of a card event. As the class is declared in a .cpp file, the
    // moc output has to be included at the end of the file, or this signal would have no
    // definition.
    void changeDetected();
};

// Runs `call` and returns the code of the SCException it throws (or nullopt when it returns).
template <class Call>
std::optional<SCException::InternalErrorCode> errorOf(Call call) {
    // Other exception types pass through and fail the test. The detail and both status bytes are
    // checked too, as an outcome decided by the user or the clock carries no card error.
    try {
        call();
    } catch (const SCException& error) {
        EXPECT_TRUE(error.detail().isEmpty());
        EXPECT_EQ(error.sw1(), 0);
        EXPECT_EQ(error.sw2(), 0);
        return error.code();
    }
    return std::nullopt;
}

// Lets the dialog's time-out run out now, as the answerer's expire() does.
void expireNow(QWidget* dialog) {
    // Stopping the timer first keeps a real time-out from arriving as well. The queued call runs
    // OnTimeout from the event loop, after the answer function has returned, and finds the slot by
    // its name, so renaming the slot breaks this without a compile error.
    dialog->findChild<QTimer*>(QStringLiteral("timeoutTimer"))->stop();
    QMetaObject::invokeMethod(dialog, "OnTimeout", Qt::QueuedConnection);
}

// Checks what the dialogs have in common. The mask lets a window carry further flags, but the
// three wanted ones must be present, and the window must have an icon and no parent.
void expectOnTopAndTitled(QWidget* window) {
    const Qt::WindowFlags wanted = Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint;
    EXPECT_EQ(window->windowFlags() & wanted, wanted) << window->metaObject()->className();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora ID"));
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->parentWidget(), nullptr);
}

// Asks with fixed settings: 30 seconds, digits only and no error text. Tests that need other
// settings call askPin() themselves.
QString pinOf(const std::optional<std::pair<QString, QString>>& info = std::nullopt,
              CancellationObject* canceller = nullptr) {
    return askPin(QStringLiteral("Enter PIN1:"), 30, true, QString(), info, canceller);
}

TEST(AskPin, ReturnsWhatWasTyped) {
    testenv::DialogAnswerer answers;
    answers.then([](QWidget* shown) {
        expectOnTopAndTitled(shown);
        auto* input = shown->findChild<QLineEdit*>(QStringLiteral("input"));
        EXPECT_EQ(input->echoMode(), QLineEdit::Password);
        EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("promptLabel"))->text(),
                  QStringLiteral("Enter PIN1:"));
        EXPECT_TRUE(shown->findChild<QLabel*>(QStringLiteral("errorLabel"))->isHidden());
        EXPECT_TRUE(shown->findChild<QGroupBox*>(QStringLiteral("infoGroup"))->isHidden());
        // The field takes digits only here, so the x is dropped and "1234" comes back.
        QTest::keyClicks(input, QStringLiteral("12x34"));
        QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    });
    EXPECT_EQ(pinOf(), QStringLiteral("1234"));

    // An empty entry is returned as it is; checking its length is the caller's part.
    answers.typePin(QString());
    EXPECT_TRUE(pinOf().isEmpty());

    // Without digits only, any text.
    answers.typePin(QStringLiteral("Salasana 1"));
    EXPECT_EQ(askPin(QStringLiteral("Enter password:"), 30, false, QString()), QStringLiteral("Salasana 1"));
    EXPECT_TRUE(answers.done());
}

TEST(AskPin, ShowsErrorAndWrappedInformation) {
    testenv::DialogAnswerer answers;
    answers.then([](QWidget* shown) {
        // Centred at its full size, error and information included.
        const QRect area = QGuiApplication::primaryScreen()->geometry();
        // Each half is taken on its own: on a 1920 by 1080 screen at 0,0 a dialog of 400 by 300
        // belongs at 960 - 200 = 760 and 540 - 150 = 390.
        EXPECT_EQ(shown->pos(), QPoint(area.left() + area.width() / 2 - shown->width() / 2,
                                       area.top() + area.height() / 2 - shown->height() / 2));
        auto* error = shown->findChild<QLabel*>(QStringLiteral("errorLabel"));
        EXPECT_FALSE(error->isHidden());
        EXPECT_EQ(error->text(), QStringLiteral("Wrong PIN code!"));
        auto* group = shown->findChild<QGroupBox*>(QStringLiteral("infoGroup"));
        EXPECT_FALSE(group->isHidden());
        EXPECT_EQ(group->title(), QStringLiteral("Signing request"));
        // The 200 letters sent below have no blank to break at. Counting newlines in the label's
        // text shows that the breaks were put into the text itself, not just drawn by the label.
        EXPECT_EQ(
            shown->findChild<QLabel*>(QStringLiteral("infoLabel"))->text().split(QLatin1Char('\n')).size(),
            3);
        static_cast<QDialog*>(shown)->accept();
    });
    askPin(QStringLiteral("PIN2:"), 30, false, QStringLiteral("Wrong PIN code!"),
           std::make_pair(QStringLiteral("Signing request"), QString(200, QLatin1Char('s'))));
}

TEST(AskPin, CancelTimeOutAndCanceller) {
    testenv::DialogAnswerer answers;
    answers.cancel();
    // No PIN is returned on a cancel: the caller learns of it by the exception alone.
    EXPECT_EQ(errorOf([] { pinOf(); }), SCException::UserCancelled);

    // Closed by its time-out: 1005, even though something had been typed.
    answers.then([](QWidget* shown) {
        QTest::keyClicks(shown->findChild<QLineEdit*>(QStringLiteral("input")), QStringLiteral("12"));
        expireNow(shown);
    });
    EXPECT_EQ(errorOf([] { pinOf(); }), SCException::TimedOut);

    // The real one-second time-out, left to run out.
    answers.leave();
    // expireNow() goes round the timer, so this case is the one that proves the timer fires by
    // itself.
    EXPECT_EQ(errorOf([] { askPin(QStringLiteral("Enter PIN1:"), 1, true, QString()); }),
              SCException::TimedOut);

    // The canceller closes the open dialog as a cancel, not as a time-out.
    CancellationObject canceller;
    // The signal is sent while the dialog is open, from inside its event loop.
    answers.then([&canceller](QWidget*) { emit canceller.cancel(); });
    EXPECT_EQ(errorOf([&] { pinOf(std::nullopt, &canceller); }), SCException::UserCancelled);
    EXPECT_TRUE(answers.done());
}

TEST(AskPin, FieldIsWipedWhateverTheOutcome) {
    enum class Ending { Ok, Cancel, TimeOut, Canceller };
    // Goes through the four ways in which the dialog can end, with a fresh canceller and answerer
    // for each. The canceller is passed every time but fires only in the last round.
    for (Ending ending : {Ending::Ok, Ending::Cancel, Ending::TimeOut, Ending::Canceller}) {
        CancellationObject canceller;
        QString fieldBuffer;
        testenv::DialogAnswerer answers;
        answers.then([&](QWidget* shown) {
            auto* input = shown->findChild<QLineEdit*>(QStringLiteral("input"));
            QTest::keyClicks(input, QStringLiteral("4321"));
            // A QString shares its data until one side changes it through the normal calls, which
            // would first make a private copy. This second reference can therefore turn into zeros
            // only if the characters are overwritten in place. Clearing the field would leave
            // "4321" readable here.
            fieldBuffer = input->text(); // shares the field's own buffer
            switch (ending) {
            case Ending::Ok:
                QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
                break;
            case Ending::Cancel:
                QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("cancelButton")),
                                  Qt::LeftButton);
                break;
            case Ending::TimeOut:
                expireNow(shown);
                break;
            case Ending::Canceller:
                emit canceller.cancel();
                break;
            }
        });
        QString pin;
        const auto code = errorOf([&] { pin = pinOf(std::nullopt, &canceller); });
        EXPECT_EQ(code.has_value(), ending != Ending::Ok);
        if (ending == Ending::Ok) {
            // The field's buffer is zeros by now, so the returned PIN must have characters of its
            // own and not share the field's.
            EXPECT_EQ(pin, QStringLiteral("4321"));
        }
        // Four typed digits become four zeros: the wipe replaces the characters and keeps the
        // length.
        EXPECT_EQ(fieldBuffer, QStringLiteral("0000")) << static_cast<int>(ending);
    }
}

TEST(RunSelectDialog, ChoiceRetryAndFailures) {
    const QStringList items = {QStringLiteral("Alpha Tester"), QStringLiteral("Beta Tester")};
    testenv::DialogAnswerer answers;
    answers.then([](QWidget* shown) {
        expectOnTopAndTitled(shown);
        EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("label"))->text(),
                  QStringLiteral("Select certificate:"));
        auto* list = shown->findChild<QAbstractItemView*>(QStringLiteral("choiceList"));
        EXPECT_EQ(list->model()->rowCount(), 2);
        // Item views take mouse events on their viewport, and visualRect() is in viewport
        // coordinates. The click hits row 1, the second entry, and the function returns that
        // zero-based row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(1, 0)).center());
        QTest::mouseClick(shown->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    });
    EXPECT_EQ(runSelectDialog(QStringLiteral("Select certificate:"), items, 30), 1);

    // OK without a row: asked to retry, the list comes again.
    answers.choose(-1).pressMessageButton(QMessageBox::Retry).choose(0);
    EXPECT_EQ(runSelectDialog(QStringLiteral("Select certificate:"), items, 30), 0);
    // The windows seen so far are the first list, the second list, the question and the list
    // again, so the question is at index 2 and the returned list at index 3.
    ASSERT_EQ(answers.seen().size(), 4);
    EXPECT_EQ(answers.seen().at(2).className, QStringLiteral("QMessageBox"));
    EXPECT_TRUE(answers.seen().at(2).texts.contains(QStringLiteral("Please select one option!")));
    EXPECT_EQ(answers.seen().at(3).className, QStringLiteral("SelectCertDialog"));

    // ... and Cancel in that question is a cancel of the choice.
    answers.choose(-1).pressMessageButton(QMessageBox::Cancel);
    EXPECT_EQ(errorOf([&] { runSelectDialog(QStringLiteral("Select certificate:"), items, 30); }),
              SCException::UserCancelled);

    answers.expire();
    EXPECT_EQ(errorOf([&] { runSelectDialog(QStringLiteral("Select card reader:"), items, 30); }),
              SCException::TimedOut);
    answers.cancel();
    EXPECT_EQ(errorOf([&] { runSelectDialog(QStringLiteral("Select card reader:"), items, 30); }),
              SCException::UserCancelled);

    CancellationObject canceller;
    answers.then([&canceller](QWidget*) { emit canceller.cancel(); });
    // The canceller ends the choice with the same code as the Cancel button, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(errorOf([&] { runSelectDialog(QStringLiteral("Select card reader:"), items, 30, &canceller); }),
              SCException::UserCancelled);
    EXPECT_TRUE(answers.done());
}

// As a user meets the certificate choice: the first entry is chosen already, so Enter confirms
// it, and every entry is shown whole at the size the dialog opens with.
TEST(RunSelectDialog, EnterConfirmsTheFirstRowAndNoEntryIsCut) {
    const QStringList items = {
        QStringLiteral("Testinen Tessa0 999190002V (RSA authentication and encryption certificate)"),
        QStringLiteral("Testinen Tessa0 999190002V (EC signing certificate)")};
    testenv::DialogAnswerer answers;
    answers.then([&items](QWidget* shown) {
        auto* list = shown->findChild<QAbstractItemView*>(QStringLiteral("choiceList"));
        ASSERT_NE(list, nullptr);
        for (int row = 0; row < items.size(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            // If an entry's wanted width were larger than the viewport, its end would be cut off.
            // The long texts differ only in their last part, so a cut would hide what tells them
            // apart.
            EXPECT_LE(list->sizeHintForIndex(index).width(), list->viewport()->width()) << row;
        }
        // The test has chosen no row, so the result 0 shows that the first one was already current
        // when Return arrived.
        QTest::keyClick(list, Qt::Key_Return);
    });
    EXPECT_EQ(runSelectDialog(QStringLiteral("Select certificate:"), items, 30), 0);
    // One window means that the question about a missing choice did not come up.
    EXPECT_EQ(answers.seen().size(), 1);
}

TEST(RunSelectDialog, RetryRunsTheSameDialogWithItsTimeOut) {
    testenv::DialogAnswerer answers;
    answers.choose(-1).pressMessageButton(QMessageBox::Retry);
    answers.then([](QWidget* shown) {
        auto* timer = shown->findChild<QTimer*>(QStringLiteral("timeoutTimer"));
        // After the question the timer has to be running again, or the list could stay open for
        // ever. interval() gives the full 30 seconds in milliseconds, not the time left.
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 30000);
        // The flag has to be false on the second run, or the reject below could be reported as a
        // time-out and not as a cancel.
        EXPECT_FALSE(static_cast<TimeoutDialog*>(shown)->timedOut());
        static_cast<QDialog*>(shown)->reject();
    });
    EXPECT_EQ(
        errorOf([] { runSelectDialog(QStringLiteral("Select certificate:"), {QStringLiteral("x")}, 30); }),
        SCException::UserCancelled);
}

// The last two arguments pick the controls: true, false shows the read-card button without a
// progress bar, and false, true does the reverse. A change and the read-card button both end the
// wait normally, which errorOf() reports as nullopt.
TEST(RunWaitDialog, ClosesOnChangeReadCardCancelAndTimeOut) {
    FakeChangeSource source;
    const QString text = QStringLiteral("Please insert NFC card to reader");
    testenv::DialogAnswerer answers;
    answers.then([&](QWidget* shown) {
        expectOnTopAndTitled(shown);
        // The request must have been made by the time the dialog is shown. The source is shared by
        // the later calls, so its count is compared just in this first one.
        EXPECT_EQ(source.fastPollingRequests, 1);
        EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("textLabel"))->text(), text);
        EXPECT_FALSE(shown->findChild<QPushButton*>(QStringLiteral("readCardButton"))->isHidden());
        EXPECT_TRUE(shown->findChild<QProgressBar*>(QStringLiteral("progressBar"))->isHidden());
        emit source.changeDetected();
    });
    EXPECT_EQ(errorOf([&] { runWaitDialog(text, 30, &source, true, false); }), std::nullopt);

    answers.accept();
    EXPECT_EQ(errorOf([&] { runWaitDialog(text, 30, &source, true, false); }), std::nullopt);

    answers.cancel();
    EXPECT_EQ(errorOf([&] { runWaitDialog(text, 30, &source, true, false); }), SCException::UserCancelled);

    answers.then([](QWidget* shown) {
        EXPECT_TRUE(shown->findChild<QPushButton*>(QStringLiteral("readCardButton"))->isHidden());
        auto* bar = shown->findChild<QProgressBar*>(QStringLiteral("progressBar"));
        EXPECT_FALSE(bar->isHidden());
        // The bar is scaled in seconds and starts full: the call below passes 20, so both maximum
        // and value are 20.
        EXPECT_EQ(bar->maximum(), 20);
        EXPECT_EQ(bar->value(), 20);
        expireNow(shown);
    });
    EXPECT_EQ(errorOf([&] { runWaitDialog(text, 20, &source, false, true); }), SCException::TimedOut);
    EXPECT_TRUE(answers.done());
}

TEST(RunWaitDialog, WithoutTimeOutWaitsForAChange) {
    FakeChangeSource source;
    testenv::DialogAnswerer answers;
    answers.then([&](QWidget* shown) {
        // A time-out of 0 means no timer object at all, not one that runs out at once.
        EXPECT_EQ(shown->findChild<QTimer*>(QStringLiteral("timeoutTimer")), nullptr);
        emit source.changeDetected();
    });
    EXPECT_EQ(errorOf([&] { runWaitDialog(QStringLiteral("Insert card"), 0, &source, false, false); }),
              std::nullopt);
}

TEST(MessageBoxes, RetryConfirmationAndMessage) {
    testenv::DialogAnswerer answers;
    answers.then([](QWidget* shown) {
        expectOnTopAndTitled(shown);
        auto* box = static_cast<QMessageBox*>(shown);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->text(), QStringLiteral("Wrong PIN code!"));
        // The button texts are compared as well, since Qt could otherwise supply its own wording
        // for the standard buttons.
        EXPECT_EQ(box->button(QMessageBox::Retry)->text(), QStringLiteral("Retry"));
        EXPECT_EQ(box->button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));
        box->button(QMessageBox::Retry)->click();
    });
    EXPECT_TRUE(askRetry(QStringLiteral("Wrong PIN code!")));
    answers.pressMessageButton(QMessageBox::Cancel);
    EXPECT_FALSE(askRetry(QStringLiteral("Wrong PIN code!")));

    // A retry question closed by the canceller is a No.
    CancellationObject canceller;
    answers.then([&canceller](QWidget*) { emit canceller.cancel(); });
    EXPECT_FALSE(askRetry(QStringLiteral("Wrong PIN code length!"), &canceller));

    answers.then([](QWidget* shown) {
        expectOnTopAndTitled(shown);
        auto* box = static_cast<QMessageBox*>(shown);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        // A plain message offers nothing to decide, so OK is its single button.
        EXPECT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
        box->button(QMessageBox::Ok)->click();
    });
    showMessageBox(QStringLiteral("PIN changed"), QMessageBox::Information);

    answers.pressMessageButton(QMessageBox::Ok);
    EXPECT_TRUE(askConfirmation(QStringLiteral("Found 1 unactivated card. Proceed to activate?")));
    answers.pressMessageButton(QMessageBox::Cancel);
    EXPECT_FALSE(askConfirmation(QStringLiteral("Found 2 unactivated cards. Proceed to activate?")));
    // Three retry questions, one message and two confirmations make six windows, which puts the
    // last confirmation at index 5.
    ASSERT_EQ(answers.seen().size(), 6);
    EXPECT_TRUE(answers.seen().at(5).texts.contains(
        QStringLiteral("Found 2 unactivated cards. Proceed to activate?")));
}

TEST(CenterOnCursorScreen, CentresOnTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QLabel widget(QStringLiteral("A text of some width"));
    // Odd sizes show how the halves are rounded. On an 800 pixel wide screen at 0, a width of 201
    // gives 400 - 100 = 300, while halving the difference, 599 / 2, would give 299.
    widget.setMinimumSize(201, 101);
    centerOnCursorScreen(&widget);
    const QRect area = screen->geometry();
    // The widget was not shown, so the function itself has to give it its final size before it can
    // work out the position: the size hint, raised to the minimum where that is larger.
    EXPECT_EQ(widget.size(), widget.sizeHint().expandedTo(widget.minimumSize()));
    EXPECT_EQ(widget.pos(), QPoint(area.left() + area.width() / 2 - widget.width() / 2,
                                   area.top() + area.height() / 2 - widget.height() / 2));
}

} // namespace

#include "dialogrunners_test.moc"
