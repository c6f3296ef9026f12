// Card and certificate selection, the contactless password, and login and signing with the
// card.

#include "Card/cardapdu.h"
#include "Card/cardbuffer.h"
#include "Card/cardinteraction.h"
#include "Card/cardoperationtexts.h"
#include "Card/pcsccontext.h"
#include "Card/pinentry.h"
#include "Card/scsselector.h"
#include "core/cancellationobject.h"
#include "core/scexception.h"
#include "core/secrets.h"

#include <QMessageBox>
#include <QScopeGuard>

using cardops::text;

// Finds the card that an operation is to use and signs with it, asking the user wherever the
// choice or the PIN is open. Selection scans the readers, filters by query, lets the user pick
// when several cards remain, and can refuse a card that is not activated. Signing builds on that
// selection: it takes the PIN from the caller, the cache or the dialog, signs the digest and any
// system information, and turns refusals into a retry or an error code. The certificate chosen by
// a signature is remembered in requestRegNumber, so later signatures look for the same one.
// Failures travel as SCException, and the PIN is wiped unless it is handed back.
BufferedCardPointer CardBuffer::chooseCertificate(const QList<BufferedCardPointer>& cards, int kind,
                                                  int timeoutSeconds) {
    // An empty list ends here, so callers can pass the result of findCards straight in without
    // checking it first.
    if (cards.isEmpty()) {
        throw SCException(SCException::NoCardFound, QString());
    }
    // A single match needs no question, so the dialog appears from two cards upwards.
    if (cards.size() == 1) {
        return cards.first();
    }
    // The names keep the order of `cards`, because the row that comes back is used as an index
    // into that list.
    QStringList names;
    for (const BufferedCardPointer& card : cards) {
        names.append(card->certificate(kind, 0).subjectName);
    }
    // The clamp must come before the cast: a timeout of -1 would otherwise turn into 4294967295
    // seconds.
    const int row = cardInteraction().selectRow(text("Select certificate:"), names,
                                                static_cast<unsigned>(qMax(0, timeoutSeconds)));
    return cards.at(row);
}

// Rescans the certificates of the query's kind before searching, so the choice rests on what is in
// the readers now. `certificate` and `readerName` are written at the very end and keep their old
// values when anything throws. The PC/SC context lives no longer than this call, so a caller that
// goes on to use the card opens its own.
BufferedCardPointer CardBuffer::selectCard(const CertificateQuery& query, int timeoutSeconds,
                                           CardCertificate& certificate, QString& readerName,
                                           bool checkActivation) {
    PcscContext context;
    updateCardCertificatesIn(context.handle(), query.kind, 0);
    const BufferedCardPointer card =
        chooseCertificate(findCards(context.handle(), query), query.kind, timeoutSeconds);
    // Reading the try counter is what brings the activation state up to date, hence the short
    // connection before isActivated() is asked. PIN operations pass false here, since they must
    // also reach cards that are not activated.
    if (checkActivation) {
        try {
            card->connect(context.handle());
            card->readPinTriesLeft();
        } catch (const SCException& e) {
            // Disconnected before either throw below, so a failed query leaves no connection open.
            card->disconnect();
            // A card without PINs refuses the try-counter query; that is no card fault.
            if (e.code() == SCException::InvalidApduResponse && !card->isActivated()) {
                throw SCException(SCException::CardNotActivated, QString());
            }
            // Everything else, including a refused query on a card that counts as activated, goes
            // on unchanged.
            throw;
        }
        card->disconnect();
        if (!card->isActivated()) {
            throw SCException(SCException::CardNotActivated, QString());
        }
    }
    certificate = card->certificate(query.kind, 0);
    readerName = card->readerName();
    return card;
}

// Selects with the activation check on, then reports "NFC" when the chosen card has a PACE session
// and "Normal" when it has none.
void CardBuffer::selectCardByReaderMode(const CertificateQuery& query, int timeoutSeconds,
                                        CardCertificate& certificate, QString& readerName,
                                        QString& readerMode) {
    const BufferedCardPointer card = selectCard(query, timeoutSeconds, certificate, readerName, true);
    readerMode = card->paceSession() != nullptr ? QStringLiteral("NFC") : QStringLiteral("Normal");
}

// For callers that need just the card: the certificate and reader name that selectCard fills in
// are dropped.
BufferedCardPointer CardBuffer::selectCardForPinOperation(const CertificateQuery& query, int timeoutSeconds,
                                                          bool checkActivation) {
    CardCertificate certificate;
    QString readerName;
    return selectCard(query, timeoutSeconds, certificate, readerName, checkActivation);
}

