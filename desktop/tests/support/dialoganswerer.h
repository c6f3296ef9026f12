#pragma once
// Answers the modal dialogs that the code under test opens, in the order they are shown: type
// a PIN, fill the PIN-change fields, choose a row, accept, cancel, press a message-box button,
// or let the time-out run out. It exists only in the test programs; the program itself has no
// way to answer its dialogs automatically.
//
//     testenv::DialogAnswerer answers;
//     answers.typePin("1234").pressMessageButton(QMessageBox::Retry).typePin("4321");
//     const QString pin = askPin(...);   // the first dialog gets "1234" and OK
//
// A dialog shown while no answer is queued fails the test and is closed as a cancel, so that a
// test never hangs on a question it did not expect. Test programs that use it ask for a
// QApplication (testenv::requireWidgets, see testenvironment.h).

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>

class QTimer;

namespace testenv {

class DialogAnswerer : public QObject {
    Q_OBJECT

public:
    using Action = std::function<void(QWidget* dialog)>;

    // What a dialog showed, recorded when it was answered.
    struct Seen {
        QString className; // "TimeoutInputDialog", "QMessageBox", ...
        QString title;     // window title
        QStringList texts; // the texts of its visible labels (message-box text included), in order
    };

    DialogAnswerer();
    ~DialogAnswerer() override;

    // Types the text into the PIN field key by key (a validator applies as for a user) and
    // presses OK.
    DialogAnswerer& typePin(const QString& pin);
    // Fills the visible fields of a PIN-change dialog in order (old, new, verify, new 2,
    // verify 2) and presses OK.
    DialogAnswerer& fillPins(const QStringList& pins);
    // Selects the row of a choice dialog and presses OK; -1 presses OK with no row selected.
    DialogAnswerer& choose(int row);
    // Double-clicks the row of a choice dialog.
    DialogAnswerer& doubleClick(int row);
    // Presses OK ("Read card" in a wait dialog, the accepting button of a message box).
    DialogAnswerer& accept();
    // Presses Cancel (the rejecting button of a message box).
    DialogAnswerer& cancel();
    // Presses the given button of a message box.
    DialogAnswerer& pressMessageButton(QMessageBox::StandardButton button);
    // Lets the dialog's time-out run out now. Fails the test when the dialog has no time-out.
    DialogAnswerer& expire();
    // Leaves the dialog alone (something else closes it: its time-out, a canceller, a change).
    DialogAnswerer& leave();
    // Anything else, done with the shown dialog.
    DialogAnswerer& then(Action action);

    // The dialogs answered so far.
    const QList<Seen>& seen() const { return seen_; }
    // True when every queued answer was used.
    bool done() const { return actions_.empty(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answerShown();

    std::deque<Action> actions_;
    QList<QPointer<QWidget>> shown_;
    QList<Seen> seen_;
    QTimer* poll_;
};

} // namespace testenv
