// Card activation with the PUK, PIN change and PIN unblock through dialogs, and the offer to
// activate the cards that have not been activated yet.

#include "Card/cardapdu.h"
#include "Card/cardbuffer.h"
#include "Card/cardinteraction.h"
#include "Card/cardoperationtexts.h"
#include "Card/pacesession.h"
#include "Card/pcsccontext.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/secrets.h"

#include <QMessageBox>
#include <QScopeGuard>
#include <QtDebug>

namespace {

using cardops::text;

enum class PinOperation { Activate, Change, Unlock };

struct Limits {
    int minimum = 0;
    int maximum = 0;
    bool known() const { return minimum > 0 && maximum > 0; }
    bool fits(const QString& pin) const {
        return !known() || (pin.size() >= minimum && pin.size() <= maximum);
    }
};

Limits limitsOf(const BufferedCardPointer& card, int kind) {
    if (!card || !card->hasValidCertificate(kind, 0)) {
        return {};
    }
    const CardCertificate record = card->certificateAt(kind, 0);
    return {record.minPinLength, record.maxPinLength};
}

QString invalidNewLength(const Limits& limits) {
    return text("Invalid length for new PIN code! Length should be between %1 and %2.")
        .arg(limits.minimum)
        .arg(limits.maximum);
}

// The message of a failure, empty for none.
QString failureMessage(PinOperation operation, const SCException& e, int triesLeft, int failedPin,
                       const Limits& failedLimits) {
    switch (e.code()) {
    case SCException::NoCardFound:
    case SCException::NoReaderFound:
    case SCException::ListReadersFailed:
        return text("Cannot find cards!");
    case SCException::RegNumberMismatch:
    case SCException::NoSuitableCard:
        return text("Cannot select card!");
    case SCException::UserCancelled:
    case SCException::TimedOut:
        return {};
    case SCException::KeySelectFailed:
    case SCException::KeyPathNotFound:
        return text("Cannot select certificate from card!");
    case SCException::SetPinFailed:
        return text("Cannot set new PIN code!");
    case SCException::WrongPinLength:
        if (operation == PinOperation::Activate) {
            if (!failedLimits.known()) {
                return {};
            }
            return text("Invalid length for new PIN%1 code! Length should be between %2 and %3.")
                .arg(failedPin)
                .arg(failedLimits.minimum)
                .arg(failedLimits.maximum);
        }
        return text("Invalid length for new PIN code!") +
               cardops::lengthRange(failedLimits.minimum, failedLimits.maximum);
    case SCException::WrongPin:
        if (operation == PinOperation::Change) {
            return cardops::withAttempts(text("Wrong PIN code!"), triesLeft);
        }
        return operation == PinOperation::Activate ? text("Cannot activate card!")
                                                   : text("Cannot unlock card!");
    case SCException::PinLocked:
        if (operation == PinOperation::Change) {
            return text("PIN code is locked!");
        }
        return operation == PinOperation::Activate ? text("Cannot activate card!")
                                                   : text("Cannot unlock card!");
    case SCException::WrongPuk:
        if (operation == PinOperation::Change) {
            return text("Cannot set new PIN code!");
        }
        return cardops::withAttempts(text("Wrong PUK code!"), triesLeft);
    case SCException::WrongPukLength:
        return operation == PinOperation::Change ? text("Cannot set new PIN code!")
                                                 : text("Invalid length for PUK code!");
    case SCException::PukLocked:
        return operation == PinOperation::Change ? text("Cannot set new PIN code!")
                                                 : text("Card's PUK code is locked!");
    default:
        switch (operation) {
        case PinOperation::Activate:
            return text("Cannot activate card!");
        case PinOperation::Change:
            return text("Cannot set new PIN code!");
        case PinOperation::Unlock:
            return text("Cannot unlock card!");
        }
    }
    return {};
}

CertificateQuery pinQuery(int kind, const QString& regNumber) {
    return CertificateQuery(kind, regNumber, {}, 2, {}, {});
}

} // namespace