// Keeps the cards with a UID, which is what marks a card as contactless here, and asks by reader
// name when several remain. None left gives NoSuitableCard, which askNfcPassword treats as a
// reason to wait.
BufferedCardPointer CardBuffer::chooseReader(const QList<BufferedCardPointer>& cards, int timeoutSeconds) {
    QList<BufferedCardPointer> contactless;
    for (const BufferedCardPointer& card : cards) {
        if (!card->uid().isEmpty()) {
            contactless.append(card);
        }
    }
    if (contactless.isEmpty()) {
        throw SCException(SCException::NoSuitableCard, QString());
    }
    if (contactless.size() == 1) {
        return contactless.first();
    }
    QStringList names;
    for (const BufferedCardPointer& card : contactless) {
        names.append(card->readerName());
    }
    return contactless.at(cardInteraction().selectRow(text("Select card reader:"), names,
                                                      static_cast<unsigned>(qMax(0, timeoutSeconds))));
}

// Repeats the search until a contactless card is there, then asks for the password if the mode
// wants one. The UID and reader name are handed out last, so a cancelled dialog leaves them
// untouched.
void CardBuffer::askNfcPassword(int passwordMode, int timeoutSeconds, QString& password, QByteArray& uid,
                                QString& readerName, QObject* changeSource) {
    BufferedCardPointer card;
    while (!card) {
        try {
            card = chooseReader(contactlessCards(), timeoutSeconds);
        } catch (const SCException& e) {
            const bool noCard =
                e.code() == SCException::NoCardFound || e.code() == SCException::NoSuitableCard;
            // Waiting makes sense only for a missing card and with time to wait; with a timeout of
            // 0 the first miss goes to the caller.
            if (!noCard || timeoutSeconds < 1) {
                throw;
            }
            // Each round waits with the full timeout again. An exception from the wait itself
            // leaves the loop, because it is thrown inside the handler and not in the try block.
            cardInteraction().waitForCard(text("Please insert NFC card to reader"),
                                          static_cast<unsigned>(timeoutSeconds), changeSource);
        }
    }
    // Mode 0 leaves `password` as the caller passed it; other modes ask, and mode 1 differs from
    // the rest by the flag it passes to the dialog.
    if (passwordMode != 0) {
        password =
            cardInteraction().askPin(text("Enter password:"), static_cast<unsigned>(qMax(0, timeoutSeconds)),
                                     passwordMode == 1, QString(), std::nullopt, nullptr);
    }
    uid = card->uid();
    readerName = card->readerName();
}

// Refreshes the buffer first, then collects the certificates that suit the selector and the
// content type. `found` and `certificates` belong together: each entry's cardIndex points into
// `found`, so neither may be sorted or filtered alone.
BufferedCardPointer CardBuffer::chooseSigningCertificate(const SCSSelector& selector, int& kind, bool& rsaKey,
                                                         int timeoutSeconds, const QString& contentType) {
    refreshCards();
    QList<ApplicableCertificate> certificates;
    QList<BufferedCardPointer> found;
    {
        // The inner block ends the context before the selection dialog opens, so it is not held
        // while the user decides.
        PcscContext context;
        found = applicableCertificates(context.handle(), selector, certificates, contentType);
    }
    return askCertificateChoice(found, certificates, timeoutSeconds, kind, rsaKey);
}

// Lists certificates, not cards, so one card can appear on several rows. Unlike chooseCertificate
// it shows the list even for a single entry, which lets the user see what will be used.
BufferedCardPointer CardBuffer::askCertificateChoice(const QList<BufferedCardPointer>& cards,
                                                     const QList<ApplicableCertificate>& certificates,
                                                     int timeoutSeconds, int& kind, bool& rsaKey) {
    if (cards.isEmpty() || certificates.isEmpty()) {
        throw SCException(SCException::NoCardFound, QString());
    }
    QStringList items;
    for (const ApplicableCertificate& entry : certificates) {
        const CardCertificate& record = entry.certificate;
        // All three values go into one arg() call, which replaces the markers in a single pass;
        // with chained calls a "%2" inside a subject name would be taken for a marker.
        items.append(
            QStringLiteral("%1 (%2 %3)")
                .arg(record.subjectName,
                     record.keyAlgorithm() == QSsl::Ec ? QStringLiteral("EC") : QStringLiteral("RSA"),
                     record.kind == 1 ? text("signing certificate")
                                      : text("authentication and encryption certificate")));
    }
    const int row = cardInteraction().selectRow(text("Select certificate:"), items,
                                                static_cast<unsigned>(qMax(0, timeoutSeconds)));
    const ApplicableCertificate& chosen = certificates.at(row);
    kind = chosen.certificate.kind;
    // `rsaKey` is set for an RSA key and otherwise left alone, so the caller must start it at
    // false.
    if (chosen.certificate.keyAlgorithm() == QSsl::Rsa) {
        rsaKey = true;
    }
    // Checked before the access, since at() must not be given an index outside the list. `kind`
    // and `rsaKey` may already have been written when this throws.
    if (chosen.cardIndex < 0 || chosen.cardIndex >= cards.size()) {
        throw SCException(SCException::NoCardFound, QString());
    }
    return cards.at(chosen.cardIndex);
}

