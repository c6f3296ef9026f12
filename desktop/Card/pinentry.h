#pragma once
// The PIN flow of the card operations, written once: ask for the PIN (unless the caller supplied
// it) → connect → select the application and key → verify → the operation → on a refusal let the
// caller map the card's answer: ask again or end. Each operation keeps its own texts and codes.

#include "Card/bufferedcard.h"
#include "core/scexception.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

class CancellationObject;

namespace cardops {

// One PIN-protected card operation.
struct PinEntry {
    BufferedCard& card;
    SCARDCONTEXT context;
    int kind = 0;     // 0 PIN1 (authentication key), 1 PIN2 (signing key)
    int keyIndex = 0; // the key selected before the PIN is verified
    QString label;    // the prompt of the PIN question
    unsigned seconds = 0;
    QString notice;
    std::optional<std::pair<QString, QString>> requestBox;
    bool supplied = false; // the PIN came with the call: never asked
};

// Runs the flow until `operation` succeeds (the card is disconnected again). `afterConnect` runs
// right after connecting. On an SCException the card is disconnected and `refused` decides:
// true asks again, otherwise it throws (or rethrows with `throw;`). An empty PIN gives the
// question "Wrong PIN code length!": retry asks again, cancel ends in UserCancelled, which
// `refused` sees like any other failure. `pin` holds the PIN of the last attempt.
void runPinEntry(const PinEntry& entry, QString& pin, const std::function<void()>& afterConnect,
                 const std::function<void()>& operation,
                 const std::function<bool(const SCException&, int triesLeft, CancellationObject*)>& refused);

// The answers every PIN operation gives the same way: a wrong PIN length or a wrong PIN asks
// whether to try again (true: ask again; no: `end` with the code, which throws), and a locked
// PIN shows the lock message and calls `end`. False for any other failure, for the caller.
bool askAgainAfterRefusal(const SCException& e, int triesLeft, const CardCertificate& record,
                          CancellationObject* canceller,
                          const std::function<void(SCException::InternalErrorCode)>& end);

} // namespace cardops
