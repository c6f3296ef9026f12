/*
 * Repeats the sequence of PIN prompt, connect, key selection, verification and operation until a
 * pass succeeds or the caller's refused callback ends it. Failures travel as SCException to one
 * catch block, which disconnects before refused may ask the user anything. Callers can build
 * refused on askAgainAfterRefusal, whose true result leads to another pass.
 */
#include "Card/pinentry.h"

#include "Card/cardapdu.h"
#include "Card/cardinteraction.h"
#include "Card/cardoperationtexts.h"
#include "core/cancellationobject.h"
#include "core/secrets.h"

#include <memory>

namespace cardops {

// With entry.supplied set, a true from refused repeats the attempt with whatever pin then holds.
void runPinEntry(const PinEntry& entry, QString& pin, const std::function<void()>& afterConnect,
                 const std::function<void()>& operation,
                 const std::function<bool(const SCException&, int triesLeft, CancellationObject*)>& refused) {
    for (;;) {
        // Each pass has its own canceller, so a question cancelled in one pass does not affect the
        // next.
        auto canceller = std::make_unique<CancellationObject>();
        watchReader(entry.card.readerName(), canceller.get());
        int triesLeft = 0;
        try {
            if (!entry.supplied) {
                // Wiped first, because assigning the new PIN would drop the old characters without
                // clearing them.
                wipeString(pin);
                pin = cardInteraction().askPin(entry.label, entry.seconds, false, entry.notice,
                                               entry.requestBox, canceller.get());
                if (pin.isEmpty()) {
                    if (cardInteraction().askRetry(text("Wrong PIN code length!"), canceller.get())) {
                        continue;
                    }
                    throw SCException(SCException::UserCancelled, QString());
                }
            }
            // Connecting waits until the PIN is there, so this flow does not hold the card while
            // the user types.
            entry.card.connect(entry.context);
            if (afterConnect) {
                afterConnect();
            }
            CardAPDU::selectPkcs15Application(entry.card);
            entry.card.selectKey(entry.kind, entry.keyIndex);
            entry.card.verifyPin(pin, triesLeft, entry.kind);
            operation();
            entry.card.disconnect();
            return;
        } catch (const SCException& e) {
            entry.card.disconnect();
            // triesLeft is still 0 when the failure came before verifyPin, for example from
            // connect.
            if (!refused(e, triesLeft, canceller.get())) {
                throw;
            }
        }
    }
}

bool askAgainAfterRefusal(const SCException& e, int triesLeft, const CardCertificate& record,
                          CancellationObject* canceller,
                          const std::function<void(SCException::InternalErrorCode)>& end) {
    switch (e.code()) {
    case SCException::WrongPinLength:
        if (!cardInteraction().askRetry(text("Wrong PIN code length!") +
                                            lengthRange(record.minPinLength, record.maxPinLength),
                                        canceller)) {
            // end throws, so the return below is reached only when the user chose to try again.
            end(e.code());
        }
        return true;
    case SCException::WrongPin:
        if (!cardInteraction().askRetry(withAttempts(text("Wrong PIN code!"), triesLeft), canceller)) {
            end(e.code());
        }
        return true;
    case SCException::PinLocked:
        cardInteraction().showMessage(text("PIN code is locked!\nOpen it with PUK from the context menu."),
                                      QMessageBox::Warning);
        end(e.code());
        return false;
    default:
        return false;
    }
}

} // namespace cardops
