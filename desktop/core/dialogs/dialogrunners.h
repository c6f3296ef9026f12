#pragma once

// The program's modal questions. Every window opens on top, on the screen under the mouse pointer,
// and runs a nested event loop. The time-out runners report a time-out as SCException TimedOut
// (1005) and a cancel, also one through a CancellationObject, as UserCancelled (1002).

#include "core/dialogs/timeoutnotifydialog.h"

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class CancellationObject;
class QWidget;

// Moves the widget, sized to its contents, to the centre of the screen under the mouse pointer
// (the primary screen when no screen holds the pointer).
void centerOnCursorScreen(QWidget* widget);

// Shows the wait dialog until the change source reports a card change, the user presses
// "Read card" (when shown) or Cancel, or the time-out runs out. The change source is the
// card-status notification service: it offers startFastPolling() and the signal changeDetected().
template <class ChangeSource>
void runWaitDialog(const QString& text, unsigned seconds, ChangeSource* observer, bool showReadCardButton,
                   bool showCountdown);

// Asks for a PIN or password in a password field. Returns the text entered, which may be empty;
// the caller owns that copy and wipes it after use. `info` is an optional title and text shown
// above the field.
QString askPin(const QString& prompt, unsigned seconds, bool digitsOnly, const QString& errorText,
               const std::optional<std::pair<QString, QString>>& info = std::nullopt,
               CancellationObject* canceller = nullptr);

// Lets the user choose one of the texts; returns its row, counted from 0. Accepting without a
// row asks whether to try again.
int runSelectDialog(const QString& labelText, const QStringList& choices, unsigned seconds,
                    CancellationObject* canceller = nullptr);

// A warning with Retry and Cancel; true only when the user chose Retry.
bool askRetry(const QString& text, CancellationObject* canceller = nullptr);

// A message with one OK button.
void showMessageBox(const QString& text, QMessageBox::Icon icon);

// An information with OK and Cancel; true only when the user chose OK.
bool askConfirmation(const QString& text);

namespace dialogrunners_detail {
// The wait dialog, with the change source wired in by `connectSource` before it runs.
void runWaitDialog(const QString& text, unsigned seconds, bool showReadCardButton, bool showCountdown,
                   const std::function<void(TimeoutNotifyDialog&)>& connectSource);
} // namespace dialogrunners_detail

template <class ChangeSource>
void runWaitDialog(const QString& text, unsigned seconds, ChangeSource* observer, bool showReadCardButton,
                   bool showCountdown) {
    dialogrunners_detail::runWaitDialog(
        text, seconds, showReadCardButton, showCountdown, [observer](TimeoutNotifyDialog& dialog) {
            if (observer == nullptr) {
                return;
            }
            observer->startFastPolling();
            QObject::connect(observer, &ChangeSource::changeDetected, &dialog, &QDialog::accept);
        });
}
