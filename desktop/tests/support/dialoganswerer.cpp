/*
 * Answers the dialogs that code under test opens, so that a modal dialog does not block the test.
 * An event filter on the application notes each dialog window when it is shown, and a 10 ms timer
 * then records its class, title and visible texts and runs the next queued action on it. The
 * actions are queued beforehand, in the order in which the dialogs will appear. A dialog without a
 * queued action fails the test and is rejected.
 */
#include "support/dialoganswerer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace testenv {

namespace {

// A hidden button counts as missing, so the callers go on to their next candidate.
QAbstractButton* namedButton(QWidget* dialog, const char* name) {
    auto* button = dialog->findChild<QAbstractButton*>(QLatin1String(name));
    return button != nullptr && button->isVisible() ? button : nullptr;
}

// Matches the role, not the button: OK has AcceptRole, but Yes has YesRole and No has NoRole. A
// Yes/No box therefore needs pressMessageButton().
QAbstractButton* messageButtonByRole(QWidget* dialog, QMessageBox::ButtonRole role) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (box == nullptr) {
        return nullptr;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == role) {
            return button;
        }
    }
    return nullptr;
}

void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

void pressAccepting(QWidget* dialog) {
    if (auto* button = messageButtonByRole(dialog, QMessageBox::AcceptRole)) {
        click(button);
    } else if (auto* ok = namedButton(dialog, "okButton")) {
        click(ok);
    } else if (auto* read = namedButton(dialog, "readCardButton")) {
        click(read);
    } else {
        ADD_FAILURE() << "no accepting button in " << dialog->metaObject()->className();
        // After the failure is reported the dialog is still closed, else its event loop would keep
        // the test hanging.
        if (auto* plain = qobject_cast<QDialog*>(dialog)) {
            plain->accept();
        }
    }
}

void pressRejecting(QWidget* dialog) {
    if (auto* button = messageButtonByRole(dialog, QMessageBox::RejectRole)) {
        click(button);
    } else if (auto* cancel = namedButton(dialog, "cancelButton")) {
        // Unlike accepting, rejecting without a button is no failure: reject() is also what the
        // Escape key does.
        click(cancel);
    } else if (auto* plain = qobject_cast<QDialog*>(dialog)) {
        plain->reject();
    }
}

QListView* choiceList(QWidget* dialog) {
    auto* list = dialog->findChild<QListView*>(QStringLiteral("choiceList"));
    if (list == nullptr) {
        ADD_FAILURE() << "no choice list in " << dialog->metaObject()->className();
    }
    return list;
}

} // namespace

DialogAnswerer::DialogAnswerer() : poll_(new QTimer(this)) {
    // On the application object the filter sees the events of dialogs that do not exist yet. One
    // already visible at this point sends no new Show event and is left alone.
    qApp->installEventFilter(this);
    // Answers are given from the event loop of the dialog itself, once it runs.
    poll_->setInterval(10);
    connect(poll_, &QTimer::timeout, this, &DialogAnswerer::answerShown);
    poll_->start();
}

DialogAnswerer::~DialogAnswerer() {
    qApp->removeEventFilter(this);
}

DialogAnswerer& DialogAnswerer::typePin(const QString& pin) {
    return then([pin](QWidget* dialog) {
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("input"));
        if (input == nullptr) {
            ADD_FAILURE() << "no PIN field in " << dialog->metaObject()->className();
            // Rejected so that the dialog's loop ends and the test can go on to report the
            // failure.
            pressRejecting(dialog);
            return;
        }
        // Typed key by key, so the field's validator and its signals work as they do for a user.
        QTest::keyClicks(input, pin);
        pressAccepting(dialog);
    });
}

DialogAnswerer& DialogAnswerer::fillPins(const QStringList& pins) {
    return then([pins](QWidget* dialog) {
        // The PINs are handed out in this order to the visible fields only. With oldPinEdit
        // hidden, two PINs go to newPinEdit and verifyPinEdit, and next ends at 2.
        static const char* const names[] = {"oldPinEdit", "newPinEdit", "verifyPinEdit", "newPin2Edit",
                                            "verifyPin2Edit"};
        qsizetype next = 0;
        for (const char* name : names) {
            auto* edit = dialog->findChild<QLineEdit*>(QLatin1String(name));
            if (edit == nullptr || !edit->isVisible() || next >= pins.size()) {
                continue;
            }
            QTest::keyClicks(edit, pins.at(next++));
        }
        // Fails when PINs are left over. Fewer PINs than fields is allowed: the remaining fields
        // stay empty.
        EXPECT_EQ(next, pins.size()) << "more PINs than visible fields";
        pressAccepting(dialog);
    });
}

