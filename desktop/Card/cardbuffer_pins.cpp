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

// Runs the three dialogs that set a card's PINs, and offers activation for cards that still lack
// it. Each operation fills a set of steps, and one common flow selects the card, shows the form,
// connects, changes the PIN and reports the outcome. Change and unblock share a further layer for
// a single PIN, while activation sets both PINs with the PUK. In these steps kind 0 stands for
// PIN1 and kind 1 for PIN2. A failure is shown if messages are wanted and then thrown on, which is
// how the activation offer learns that it must stop.
enum class PinOperation { Activate, Change, Unlock };

// Zero means unknown. With unknown limits every length fits and the decision is left to the card:
// 4 to 12 rejects a PIN of 3 characters, 0 to 0 lets it through.
struct Limits {
    int minimum = 0;
    int maximum = 0;
    bool known() const { return minimum > 0 && maximum > 0; }
    bool fits(const SecretString& pin) const {
        return !known() || (pin.size() >= minimum && pin.size() <= maximum);
    }
};

Limits limitsOf(const BufferedCardPointer& card, int kind) {
    // Without a valid certificate record there is nothing to read the lengths from, so the limits
    // stay unknown and the forms leave the range out.
    if (!card || !card->hasValidCertificate(kind, 0)) {
        return {};
    }
    const CardCertificate record = card->certificateAt(kind, 0);
    return {record.minPinLength, record.maxPinLength};
}

// Meant for known limits; callers get here after fits() has failed, which cannot happen with
// unknown ones.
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
    // The user ended the dialog or let it run out, so no warning follows; the exception still
    // reaches the caller.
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
            // The activation text needs both numbers, so nothing is shown when they are unknown.
            if (!failedLimits.known()) {
                return {};
            }
            // The PIN number comes from the step that failed: with failedPin 2 and limits 5 to 12
            // it names PIN2 and the range 5 to 12.
            return text("Invalid length for new PIN%1 code! Length should be between %2 and %3.")
                .arg(failedPin)
                .arg(failedLimits.minimum)
                .arg(failedLimits.maximum);
        }
        return text("Invalid length for new PIN code!") +
               cardops::lengthRange(failedLimits.minimum, failedLimits.maximum);
    // Only a change asks for the old PIN, so only there do the remaining attempts tell the user
    // something about what was typed.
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
        // Codes without a case of their own end in the operation's general message. The inner
        // switch has no default, so a new PinOperation needs a case here or it falls through to
        // the empty text at the end.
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

// Activation passes the number of one certificate; change and unblock pass an empty one.
CertificateQuery pinQuery(int kind, const QString& regNumber) {
    return CertificateQuery(kind, regNumber, {}, 2, {}, {});
}

// The steps of one PIN change on the card (activation, change, unblock). The flow around them is
// the same for all: select the card → ask (form and checks) → connect → the change → the
// message of the outcome; the card is disconnected on every path.
struct PinChange {
    PinOperation operation = PinOperation::Change;
    // Set for activation alone, which is also the one form that receives a timeout.
    bool canTimeOut = false;
    bool showMessages = true;
    // The PIN (1 or 2) whose limits a length failure names; the change may move it on.
    int failedPin = 1;
    // Fills the form from the limits of the selected card, which is why selection has to come
    // before the dialog.
    std::function<void(PinChangeForm&, const Limits& pin1, const Limits& pin2)> describe;
    // Returns the complaint to show, or an empty string when the entries may go to the card.
    std::function<QString(const PinChangeEntries&, const Limits& pin1, const Limits& pin2)> check;
    // Both numbers are references into runPinChange, so what was written before a throw is still
    // there when the message is built.
    std::function<void(BufferedCard&, const PinChangeEntries&, int& triesLeft, int& failedPin)> change;
    // Runs after the card has been disconnected, so it must not send anything to it.
    std::function<void(BufferedCard&, const PinChangeEntries&)> succeeded;
};