void CardBuffer::activateCard(const QString& regNumber, int timeoutSeconds, bool showMessages) {
    BufferedCardPointer card;
    int triesLeft = 0;
    int failedPin = 1;
    Limits pin1;
    Limits pin2;
    try {
        PcscContext context;
        card = selectCardForPinOperation(pinQuery(0, regNumber), timeoutSeconds, false);
        pin1 = limitsOf(card, 0);
        pin2 = limitsOf(card, 1);

        PinChangeForm form;
        form.title = text("Activate card");
        form.timeoutSeconds = static_cast<unsigned>(qMax(0, timeoutSeconds));
        form.oldPinLabel = text("Activation PIN (PUK):");
        form.newPinLabel = pin1.known() ? text("New PIN1 (length %1–%2):").arg(pin1.minimum).arg(pin1.maximum)
                                        : text("New PIN1:");
        form.verifyPinLabel = text("Verify new PIN1:");
        form.newPin2Label = pin2.known()
                                ? text("New PIN2 (length %1–%2):").arg(pin2.minimum).arg(pin2.maximum)
                                : text("New PIN2:");
        form.verifyPin2Label = text("Verify new PIN2:");
        form.pin2RowsVisible = true;

        PinChangeEntries entries;
        cardInteraction().askPinChange(
            form, true,
            [&](const PinChangeEntries& e) -> QString {
                if (e.first.isEmpty()) {
                    return text("Insert activation PIN (PUK)!");
                }
                if (e.newPin.isEmpty()) {
                    return text("Insert new PIN1 code!");
                }
                if (!e.confirmed) {
                    return text("New PIN1 and its verification are different!");
                }
                if (e.newPin2.isEmpty()) {
                    return text("Insert new PIN2 code!");
                }
                if (!e.confirmed2) {
                    return text("New PIN2 and its verification are different!");
                }
                if (!pin1.fits(e.newPin)) {
                    return text("Invalid length for new PIN1 code! Length should be between %1 and %2.")
                        .arg(pin1.minimum)
                        .arg(pin1.maximum);
                }
                if (!pin2.fits(e.newPin2)) {
                    return text("Invalid length for new PIN2 code! Length should be between %1 and %2.")
                        .arg(pin2.minimum)
                        .arg(pin2.maximum);
                }
                return {};
            },
            entries);

        card->connect(context.handle());
        CardAPDU::selectPkcs15Application(*card);
        card->selectKey(0, 0);
        failedPin = 1;
        card->unblockPin(entries.first, entries.newPin, triesLeft, 0);
        card->selectKey(1, 0);
        failedPin = 2;
        card->unblockPin(entries.first, entries.newPin2, triesLeft, 1);
        card->disconnect();
        if (showMessages) {
            cardInteraction().showMessage(text("Card activated."), QMessageBox::Information);
        }
    } catch (const SCException& e) {
        if (card) {
            card->disconnect();
        }
        if (showMessages) {
            const QString message =
                failureMessage(PinOperation::Activate, e, triesLeft, failedPin, failedPin == 1 ? pin1 : pin2);
            if (!message.isEmpty()) {
                cardInteraction().showMessage(message, QMessageBox::Warning);
            }
        }
        throw SCException(e);
    }
}

void CardBuffer::changePin(int pinNumber) {
    const int kind = pinNumber == 1 ? 1 : 0;
    BufferedCardPointer card;
    int triesLeft = 0;
    Limits limits;
    try {
        PcscContext context;
        card = selectCardForPinOperation(pinQuery(kind, QString()), 30, false);
        limits = limitsOf(card, kind);

        PinChangeForm form;
        form.title = kind == 1 ? text("Change PIN2") : text("Change PIN1");
        form.oldPinLabel = text("Old PIN:");
        if (limits.known()) {
            form.newPinLabel = text("New PIN (length %1–%2):").arg(limits.minimum).arg(limits.maximum);
        }

        PinChangeEntries entries;
        cardInteraction().askPinChange(
            form, false,
            [&](const PinChangeEntries& e) -> QString {
                if (e.first.isEmpty()) {
                    return text("Insert old PIN code!");
                }
                if (e.newPin.isEmpty()) {
                    return text("Insert new PIN code!");
                }
                if (!e.confirmed) {
                    return text("New PIN and its verification are different!");
                }
                if (!limits.fits(e.first)) {
                    return text("Invalid length for old PIN code! Length should be between %1 and %2.")
                        .arg(limits.minimum)
                        .arg(limits.maximum);
                }
                if (!limits.fits(e.newPin)) {
                    return invalidNewLength(limits);
                }
                return {};
            },
            entries);

        card->connect(context.handle());
        CardAPDU::selectPkcs15Application(*card);
        card->selectKey(kind, 0);
        card->verifyPin(entries.first, triesLeft, kind);
        card->changePin(entries.first, entries.newPin, kind);
        card->disconnect();
        if (kind == 1) {
            cardInteraction().showMessage(text("PIN2 changed."), QMessageBox::Information);
        } else {
            card->certificate(0, 0).clearPinCache();
            // A contactless session must run its next PACE with the new PIN1.
            if (PaceSession* session = card->paceSession()) {
                session->setPassword(entries.newPin);
            }
            cardInteraction().showMessage(text("PIN1 changed."), QMessageBox::Information);
        }
    } catch (const SCException& e) {
        if (card) {
            card->disconnect();
        }
        const QString message = failureMessage(PinOperation::Change, e, triesLeft, pinNumber + 1, limits);
        if (!message.isEmpty()) {
            cardInteraction().showMessage(message, QMessageBox::Warning);
        }
        throw SCException(e);
    }
}