namespace {

// The PIN of a login or signature: where it came from, and whether it goes back to the caller.
struct LoginPin {
    // A reference to the caller's own string, so wiping it here wipes the caller's copy as well.
    QString& pin;
    bool fromCache = false;
    // True for a PIN that was there before the dialog, from the caller or from the cache; a
    // refusal then ends the login instead of asking again.
    bool supplied = false;
    bool handBack = false;
};

// The PIN dialog's request box: the task, under "Signing following documents:" for a signature.
std::optional<std::pair<QString, QString>> requestBoxFor(const QString& description, int kind) {
    // No description means no box at all; for kind 0 the box has the description under an empty
    // heading.
    if (description.isEmpty()) {
        return std::nullopt;
    }
    return std::make_pair(kind == 1 ? text("Signing following documents:") : QString(), description);
}

// The card's expiry notice and, on a line of its own, the caller's notice.
QString pinNotice(const CardCertificate& certificate, const QString& message) {
    const QString notice = cardops::expiryNotice(certificate);
    const QString extra = message.trimmed();
    if (extra.isEmpty()) {
        return notice;
    }
    // The line break is added only when both parts exist, so the dialog gets no blank first line.
    return notice.isEmpty() ? extra : notice + QLatin1Char('\n') + extra;
}

// What the card signs: the digest of the data, and the system information when there is some.
struct LoginSignature {
    // Computed once before the PIN entry, so a repeated attempt signs the same digest.
    QByteArray hash;
    QCryptographicHash::Algorithm hashAlgorithm;
    int kind = 0;
    bool identityCard = false;
    int keyIndex = 0;
};

// Signs the digest; the system information, completed with the reader name, is replaced by the
// card's signature over it.
void signDigestAndInfo(BufferedCard& card, const LoginSignature& request, QByteArray& signature,
                       QByteArray& signedInfo, const QString& readerName) {
    card.computeSignature(request.hash, signature, request.kind, request.hashAlgorithm, request.identityCard,
                          request.keyIndex, false);
    if (!signedInfo.isEmpty()) {
        // The reader name must be in place before the hash is taken, or the signature would not
        // cover it.
        signedInfo = cardops::withReaderName(signedInfo, readerName);
        // In the form of the first signature: an identity card takes no other.
        QByteArray infoSignature;
        card.computeSignature(QCryptographicHash::hash(signedInfo, request.hashAlgorithm), infoSignature,
                              request.kind, request.hashAlgorithm, request.identityCard, 0, false);
        // Replaced only after the card has signed, so a failed second signature does not leave an
        // empty result here.
        signedInfo = infoSignature;
    }
}

// The answer to a PIN that the card refused: true asks again. A PIN that came with the call is
// never asked again: its refusal ends in the login's own codes.
bool answerRefusal(const SCException& e, int triesLeft, CancellationObject* canceller, LoginPin& login,
                   BufferedCard& card, int kind) {
    const SCException::InternalErrorCode code = e.code();
    // For kind 0 a card that cannot sign the hash does not make the PIN wrong, so it is kept and
    // marked to go back to the caller. With other codes, and for kind 1, it is wiped at once,
    // before any of the throws below.
    if (code == SCException::CannotSignHash && kind == 0) {
        login.handBack = true;
    } else {
        wipeString(login.pin);
    }
    // A cached PIN that the card refuses must not be offered again.
    if (login.fromCache && (code == SCException::WrongPin || code == SCException::PinLocked ||
                            code == SCException::WrongPinLength)) {
        card.certificate(0, 0).clearPinCache();
    }
    // The remaining tries travel as text in the exception: with 2 left, LoginWrongPin carries "2".
    // Codes without a login counterpart return false, which means no new question.
    if (login.supplied) {
        switch (code) {
        case SCException::InvalidApduResponse:
            throw SCException(SCException::NoCardFound, QString());
        case SCException::WrongPinLength:
            throw SCException(SCException::LoginWrongPinLength, QString());
        case SCException::WrongPin:
            throw SCException(SCException::LoginWrongPin, QString::number(triesLeft));
        case SCException::PinLocked:
            throw SCException(SCException::LoginPinLocked, QString());
        default:
            return false;
        }
    }
    if (code == SCException::InvalidApduResponse) {
        throw SCException(SCException::NoCardFound, QString());
    }
    // From here the PIN was typed in the dialog, so the user may get another try; giving up ends
    // as UserCancelled.
    return cardops::askAgainAfterRefusal(
        e, triesLeft, card.certificate(kind, 0), canceller,
        [](SCException::InternalErrorCode) { throw SCException(SCException::UserCancelled, QString()); });
}

} // namespace

