/*
 * Puts the card operations' questions to the user as modal dialogs. The simple questions go
 * straight to the free functions of the dialog runners, while waiting for a card and changing a
 * PIN add steps of their own. A PIN change reports its outcome through the entries it fills and
 * gives up by throwing SCException.
 */
#include "core/dialogs/dialogcardinteraction.h"

#include "core/dialogs/changepindialog.h"
#include "core/dialogs/dialogrunners.h"
#include "core/scexception.h"
#include "core/secrets.h"

#include <QMetaObject>

QString DialogCardInteraction::askPin(const QString& prompt, unsigned seconds, bool digitsOnly,
                                      const QString& errorText,
                                      const std::optional<std::pair<QString, QString>>& info,
                                      CancellationObject* canceller) {
    // The leading :: selects the free function. Without it the name would find this method, which
    // would call itself without end; askRetry and askConfirmation need it for the same reason.
    return ::askPin(prompt, seconds, digitsOnly, errorText, info, canceller);
}

int DialogCardInteraction::selectRow(const QString& label, const QStringList& choices, unsigned seconds) {
    return runSelectDialog(label, choices, seconds);
}

bool DialogCardInteraction::askRetry(const QString& text, CancellationObject* canceller) {
    return ::askRetry(text, canceller);
}

void DialogCardInteraction::showMessage(const QString& text, QMessageBox::Icon icon) {
    showMessageBox(text, icon);
}

bool DialogCardInteraction::askConfirmation(const QString& text) {
    return ::askConfirmation(text);
}

void DialogCardInteraction::waitForCard(const QString& text, unsigned seconds, QObject* changeSource) {
    dialogrunners_detail::runWaitDialog(
        text, seconds, true, false, [changeSource](TimeoutNotifyDialog& dialog) {
            // Without a source no card change can close the dialog from here.
            if (changeSource == nullptr) {
                return;
            }
            // The source is known only as a QObject, so its method and signal are found by name at
            // run time; renaming either there breaks this without a compile error. As the dialog
            // is the receiver, the connection ends with it.
            QMetaObject::invokeMethod(changeSource, "startFastPolling");
            QObject::connect(changeSource, SIGNAL(changeDetected()), &dialog, SLOT(accept()));
        });
}

// One dialog serves all attempts. Each round runs it, copies the fields into entries and asks
// firstFailedCheck; an empty answer ends the loop. If the new PIN and its repetition differ, for
// instance, confirmed is false, the check can return a message, and a retry opens the same dialog
// again. After an exception entries may hold the values of a refused attempt.
void DialogCardInteraction::askPinChange(
    const PinChangeForm& form, bool canTimeOut,
    const std::function<QString(const PinChangeEntries&)>& firstFailedCheck, PinChangeEntries& entries) {
    ChangePinDialog dialog;
    dialog.setTitle(form.title);
    dialog.setWindowTitle(form.title);
    dialog.setTimeout(form.timeoutSeconds);
    // An empty label means the dialog's own translated text. Passing it on would fix the label as
    // blank, so the setter is skipped.
    if (!form.oldPinLabel.isEmpty()) {
        dialog.setOldPinLabel(form.oldPinLabel);
    }
    if (!form.newPinLabel.isEmpty()) {
        dialog.setNewPinLabel(form.newPinLabel);
    }
    if (!form.verifyPinLabel.isEmpty()) {
        dialog.setVerifyPinLabel(form.verifyPinLabel);
    }
    if (!form.newPin2Label.isEmpty()) {
        dialog.setNewPin2Label(form.newPin2Label);
    }
    if (!form.verifyPin2Label.isEmpty()) {
        dialog.setVerifyPin2Label(form.verifyPin2Label);
    }
    dialog.setPin2RowsVisible(form.pin2RowsVisible);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) {
            // A timeout is reported as such only if the caller allows it; otherwise it looks the
            // same as a cancellation.
            throw SCException(canTimeOut && dialog.timedOut() ? SCException::TimedOut
                                                              : SCException::UserCancelled,
                              QString());
        }
        QString oldPin = dialog.oldPin();
        QString newPin = dialog.newPin();
        QString newPin2 = dialog.newPin2();
        entries.first = SecretString::take(oldPin);
        entries.newPin = SecretString::take(newPin);
        entries.newPin2 = SecretString::take(newPin2);
        // The comparison takes place inside the dialog, so the repeated PINs are never copied out
        // of their fields.
        entries.confirmed = dialog.newPinConfirmed();
        entries.confirmed2 = dialog.newPin2Confirmed();
        const QString failed = firstFailedCheck(entries);
        if (failed.isEmpty()) {
            return;
        }
        if (!::askRetry(failed)) {
            throw SCException(SCException::UserCancelled, QString());
        }
    }
}

// Created on the first call, which C++ makes thread-safe, and kept until the program ends, so the
// reference can be stored.
DialogCardInteraction& DialogCardInteraction::instance() {
    static DialogCardInteraction interaction;
    return interaction;
}
