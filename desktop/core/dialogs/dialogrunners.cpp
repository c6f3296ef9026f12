#include "core/dialogs/dialogrunners.h"

#include "core/cancellationobject.h"
#include "core/dialogs/selectcertdialog.h"
#include "core/dialogs/timeoutinputdialog.h"
#include "core/scexception.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QWidget>

namespace {

// Shown on top with a title and a close button only: the program lives in the tray and is
// usually called from a browser, so its questions must not open behind other windows.
void present(QWidget* window) {
    window->setWindowFlags(Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    centerOnCursorScreen(window);
    window->showNormal();
    window->activateWindow();
}

void prepareMessageBox(QMessageBox& box) {
    box.setWindowIcon(QIcon(QStringLiteral(":/icons/logo.png")));
    box.setWindowTitle(QObject::tr("Velmora ID"));
}

void connectCanceller(CancellationObject* canceller, QDialog* dialog) {
    if (canceller != nullptr) {
        QObject::connect(canceller, &CancellationObject::cancel, dialog, &QDialog::reject);
    }
}

[[noreturn]] void throwClosed(const TimeoutDialog& dialog) {
    throw SCException(dialog.timedOut() ? SCException::TimedOut : SCException::UserCancelled, QString());
}

} // namespace

void centerOnCursorScreen(QWidget* widget) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    widget->adjustSize();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->geometry();
    widget->move(area.left() + area.width() / 2 - widget->width() / 2,
                 area.top() + area.height() / 2 - widget->height() / 2);
}

namespace dialogrunners_detail {

void runWaitDialog(const QString& text, unsigned seconds, bool showReadCardButton, bool showCountdown,
                   const std::function<void(TimeoutNotifyDialog&)>& connectSource) {
    TimeoutNotifyDialog dialog;
    dialog.setText(text);
    dialog.setTimeout(seconds);
    if (!showReadCardButton) {
        dialog.hideReadCardButton();
    }
    if (showCountdown) {
        dialog.startCountdown(seconds);
    }
    // Placed once its content is complete, so that it is centred at the size it is shown at.
    present(&dialog);
    connectSource(dialog);
    if (dialog.exec() != QDialog::Accepted) {
        throwClosed(dialog);
    }
}

} // namespace dialogrunners_detail

QString askPin(const QString& prompt, unsigned seconds, bool digitsOnly, const QString& errorText,
               const std::optional<std::pair<QString, QString>>& info, CancellationObject* canceller) {
    TimeoutInputDialog dialog;
    dialog.setPromptText(prompt);
    dialog.setEchoMode(QLineEdit::Password);
    dialog.setTimeout(seconds);
    dialog.setDigitsOnly(digitsOnly);
    if (info) {
        dialog.setInfoText(info->first, info->second);
    }
    if (!errorText.isEmpty()) {
        dialog.setErrorText(errorText);
    }
    // Placed once the error and information texts are in, so that it is centred at its full size.
    present(&dialog);
    connectCanceller(canceller, &dialog);
    if (dialog.exec() != QDialog::Accepted) {
        throwClosed(dialog);
    }
    // A copy of its own; the dialog wipes its field when it goes away here.
    return dialog.text();
}

int runSelectDialog(const QString& labelText, const QStringList& choices, unsigned seconds,
                    CancellationObject* canceller) {
    SelectCertDialog dialog(labelText);
    dialog.setItems(choices);
    dialog.setTimeout(seconds);
    present(&dialog);
    connectCanceller(canceller, &dialog);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) {
            throwClosed(dialog);
        }
        const int row = dialog.selectedRow();
        if (row >= 0) {
            return row;
        }
        if (!askRetry(QObject::tr("Please select one option!"))) {
            throw SCException(SCException::UserCancelled, QString());
        }
    }
}

bool askRetry(const QString& text, CancellationObject* canceller) {
    QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Retry | QMessageBox::Cancel);
    prepareMessageBox(box);
    box.button(QMessageBox::Retry)->setText(QObject::tr("Retry"));
    box.button(QMessageBox::Cancel)->setText(QObject::tr("Cancel"));
    present(&box);
    connectCanceller(canceller, &box);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Retry);
}

void showMessageBox(const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, QString(), text, QMessageBox::Ok);
    prepareMessageBox(box);
    box.button(QMessageBox::Ok)->setText(QObject::tr("OK"));
    present(&box);
    box.exec();
}

bool askConfirmation(const QString& text) {
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok | QMessageBox::Cancel);
    prepareMessageBox(box);
    // The program installs its own catalogue only: Qt's labels of these buttons would stay English.
    box.button(QMessageBox::Ok)->setText(QObject::tr("OK"));
    box.button(QMessageBox::Cancel)->setText(QObject::tr("Cancel"));
    present(&box);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Ok);
}