void runPinChange(const std::function<BufferedCardPointer()>& select, const PinChange& steps) {
    // Declared outside the try block because the handler needs the card to disconnect it, and the
    // counters and limits to word the message.
    BufferedCardPointer card;
    int triesLeft = 0;
    int failedPin = steps.failedPin;
    Limits pin1;
    Limits pin2;
    try {
        PcscContext context;
        card = select();
        pin1 = limitsOf(card, 0);
        pin2 = limitsOf(card, 1);

        PinChangeForm form;
        steps.describe(form, pin1, pin2);
        PinChangeEntries entries;
        // The check runs against the limits read above, so a wrong length is caught before the
        // card is involved and costs no try.
        cardInteraction().askPinChange(
            form, steps.canTimeOut,
            [&](const PinChangeEntries& e) -> QString { return steps.check(e, pin1, pin2); }, entries);

        // Connected only now, so the card is not held while the user is typing.
        card->connect(context.handle());
        CardAPDU::selectPkcs15Application(*card);
        steps.change(*card, entries, triesLeft, failedPin);
        card->disconnect();
        steps.succeeded(*card, entries);
    } catch (const SCException& e) {
        // The card is still null when the selection itself failed.
        if (card) {
            card->disconnect();
        }
        if (steps.showMessages) {
            // The limits must match failedPin, or the message would name one PIN with the range of
            // the other.
            const QString message =
                failureMessage(steps.operation, e, triesLeft, failedPin, failedPin == 2 ? pin2 : pin1);
            if (!message.isEmpty()) {
                cardInteraction().showMessage(message, QMessageBox::Warning);
            }
        }
        // Thrown on even after the message was shown: activateUnactivatedCards would otherwise
        // mark a card as activated although its activation failed.
        throw SCException(e);
    }
}

// The texts of a change of one PIN (change with the old PIN, unblock with the PUK).
struct SinglePinTexts {
    QString titlePin1;
    QString titlePin2;
    QString firstLabel;
    QString firstMissing;
    bool checkFirstLength = false;
};

// A change of one PIN: the form of one new PIN, the checks of the entries against that PIN's
// limits, the key of that PIN selected before `change`.
void runSinglePinChange(
    PinOperation operation, int pinNumber, const SinglePinTexts& texts,
    const std::function<void(BufferedCard&, const PinChangeEntries&, int kind, int& triesLeft)>& change,
    const std::function<void(BufferedCard&, const PinChangeEntries&, int kind)>& succeeded,
    const std::function<BufferedCardPointer(int kind)>& select) {
    // pinNumber counts from 0: 1 means PIN2, and any other value means PIN1. failedPin below
    // counts from 1, so kind 1 gives failedPin 2.
    const int kind = pinNumber == 1 ? 1 : 0;
    PinChange steps;
    steps.operation = operation;
    steps.failedPin = kind + 1;
    steps.describe = [&](PinChangeForm& form, const Limits& pin1, const Limits& pin2) {
        const Limits& limits = kind == 1 ? pin2 : pin1;
        form.title = kind == 1 ? texts.titlePin2 : texts.titlePin1;
        form.oldPinLabel = texts.firstLabel;
        // With unknown limits the label is not set, and the form keeps the one it started with.
        if (limits.known()) {
            form.newPinLabel = text("New PIN (length %1–%2):").arg(limits.minimum).arg(limits.maximum);
        }
    };
    // Missing entries are reported before a mismatch, and a mismatch before a wrong length, so the
    // user sees the simplest problem first.
    steps.check = [&](const PinChangeEntries& e, const Limits& pin1, const Limits& pin2) -> QString {
        const Limits& limits = kind == 1 ? pin2 : pin1;
        if (e.first.isEmpty()) {
            return texts.firstMissing;
        }
        if (e.newPin.isEmpty()) {
            return text("Insert new PIN code!");
        }
        if (!e.confirmed) {
            return text("New PIN and its verification are different!");
        }
        if (texts.checkFirstLength && !limits.fits(e.first)) {
            return text("Invalid length for old PIN code! Length should be between %1 and %2.")
                .arg(limits.minimum)
                .arg(limits.maximum);
        }
        if (!limits.fits(e.newPin)) {
            return invalidNewLength(limits);
        }
        return {};
    };
    // The key is selected first because verify, change and unblock then act on that PIN. The last
    // parameter is unused, as failedPin cannot move when there is one PIN.
    steps.change = [&](BufferedCard& card, const PinChangeEntries& e, int& triesLeft, int&) {
        card.selectKey(kind, 0);
        change(card, e, kind, triesLeft);
    };
    steps.succeeded = [&](BufferedCard& card, const PinChangeEntries& e) { succeeded(card, e, kind); };
    runPinChange([&] { return select(kind); }, steps);
}

} // namespace