DialogAnswerer& DialogAnswerer::choose(int row) {
    return then([row](QWidget* dialog) {
        // A row of 0 or more is clicked; a negative one, such as -1, clears the selection, to test
        // accepting with nothing chosen.
        if (auto* list = choiceList(dialog); list != nullptr && row >= 0) {
            const QModelIndex index = list->model()->index(row, 0);
            EXPECT_TRUE(index.isValid()) << "no row " << row;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
        } else if (list != nullptr) {
            // A Ctrl click on the chosen row: nothing is selected any more.
            const QModelIndex current = list->currentIndex();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              list->visualRect(current).center());
            EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
        }
        pressAccepting(dialog);
    });
}

// No button is pressed afterwards: closing is left to the dialog's own reaction to the double
// click.
DialogAnswerer& DialogAnswerer::doubleClick(int row) {
    return then([row](QWidget* dialog) {
        auto* list = choiceList(dialog);
        if (list == nullptr) {
            pressRejecting(dialog);
            return;
        }
        const QPoint centre = list->visualRect(list->model()->index(row, 0)).center();
        // A user's double click: the first click selects the row, the second one is the double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    });
}

DialogAnswerer& DialogAnswerer::accept() {
    return then(pressAccepting);
}

DialogAnswerer& DialogAnswerer::cancel() {
    return then(pressRejecting);
}

DialogAnswerer& DialogAnswerer::pressMessageButton(QMessageBox::StandardButton which) {
    return then([which](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QAbstractButton* button = box != nullptr ? box->button(which) : nullptr;
        if (button == nullptr) {
            ADD_FAILURE() << "no such message-box button in " << dialog->metaObject()->className();
            pressRejecting(dialog);
            return;
        }
        click(button);
    });
}

DialogAnswerer& DialogAnswerer::expire() {
    // A dialog whose timer is missing or stopped fails here, so the test also proves that the
    // time-out was running.
    return then([](QWidget* dialog) {
        auto* timer = dialog->findChild<QTimer*>(QStringLiteral("timeoutTimer"));
        if (timer == nullptr || !timer->isActive()) {
            ADD_FAILURE() << "the dialog has no running time-out";
            pressRejecting(dialog);
            return;
        }
        // What the timer does when it runs out, done now from the dialog's event loop.
        timer->stop();
        // Queued, so the slot runs after this action has returned. The timer is stopped first so
        // that it cannot fire as well.
        QMetaObject::invokeMethod(dialog, "OnTimeout", Qt::QueuedConnection);
    });
}

DialogAnswerer& DialogAnswerer::leave() {
    // Uses up one action and records the dialog, but leaves it open: the test has to see to its
    // closing.
    return then([](QWidget*) {});
}

// Returns the object so that calls can be chained: typePin(pin).accept() types into the first
// dialog and accepts the second.
DialogAnswerer& DialogAnswerer::then(Action action) {
    actions_.push_back(std::move(action));
    return *this;
}

bool DialogAnswerer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Only noted here: at the Show event the dialog's own loop may not run yet, so closing it
        // now would be too early.
        if (widget->isWindow() && qobject_cast<QDialog*>(widget) != nullptr) {
            shown_.append(widget);
        }
    }
    // The event is passed on, so the dialog is shown as usual.
    return QObject::eventFilter(watched, event);
}

void DialogAnswerer::answerShown() {
    while (!shown_.isEmpty()) {
        QPointer<QWidget> dialog = shown_.takeFirst();
        // Closed or destroyed between the Show event and this poll: skipped without using up an
        // action.
        if (dialog.isNull() || !dialog->isVisible()) {
            continue;
        }
        Seen record{QString::fromLatin1(dialog->metaObject()->className()), dialog->windowTitle(), {}};
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty()) {
                record.texts.append(label->text());
            }
        }
        // Recorded before the action runs, since the action may close the dialog or change its
        // texts.
        seen_.append(record);
        if (actions_.empty()) {
            ADD_FAILURE() << "unexpected dialog " << record.className.toStdString() << ": "
                          << record.texts.join(QLatin1String(" | ")).toStdString();
            pressRejecting(dialog);
            continue;
        }
        // Taken off the queue before the call, so the same action cannot go to a second dialog
        // while it is still running.
        Action action = std::move(actions_.front());
        actions_.pop_front();
        action(dialog);
        // One dialog per poll: the answer may open the next one.
        return;
    }
}

} // namespace testenv