// Once requestRegNumber is set, it takes the place of the caller's number, and the last two
// filters are emptied so that they cannot exclude that certificate. Kind, issuers and reader mode
// stay as the caller gave them.
BufferedCardPointer CardBuffer::selectSigningCard(const CertificateQuery& callerQuery, int timeoutSeconds,
                                                  QString& pin, CardCertificate& certificate,
                                                  QString& readerName) {
    try {
        const CertificateQuery query =
            requestRegNumber.isEmpty()
                ? callerQuery
                : CertificateQuery(callerQuery.kind, requestRegNumber, callerQuery.validIssuers,
                                   callerQuery.readerMode, {}, {});
        return selectCard(query, timeoutSeconds, certificate, readerName, true);
    } catch (...) {
        // signWithCard sets up its wiping guard after this call, so a failed selection has to wipe
        // the PIN itself.
        wipeString(pin);
        throw;
    }
}

// Selects the card, settles where the PIN comes from, then lets runPinEntry drive three steps:
// preparation, signing and the answer to a refusal. `pin` is both input and output: empty asks for
// it, and it comes back filled only when handBack is set.
void CardBuffer::signWithCard(const QByteArray& data, const CertificateQuery& callerQuery, QString& pin,
                              const QString& description, int timeoutSeconds,
                              QCryptographicHash::Algorithm hashAlgorithm, const QString& message,
                              CardCertificate& certificate, QByteArray& signature, QString& readerName,
                              QString& readerMode, QByteArray& signedInfo, bool identityCard, int keyIndex) {
    const int kind = callerQuery.kind;
    const BufferedCardPointer card =
        selectSigningCard(callerQuery, timeoutSeconds, pin, certificate, readerName);
    // Ties later calls to this certificate, through the query that selectSigningCard builds.
    requestRegNumber = card->certificate(kind, 0).serialNumber();
    readerMode = card->paceSession() != nullptr ? QStringLiteral("NFC") : QStringLiteral("Normal");

    // The PIN is wiped on every path out, except where it goes back to the caller.
    LoginPin login{pin};
    // Must be declared after `login`, which it reads when it runs: locals are destroyed in reverse
    // order.
    const auto finish = qScopeGuard([&] {
        if (!login.handBack) {
            wipeString(pin);
        }
    });

    PcscContext context;
    // The identity card's own signature form goes only to a card that is one.
    const bool identityForm = identityCard && card->isIdentityCard();
    const LoginSignature request{QCryptographicHash::hash(data, hashAlgorithm), hashAlgorithm, kind,
                                 identityForm, keyIndex};
    // A cached PIN goes only to the card that the selection's scan has just identified.
    if (pin.isEmpty() && kind == 0 && identifiedByLastScan(card)) {
        pin = card->certificate(0, 0).cachedPin();
        login.fromCache = !pin.isEmpty();
    }
    // Taken after the cache lookup, so a cached PIN counts as supplied and its refusal does not
    // open the dialog.
    login.supplied = !pin.isEmpty();

    const cardops::PinEntry entry{*card,
                                  context.handle(),
                                  kind,
                                  0,
                                  kind == 1 ? text("Enter PIN2:") : text("Enter PIN1:"),
                                  static_cast<unsigned>(qMax(0, timeoutSeconds)),
                                  pinNotice(card->certificate(kind, 0), message),
                                  requestBoxFor(description, kind),
                                  login.supplied};
    cardops::runPinEntry(
        entry, pin,
        [&] {
            // Needed for the identity card's form alone; a card whose OID is already known is
            // spared the read.
            if (identityForm && card->cardOid().isEmpty()) {
                card->readEfDir();
            }
        },
        [&] { signDigestAndInfo(*card, request, signature, signedInfo, readerName); },
        [&](const SCException& e, int triesLeft, CancellationObject* canceller) {
            return answerRefusal(e, triesLeft, canceller, login, *card, kind);
        });
    // Reached when the PIN entry ended without an exception. A PIN that came from the cache is
    // already there and is not stored again.
    if (kind == 0 && !login.fromCache) {
        // Built from pointer and length to get a buffer of its own; a plain QString copy would
        // share the one that the guard wipes on return.
        QString copy(pin.constData(), pin.size());
        card->certificate(0, 0).cachePin(copy);
    }
}