void CardBuffer::unlockPin(int pinNumber) {
    const int kind = pinNumber == 1 ? 1 : 0;
    BufferedCardPointer card;
    int triesLeft = 0;
    Limits limits;
    try {
        PcscContext context;
        card = selectCardForPinOperation(pinQuery(kind, QString()), 30, false);
        limits = limitsOf(card, kind);

        PinChangeForm form;
        form.title = kind == 1 ? text("Unlock PIN2") : text("Unlock PIN1");
        form.oldPinLabel = text("PUK:");
        if (limits.known()) {
            form.newPinLabel = text("New PIN (length %1–%2):").arg(limits.minimum).arg(limits.maximum);
        }

        PinChangeEntries entries;
        cardInteraction().askPinChange(
            form, false,
            [&](const PinChangeEntries& e) -> QString {
                if (e.first.isEmpty()) {
                    return text("Insert PUK code!");
                }
                if (e.newPin.isEmpty()) {
                    return text("Insert new PIN code!");
                }
                if (!e.confirmed) {
                    return text("New PIN and its verification are different!");
                }
                if (!limits.fits(e.newPin)) {
                    return invalidNewLength(limits);
                }
                return {};
            },
            entries);

        card->connect(context.handle());
        CardAPDU::selectPkcs15Application(*card);
        card->selectKey(kind, 0);
        card->unblockPin(entries.first, entries.newPin, triesLeft, kind);
        card->disconnect();
        cardInteraction().showMessage(kind == 1 ? text("PIN2 unlocked.") : text("PIN1 unlocked."),
                                      QMessageBox::Information);
    } catch (const SCException& e) {
        if (card) {
            card->disconnect();
        }
        const QString message = failureMessage(PinOperation::Unlock, e, triesLeft, pinNumber + 1, limits);
        if (!message.isEmpty()) {
            cardInteraction().showMessage(message, QMessageBox::Warning);
        }
        throw SCException(e);
    }
}

void CardBuffer::activateUnactivatedCards(int timeoutSeconds, bool showMessages) {
    PcscContext context;
    QList<BufferedCardPointer> pending = unactivatedCards();
    if (pending.isEmpty()) {
        return;
    }
    const QString question = pending.size() == 1 ? text("Found %1 unactivated card. Proceed to activate?")
                                                 : text("Found %1 unactivated cards. Proceed to activate?");
    if (!cardInteraction().askConfirmation(question.arg(pending.size()))) {
        return;
    }
    try {
        while (!pending.isEmpty()) {
            const BufferedCardPointer card = chooseCertificate(pending, 0, timeoutSeconds);
            activateCard(card->certificate(0, 0).serialNumber(), timeoutSeconds, showMessages);
            card->setActivated(true);
            pending.removeAll(card);
        }
    } catch (const SCException& e) {
        if (e.code() == SCException::UserCancelled) {
            MessageLogger::instance()->log(QStringLiteral("User cancelled operation while activating card."),
                                           MessageLogger::Debug);
        } else {
            MessageLogger::instance()->log(QStringLiteral("Failure upon card activation: %1").arg(e.code()),
                                           MessageLogger::Error);
        }
    }
}