// Sets PIN1 and PIN2 in one pass with the PUK. With showMessages false neither success nor failure
// is shown, but the exception still comes.
void CardBuffer::activateCard(const QString& regNumber, int timeoutSeconds, bool showMessages) {
    PinChange steps;
    steps.operation = PinOperation::Activate;
    steps.canTimeOut = true;
    steps.showMessages = showMessages;
    // The timeout is clamped before the cast, so a negative value becomes 0 and not a huge
    // unsigned number.
    steps.describe = [timeoutSeconds](PinChangeForm& form, const Limits& pin1, const Limits& pin2) {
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
        // The second pair of rows belongs to this form; the single PIN forms leave the flag alone.
        form.pin2RowsVisible = true;
    };
    steps.check = [](const PinChangeEntries& e, const Limits& pin1, const Limits& pin2) -> QString {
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
        // Lengths are compared last, when both pairs are complete and confirmed. Unknown limits
        // let any length pass.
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
    };
    // One PUK entry serves both unblocks, PIN1 first. If the second one throws, nothing here takes
    // back the new PIN1.
    steps.change = [](BufferedCard& card, const PinChangeEntries& e, int& triesLeft, int& failedPin) {
        card.selectKey(0, 0);
        // Moved on before each unblock, so that a length refused by the card is reported for the
        // right PIN and with its own limits.
        failedPin = 1;
        card.unblockPin(e.first.view(), e.newPin.view(), triesLeft, 0);
        card.selectKey(1, 0);
        failedPin = 2;
        card.unblockPin(e.first.view(), e.newPin2.view(), triesLeft, 1);
    };
    steps.succeeded = [showMessages](BufferedCard&, const PinChangeEntries&) {
        if (showMessages) {
            cardInteraction().showMessage(text("Card activated."), QMessageBox::Information);
        }
    };
    // The activation check must be off: with it, selectCard would refuse with CardNotActivated
    // exactly the card that is to be activated.
    runPinChange([&] { return selectCardForPinOperation(pinQuery(0, regNumber), timeoutSeconds, false); },
                 steps);
}

void CardBuffer::changePin(int pinNumber) {
    runSinglePinChange(
        PinOperation::Change, pinNumber,
        {text("Change PIN1"), text("Change PIN2"), text("Old PIN:"), text("Insert old PIN code!"), true},
        [](BufferedCard& card, const PinChangeEntries& e, int kind, int& triesLeft) {
            // Verifying first is what fills triesLeft, so a mistyped old PIN is reported with the
            // attempts that remain. If it throws, the change is not sent.
            card.verifyPin(e.first.view(), triesLeft, kind);
            card.changePin(e.first.view(), e.newPin.view(), kind);
        },
        [](BufferedCard& card, const PinChangeEntries& e, int kind) {
            // The PIN cache and the PACE password are tied to PIN1, so a new PIN2 leaves both
            // alone.
            if (kind == 1) {
                cardInteraction().showMessage(text("PIN2 changed."), QMessageBox::Information);
                return;
            }
            // The cached value is the old PIN1; left in place, it would be offered at the next
            // login and use up a try.
            card.certificate(0, 0).clearPinCache();
            // A contactless session must run its next PACE with the new PIN1.
            if (PaceSession* session = card.paceSession()) {
                session->setPassword(e.newPin.view());
            }
            cardInteraction().showMessage(text("PIN1 changed."), QMessageBox::Information);
        },
        [this](int kind) { return selectCardForPinOperation(pinQuery(kind, QString()), 30, false); });
}

