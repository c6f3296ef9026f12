#pragma once
// What the card operations ask of the user: PINs, choices, retries and messages. The card layer
// only knows this interface; the program's dialog runners implement it (core/dialogs) and are
// installed at start-up, and tests may put their own answers in its place.

#include "core/secrets.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class CancellationObject;
class QObject;

// The texts of the PIN change form. An empty label keeps the form's own default text.
struct PinChangeForm {
    QString title;
    QString oldPinLabel;
    QString newPinLabel;
    QString verifyPinLabel;
    QString newPin2Label;
    QString verifyPin2Label;
    bool pin2RowsVisible = false;
    unsigned timeoutSeconds = 0;
};

// The values of one accepted PIN change form (the old PIN or the PUK, and the new PINs); the
// secrets wipe themselves when they go and when they are replaced.
struct PinChangeEntries {
    SecretString first;
    SecretString newPin;
    SecretString newPin2;
    bool confirmed = false;
    bool confirmed2 = false;
};

class CardInteraction {
public:
    virtual ~CardInteraction();

    // Asks for a PIN or password; returns the text entered, which may be empty (the caller wipes
    // it). `info` is an optional title and text shown above the field. A time-out throws
    // SCException TimedOut, a cancel (also through the canceller) UserCancelled.
    virtual QString askPin(const QString& prompt, unsigned seconds, bool digitsOnly, const QString& errorText,
                           const std::optional<std::pair<QString, QString>>& info,
                           CancellationObject* canceller) = 0;

    // Lets the user choose one of the texts; returns its row, counted from 0.
    virtual int selectRow(const QString& label, const QStringList& choices, unsigned seconds) = 0;

    // A warning with Retry and Cancel; true only when the user chose Retry.
    virtual bool askRetry(const QString& text, CancellationObject* canceller) = 0;

    // A message with one OK button.
    virtual void showMessage(const QString& text, QMessageBox::Icon icon) = 0;

    // An information with OK and Cancel; true only when the user chose OK.
    virtual bool askConfirmation(const QString& text) = 0;

    // Waits until the change source (offering startFastPolling() and the signal changeDetected())
    // reports a card change or the user presses "Read card"; throws on cancel and time-out.
    virtual void waitForCard(const QString& text, unsigned seconds, QObject* changeSource) = 0;

    // Shows the PIN change form until `firstFailedCheck` finds nothing wrong with its entries
    // (an empty text), asking whether to retry after each failed check. A cancel throws
    // UserCancelled; a time-out throws TimedOut when canTimeOut, otherwise UserCancelled.
    virtual void askPinChange(const PinChangeForm& form, bool canTimeOut,
                              const std::function<QString(const PinChangeEntries&)>& firstFailedCheck,
                              PinChangeEntries& entries) = 0;
};

// The installed interaction. Without one every question ends in SCException UserCancelled
// (logged), so a card operation never waits for an answer nobody can give.
CardInteraction& cardInteraction();

// Installs the interaction (not owned); nullptr removes it.
void setCardInteraction(CardInteraction* interaction);
