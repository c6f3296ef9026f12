/*
 * Declares the dialog-based answerer for the card operations. It adds no data members, so one
 * shared instance can serve them all, and each call stands on its own.
 */
#pragma once

#include "Card/cardinteraction.h"

// The card operations' questions as the program's modal dialogs (see dialogrunners.h).
class DialogCardInteraction final : public CardInteraction {
public:
    QString askPin(const QString& prompt, unsigned seconds, bool digitsOnly, const QString& errorText,
                   const std::optional<std::pair<QString, QString>>& info,
                   CancellationObject* canceller) override;
    int selectRow(const QString& label, const QStringList& choices, unsigned seconds) override;
    bool askRetry(const QString& text, CancellationObject* canceller) override;
    void showMessage(const QString& text, QMessageBox::Icon icon) override;
    bool askConfirmation(const QString& text) override;
    void waitForCard(const QString& text, unsigned seconds, QObject* changeSource) override;
    // Returns only when firstFailedCheck has accepted the entries, and throws SCException if the
    // user gives up or the time runs out. The callback can run several times, once for each
    // accepted dialog.
    void askPinChange(const PinChangeForm& form, bool canTimeOut,
                      const std::function<QString(const PinChangeEntries&)>& firstFailedCheck,
                      PinChangeEntries& entries) override;

    // The one the program installs (setCardInteraction) at start-up.
    static DialogCardInteraction& instance();
};