// Sets a new PIN with the PUK in place of the old PIN. The texts end without checkFirstLength, so
// the PUK's length is judged by the card.
void CardBuffer::unlockPin(int pinNumber) {
    runSinglePinChange(
        PinOperation::Unlock, pinNumber,
        {text("Unlock PIN1"), text("Unlock PIN2"), text("PUK:"), text("Insert PUK code!")},
        [](BufferedCard& card, const PinChangeEntries& e, int kind, int& triesLeft) {
            card.unblockPin(e.first.view(), e.newPin.view(), triesLeft, kind);
        },
        [](BufferedCard&, const PinChangeEntries&, int kind) {
            cardInteraction().showMessage(kind == 1 ? text("PIN2 unlocked.") : text("PIN1 unlocked."),
                                          QMessageBox::Information);
        },
        [this](int kind) { return selectCardForPinOperation(pinQuery(kind, QString()), 30, false); });
}

void CardBuffer::activateUnactivatedCards(int timeoutSeconds, bool showMessages) {
    // One offer at a time: its dialogs run event loops that deliver further card events, whose
    // offers wait until this one ends and then leave out the cards it offered.
    if (activationOffer_.open) {
        // The later call's own timeout and showMessages are dropped; the repeated round runs with
        // those of the first call.
        activationOffer_.again = true;
        return;
    }
    activationOffer_.open = true;
    // Kept across the rounds of one run and gone afterwards, so a later call may offer the same
    // card again.
    QSet<QString> offered;
    // Resets both flags even when a dialog throws; otherwise `open` would stay set and block every
    // later offer.
    const auto close = qScopeGuard([this] { activationOffer_ = {}; });
    do {
        // Cleared before the offer and not after it, so an event that arrives during the dialogs
        // still leads to another round.
        activationOffer_.again = false;
        offerActivation(timeoutSeconds, showMessages, offered);
    } while (activationOffer_.again);
}

void CardBuffer::offerActivation(int timeoutSeconds, bool showMessages, QSet<QString>& offered) {
    PcscContext context;
    QList<BufferedCardPointer> pending;
    for (const BufferedCardPointer& card : unactivatedCards()) {
        // The serial number follows a card from reader to reader. A card without card info is
        // known by its reader alone, so a second such card in the same reader is not offered in
        // this run.
        const QString identity =
            card->hasCardInfo() ? QString::fromLatin1(card->serialNumber().toHex()) : card->readerName();
        if (!offered.contains(identity)) {
            // Noted before the question is asked, so a card that the user declines is not brought
            // up again in the next round.
            offered.insert(identity);
            pending.append(card);
        }
    }
    if (pending.isEmpty()) {
        return;
    }
    const QString question = pending.size() == 1 ? text("Found %1 unactivated card. Proceed to activate?")
                                                 : text("Found %1 unactivated cards. Proceed to activate?");
    if (!cardInteraction().askConfirmation(question.arg(pending.size()))) {
        return;
    }
    try {
        // chooseCertificate asks while several cards are left and returns the last one directly:
        // with three cards the user chooses twice.
        while (!pending.isEmpty()) {
            const BufferedCardPointer card = chooseCertificate(pending, 0, timeoutSeconds);
            // activateCard makes its own selection, so the chosen card is passed on by its
            // certificate's serial number.
            activateCard(card->certificate(0, 0).serialNumber(), timeoutSeconds, showMessages);
            // Reached only when the activation did not throw. Removing the card from the list is
            // what brings the loop to its end.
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
