/*
 * Keeps a list of the cards met in the readers and answers queries for cards and certificates from
 * it. A scan starts with beginScan, which moves each card's present flag to wasPresent; scanReader
 * then reads the card in a reader and merges it into cards_ through storeCard, and comparing the
 * two flags at the end shows what changed. Cards with a PACE session are left out of the plain
 * scan, and refreshSessionCards reads them over their own session. The queries findCards,
 * certificatesOfKind and applicableCertificates throw NoCardFound while noCardConnected_ is set,
 * so a scan or reconnectNfcCard has to come first.
 */
#include "Card/cardbuffer.h"

#include "Card/certificatefilter.h"
#include "Card/pacesession.h"
#include "Card/pcsc.h"
#include "Card/pcsccontext.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/scsexception.h"
#include "core/settings.h"

#include <QScopeGuard>
#include <QtDebug>

#include <optional>
#include <vector>

namespace {

// The reader's name is normalized before the lookup, so the set must hold normalized names. This
// overload serves callers that took the exclusions once; the other one asks the settings at each
// call.
bool isExcludedReader(const QString& name, const QSet<QString>& excluded) {
    return excluded.contains(Settings::normalizeReaderName(name));
}

bool isExcludedReader(const QString& name) {
    return isExcludedReader(name, Settings::instance()->excludedReaders());
}

bool isExcludedCardType(const BufferedCard& card) {
    return Settings::instance()->excludedCardTypes().contains(Settings::cardTypeFromString(card.label()));
}

// Card information alone is enough; otherwise a valid authentication or first signing certificate
// is needed.
bool hasAnyCertificate(const BufferedCard& card) {
    return card.hasCardInfo() || card.hasValidCertificate(0, 0) || card.hasValidCertificate(1, 0);
}

// The certificate step of a scan. A contactless card met without its password refuses the key
// selection; that is a failed step, after which the scan still asks for the card's UID.
bool readsCertificates(BufferedCard& card, int kind, int index) {
    try {
        return card.readCertificates(kind, index, true);
    } catch (const SCException& e) {
        qDebug() << "SCException happened while trying to read certificates:" << e.code();
        return false;
    }
}

// Runs a card read; card errors only end the reading of that card, which is disconnected. The
// pointer is read again at the end: the read may have switched it to the stored card (storeCard).
template <typename Read>
bool onCard(const BufferedCardPointer& card, Read read) {
    try {
        read();
    } catch (const SCException&) {
        card->disconnect();
        return false;
    }
    card->disconnect();
    return true;
}

// The places of the certificates that a refresh completes: authentication, signing and, on an
// identity card, the second signing certificate.
QList<QPair<int, int>> certificatePlaces(const BufferedCard& card) {
    QList<QPair<int, int>> places = {{0, 0}, {1, 0}};
    if (card.isIdentityCard()) {
        places.append({1, 1});
    }
    return places;
}

// The CA certificates that the card keeps: the primary pair, and the secondary one on an
// identity card.
bool hasCaCertificates(BufferedCard& card) {
    const int pairs = card.isIdentityCard() ? 2 : 1;
    for (int index = 0; index < pairs; ++index) {
        if (card.rootCertificate(index).toDer().isEmpty() ||
            card.middleCertificate(index).toDer().isEmpty()) {
            return false;
        }
    }
    return true;
}

// The failures of the two halves of readersAndCards (0: none); a buffer without a suitable
// card is no failure.
void logSnapshotFailures(int directFailure, int bufferFailure) {
    if (directFailure != 0) {
        MessageLogger::instance()->log(
            QStringLiteral("Failed to get readers and cards: %1").arg(directFailure), MessageLogger::Debug);
    }
    if (bufferFailure != 0 && bufferFailure != SCException::NoCardFound) {
        MessageLogger::instance()->log(
            QStringLiteral("Failed to get readers and cards from buffer: %1").arg(bufferFailure),
            MessageLogger::Debug);
    }
}

} // namespace

// Splits a list of zero-terminated names that ends with an empty one: "A\0BC\0\0" gives "A" and
// "BC". The length bounds both loops, so a list without its final zeros cannot lead past the
// buffer, and a null pointer gives an empty list.
QList<std::wstring> splitReaderMultiString(const wchar_t* multiString, std::size_t length) {
    QList<std::wstring> names;
    std::size_t position = 0;
    while (multiString != nullptr && position < length && multiString[position] != L'\0') {
        std::size_t end = position;
        while (end < length && multiString[end] != L'\0') {
            ++end;
        }
        names.append(std::wstring(multiString + position, end - position));
        position = end + 1;
    }
    return names;
}

// Asks PC/SC twice, first for the length and then for the names. Readers can vanish between the
// two calls, so the second result is checked again for having no readers.
QList<std::wstring> listReaderNames(SCARDCONTEXT context) {
    DWORD length = 0;
    LONG result = PCSC::listReaders(context, nullptr, nullptr, &length);
    std::uint32_t code = winapi::pcscCode(result);
    // A stopped service is reported like an empty list of readers, as NoReaderFound; other codes
    // become ListReadersFailed.
    if (code == winapi::pcscCode(SCARD_E_NO_SERVICE) ||
        code == winapi::pcscCode(SCARD_E_NO_READERS_AVAILABLE)) {
        throw SCException(SCException::NoReaderFound, code);
    }
    if (code != 0) {
        throw SCException(SCException::ListReadersFailed, code);
    }
    // One extra zero-filled element keeps the list terminated even if the call fills the whole
    // length.
    std::vector<wchar_t> names(length + 1, L'\0');
    result = PCSC::listReaders(context, nullptr, names.data(), &length);
    code = winapi::pcscCode(result);
    if (code == winapi::pcscCode(SCARD_E_NO_READERS_AVAILABLE)) {
        MessageLogger::instance()->log(QStringLiteral("SCardListReaders no readers available"),
                                       MessageLogger::Error);
        throw SCException(SCException::NoReaderFound, code);
    }
    if (code != 0) {
        MessageLogger::instance()->log(QStringLiteral("SCardListReaders failed error code hex ") +
                                           QString::number(code, 16),
                                       MessageLogger::Error);
        throw SCException(SCException::ListReadersFailed, code);
    }
    // The second call may change length, so it is held to the size of the buffer.
    return splitReaderMultiString(names.data(), qMin<std::size_t>(length, names.size()));
}

CardBuffer::CardBuffer(QObject* parent) : QObject(parent) {}

CardBuffer::~CardBuffer() = default;

// Prepares a scan. Ordinary cards count as absent until they are found again, while a card with a
// PACE session stays present and is entered in identified_, which keeps readersToScan away from
// its reader. Returns true if there is such a card.
bool CardBuffer::beginScan() {
    noCardConnected_ = true;
    identified_.clear();
    for (const BufferedCardPointer& card : std::as_const(cards_)) {
        card->wasPresent = card->present;
        card->present = false;
        if (card->paceSession() != nullptr) {
            card->present = true;
            identified_.insert(card->readerName(), card);
        }
    }
    return !identified_.isEmpty();
}

// Leaves out excluded readers and those whose card is already in identified_, in practice the
// readers of session cards that beginScan entered.
QList<std::wstring> CardBuffer::readersToScan(SCARDCONTEXT context) {
    QList<std::wstring> readers;
    for (const std::wstring& reader : scanReaders(context)) {
        const QString name = QString::fromStdWString(reader);
        if (!isExcludedReader(name) && !identified_.contains(name)) {
            readers.append(reader);
        }
    }
    return readers;
}

// Reads the card in one reader under a rule: identify decides whether the card is recognized, and
// complete reads the rest once it is stored. An SCException, such as from an empty reader, ends
// only this reader's turn.
void CardBuffer::scanReader(SCARDCONTEXT context, const std::wstring& reader, const ScanRule& rule) {
    BufferedCardPointer card = BufferedCardPointer::create(reader, nullptr);
    card->present = true;
    onCard(card, [&] {
        card->connect(context);
        // Set right after the connection, so a card that is not recognized or is excluded still
        // counts as connected.
        noCardConnected_ = false;
        if (!rule.identify(*card) || (!rule.storesExcludedTypes && isExcludedCardType(*card))) {
            return;
        }
        // Read now, not merged in from the stored card: what tells this card from another.
        const bool byCardInformation = card->hasCardInfo();
        // From here on card may point to the older stored record, so currentCard_, identified_ and
        // the completing step all work on the object that is in the buffer. If completing fails,
        // the card stays stored with what it has.
        storeCard(card);
        currentCard_ = card;
        if (byCardInformation) {
            identified_.insert(card->readerName(), card);
        }
        rule.complete(*card);
    });
}

// Scans the readers and returns whether a card has come or gone. Cards that are gone stay in the
// buffer marked as not present, unlike in refreshCardsIn, which removes them.
bool CardBuffer::updateCards(SCARDCONTEXT context, bool withCertificates, int kind, int index) {
    // A card of a contactless session counts as connected.
    if (beginScan()) {
        noCardConnected_ = false;
    }
    // Identification tries card information, then the requested certificate, then the UID, and
    // stops at the first success. Excluded card types are not stored. The completing step reads
    // the certificate only if it is wanted, still lacking, and the card has no UID.
    const ScanRule rule{[&](BufferedCard& card) {
                            return card.readCia() || readsCertificates(card, kind, index) || card.readUid();
                        },
                        false,
                        [&](BufferedCard& card) {
                            if (withCertificates && !card.hasValidCertificate(kind, index) &&
                                card.uid().isEmpty()) {
                                card.readCertificates(kind, index, true);
                            }
                        }};
    for (const std::wstring& reader : readersToScan(context)) {
        scanReader(context, reader, rule);
    }

    bool changed = false;
    // Only a change of the flag counts: a card present before and after the scan, or absent both
    // times, is no change. When a card has gone, the PIN cache is cleared so that its PIN does not
    // outlast it.
    for (const BufferedCardPointer& card : QList<BufferedCardPointer>(cards_)) {
        if (card->wasPresent && !card->present) {
            card->certificate(0, 0).clearPinCache();
            changed = true;
        } else if (card->present && !card->wasPresent) {
            changed = true;
        }
    }
    return changed;
}

bool CardBuffer::updateCardInfo() {
    PcscContext context;
    return updateCards(context.handle(), false, 0, 0);
}

bool CardBuffer::updateCardCertificates(int kind, int index) {
    PcscContext context;
    return updateCards(context.handle(), true, kind, index);
}

// Works in the caller's PC/SC context, while the two methods above open one of their own for the
// duration of the call.
bool CardBuffer::updateCardCertificatesIn(SCARDCONTEXT context, int kind, int index) {
    return updateCards(context, true, kind, index);
}

// Reads only what the card's record still lacks, so repeated refreshes do not read valid
// certificates again. Cards with a UID are skipped altogether.
void CardBuffer::completeCertificates(BufferedCard& card) {
    if (!card.uid().isEmpty()) {
        return;
    }
    for (const auto& [kind, index] : certificatePlaces(card)) {
        if (!card.hasValidCertificate(kind, index)) {
            card.readCertificates(kind, index, false);
        }
    }
    if (!hasCaCertificates(card)) {
        card.readCaCertificates();
    }
}

// Reads the cards with a PACE session again over that session. It runs on a copy of the list, and
// unlike scanReader it passes read errors on to the caller after disconnecting.
void CardBuffer::refreshSessionCards(SCARDCONTEXT context) {
    for (const BufferedCardPointer& card : QList<BufferedCardPointer>(cards_)) {
        if (card->paceSession() == nullptr) {
            continue;
        }
        try {
            card->connect(context);
        } catch (const SCException& e) {
            card->disconnect();
            // A failed connection means that the card has left the reader: it is marked absent,
            // and dropRemovedCards then takes it out. Other errors end the whole refresh.
            if (e.code() != SCException::CardConnectFailed) {
                throw;
            }
            card->present = false;
            continue;
        }
        noCardConnected_ = false;
        try {
            if (card->readCia()) {
                currentCard_ = card;
                // An excluded type still becomes the current card, but no certificates are read
                // from it.
                if (!isExcludedCardType(*card)) {
                    completeCertificates(*card);
                }
            }
        } catch (const SCException&) {
            card->disconnect();
            throw;
        }
        card->disconnect();
    }
}

// Ends a refresh: removes cards that were present before and are not now, and returns whether any
// card came or went.
bool CardBuffer::dropRemovedCards() {
    bool changed = false;
    for (qsizetype i = 0; i < cards_.size();) {
        // A copy of the pointer, not a reference into the list, so it does not depend on the entry
        // that removeAt deletes.
        const BufferedCardPointer card = cards_.at(i);
        if (card->present && !card->wasPresent) {
            changed = true;
        } else if (!card->present && card->wasPresent) {
            card->certificate(0, 0).clearPinCache();
            cards_.removeAt(i);
            changed = true;
            // The index stays put because the next card has moved into this place. With the card
            // at index 1 of three removed, the former third card is now at 1 and is examined next.
            continue;
        }
        ++i;
    }
    return changed;
}

bool CardBuffer::refreshCards() {
    PcscContext context;
    return refreshCardsIn(context.handle());
}

// The order matters: beginScan sets the flags, the session cards and then the plain readers update
// them, and dropRemovedCards evaluates them last.
bool CardBuffer::refreshCardsIn(SCARDCONTEXT context) {
    beginScan();
    refreshSessionCards(context);
    // Stricter than updateCards in what it recognizes, as only card information counts, but it
    // also stores excluded types. Those remain without the completing read.
    const ScanRule rule{[](BufferedCard& card) { return card.readCia(); }, true,
                        [this](BufferedCard& card) {
                            if (!isExcludedCardType(card)) {
                                completeCertificates(card);
                            }
                        }};
    for (const std::wstring& reader : readersToScan(context)) {
        scanReader(context, reader, rule);
    }
    return dropRemovedCards();
}

// Returns the held list while there is one, so several scans in a row see the same readers.
// Otherwise it asks PC/SC and remembers the answer for refreshedReadersAndCards.
QList<std::wstring> CardBuffer::scanReaders(SCARDCONTEXT context) {
    if (heldReaders_) {
        return *heldReaders_;
    }
    lastReaders_ = listReaderNames(context);
    return lastReaders_;
}

// Compares the pointers, so another record of the same card does not count. A reader without an
// entry yields a null pointer, which cannot equal the card given here.
bool CardBuffer::identifiedByLastScan(const BufferedCardPointer& card) const {
    return card != nullptr && identified_.value(card->readerName()) == card;
}

// With an empty listing no reader is passed over for its card; only excluded readers are left out.
QList<BufferedCardPointer> CardBuffer::readAllCards(SCARDCONTEXT context) {
    return readCardsDirectly(context, {});
}

// Reads each remaining reader into a new record, without touching cards_. Cards of an excluded
// type are dropped, which can be decided only after reading.
QList<BufferedCardPointer> CardBuffer::readCardsDirectly(SCARDCONTEXT context,
                                                         const QList<BufferedCardPointer>& listed) {
    QList<BufferedCardPointer> result;
    for (const std::wstring& reader : scanReaders(context)) {
        const QString name = QString::fromStdWString(reader);
        // The card that the listing holds already: the snapshot would leave its entry out (by its
        // serial number), and a contactless session's card would refuse a plain connection.
        if (isExcludedReader(name) || listed.contains(identified_.value(name))) {
            continue;
        }
        BufferedCardPointer card = BufferedCardPointer::create(reader, nullptr);
        try {
            card->connect(context);
            card->present = true;
            card->readUid();
            card->readCia();
            card->readEfDir();
            card->readCertificates(0, 0, false);
            card->readCertificates(1, 0, false);
            if (card->isIdentityCard()) {
                card->readCertificates(1, 1, false);
            }
            card->readCaCertificates();
            if (isExcludedCardType(*card)) {
                card->disconnect();
                continue;
            }
        } catch (const SCException& e) {
            qDebug() << "SCException happened while trying to read card info:" << e.code();
            // The failure may have come before the card was known to be an identity card; without
            // that, the record must not keep a second signing slot.
            if (!card->isIdentityCard()) {
                qDebug() << "Clean card structure";
                card->dropSecondSigningCertificate();
            }
        }
        card->disconnect();
        // Reached after an error too, even a failed connection, so the result also lists readers
        // whose card could not be read, with whatever was gathered.
        result.append(card);
    }
    return result;
}

// Merges a newly read card into the buffer. The same serial number, authentication certificate,
// signing certificate or UID is enough to recognize a stored card; the new data then goes into the
// stored record, and the caller's pointer is switched to it. Pointers handed out earlier therefore
// still refer to the card in the buffer. Without a match the card is appended.
void CardBuffer::storeCard(BufferedCardPointer& card) {
    for (const BufferedCardPointer& stored : cards_) {
        const bool sameSerial = card->hasCardInfo() && card->serialNumber() == stored->serialNumber();
        const bool sameAuthentication =
            card->hasValidCertificate(0, 0) && stored->hasValidCertificate(0, 0) &&
            card->certificateAt(0, 0).isSameCertificate(stored->certificateAt(0, 0));
        const bool sameSigning = card->hasValidCertificate(1, 0) && stored->hasValidCertificate(1, 0) &&
                                 card->certificateAt(1, 0).isSameCertificate(stored->certificateAt(1, 0));
        // The test for an empty UID is essential: without it, any two cards lacking a UID would be
        // taken for the same one.
        const bool sameUid = !card->uid().isEmpty() && card->uid() == stored->uid();
        if (sameSerial || sameAuthentication || sameSigning || sameUid) {
            stored->assign(*card);
            card = stored;
            return;
        }
    }
    cards_.append(card);
}

// Compares with the serial number of the authentication certificate, so a card without that
// certificate does not match a non-empty number.
void CardBuffer::forgetCard(const QString& regNumber) {
    cards_.removeIf([&regNumber](const BufferedCardPointer& card) {
        return card->certificateAt(0, 0).serialNumber() == regNumber;
    });
}

// Opens a contactless session with the password, reads both main certificates, stores the card and
// returns the serial number of its authentication certificate. Every way out disconnects the card.
// If the connection fails, noCardConnected_ stays true, so later queries report that there is no
// card.
QString CardBuffer::reconnectNfcCard(const std::wstring& readerName, const QString& password,
                                     const QByteArray& requiredUid, QByteArray* uid) {
    PcscContext context;
    noCardConnected_ = true;
    // One session per connection to the card; the records that end up holding it share it.
    BufferedCardPointer card =
        BufferedCardPointer::create(readerName, QSharedPointer<PaceSession>::create(password));
    card->present = true;
    // Set before connecting, so the requirement is in place when the connection is made.
    card->requireUid(requiredUid);
    try {
        card->connect(context.handle());
    } catch (...) {
        card->disconnect();
        throw;
    }
    noCardConnected_ = false;
    if (uid != nullptr) {
        *uid = card->requiredUid();
    }

    QString regNumber;
    try {
        // Without the authentication certificate there is no number to return: the result is empty
        // and nothing is stored.
        if (!card->readCertificates(0, 0, false)) {
            card->disconnect();
            return {};
        }
        card->readCia();
        card->readCertificates(1, 0, false);
        card->present = true;
        // May switch card to a stored record; the number below is then read from that record, and
        // it is the one disconnected at the end.
        storeCard(card);
        currentCard_ = card;
        regNumber = card->certificateAt(0, 0).serialNumber();
    } catch (...) {
        card->disconnect();
        throw;
    }
    card->disconnect();
    return regNumber;
}

// Card errors are swallowed by onCard, so callers must look at the slot afterwards to learn
// whether the certificate arrived.
void CardBuffer::readCardCertificates(SCARDCONTEXT context, const BufferedCardPointer& card, int kind,
                                      int index) {
    onCard(card, [&] {
        card->connect(context);
        card->readCertificates(kind, index, false);
    });
}

// Answers from the buffer without contacting a card. The authentication certificate is compared if
// valid, otherwise the first signing certificate.
bool CardBuffer::hasCardFor(const QString& regNumber) const {
    for (const BufferedCardPointer& card : cards_) {
        if (!card->present || !hasAnyCertificate(*card)) {
            continue;
        }
        const CardCertificate record =
            card->hasValidCertificate(0, 0) ? card->certificateAt(0, 0) : card->certificateAt(1, 0);
        if (record.isValid() && record.serialNumber() == regNumber) {
            return true;
        }
    }
    return false;
}

// Goes by a non-empty UID, not by an open PACE session, so a card that was identified only by its
// UID is included.
QList<BufferedCardPointer> CardBuffer::contactlessCards() const {
    QList<BufferedCardPointer> result;
    for (const BufferedCardPointer& card : cards_) {
        if (card->present && !card->uid().isEmpty()) {
            result.append(card);
        }
    }
    return result;
}

QList<BufferedCardPointer> CardBuffer::cardsFromBuffer() {
    PcscContext context;
    return cardsFromBufferIn(context.handle());
}

// Scans first and then queries the buffer for authentication certificates. The empty number and
// issuer set accept any holder and issuer, and reader mode 2 admits contact and contactless cards
// alike. Throws if no card fits.
QList<BufferedCardPointer> CardBuffer::cardsFromBufferIn(SCARDCONTEXT context) {
    const QSet<QString> excludedReaders = Settings::instance()->excludedReaders();
    QSet<int> excludedTypes;
    for (CardType type : Settings::instance()->excludedCardTypes()) {
        excludedTypes.insert(type);
    }
    updateCards(context, true, 0, 0);
    return findCards(context, CertificateQuery(0, QString(), {}, 2, excludedTypes, excludedReaders));
}

QList<BufferedCardPointer> CardBuffer::readersAndCards() {
    // The optional lets a failure to open the context be caught here alone, while the context
    // itself lives on until the reading below is done.
    std::optional<PcscContext> context;
    try {
        context.emplace();
    } catch (const SCException& e) {
        // Neither the direct reading nor the buffer gets a context.
        logSnapshotFailures(e.code(), e.code());
        return {};
    }
    return readersAndCardsIn(context->handle());
}

// Joins the buffered cards with those read directly. A failure in either half is logged and leaves
// that half empty, so the other one is still returned.
QList<BufferedCardPointer> CardBuffer::readersAndCardsIn(SCARDCONTEXT context) {
    // The buffered cards first: the direct reading leaves out the readers whose card the buffer's
    // scan has just identified and listed. The log keeps the order of the direct reading, then
    // the buffer.
    QList<BufferedCardPointer> result;
    int bufferFailure = 0;
    try {
        result = cardsFromBufferIn(context);
    } catch (const SCException& e) {
        bufferFailure = e.code();
        result.clear();
    }
    QList<BufferedCardPointer> direct;
    int directFailure = 0;
    try {
        direct = readCardsDirectly(context, result);
    } catch (const SCException& e) {
        directFailure = e.code();
    }
    logSnapshotFailures(directFailure, bufferFailure);
    for (const BufferedCardPointer& card : direct) {
        bool known = false;
        // A card already listed is recognized by its serial number. Records without one cannot be
        // compared and are all kept, including those of readers whose card could not be read.
        if (!card->serialNumber().isEmpty()) {
            for (const BufferedCardPointer& listed : result) {
                known = known || listed->serialNumber() == card->serialNumber();
            }
        }
        if (!known) {
            result.append(card);
        }
    }
    return result;
}

// The refresh has just listed the readers, and holding that list makes the two scans inside
// readersAndCardsIn work on the same readers instead of asking again. The guard releases it on
// exceptions as well; otherwise later scans would keep seeing the old list.
QList<BufferedCardPointer> CardBuffer::refreshedReadersAndCards(SCARDCONTEXT context) {
    refreshCardsIn(context);
    heldReaders_ = lastReaders_;
    const auto release = qScopeGuard([this] { heldReaders_.reset(); });
    return readersAndCardsIn(context);
}

QList<BufferedCardPointer> CardBuffer::unactivatedCards() {
    QList<BufferedCardPointer> result;
    for (const BufferedCardPointer& card : readersAndCards()) {
        try {
            card->refreshPinTriesLeft();
            if (!card->isActivated()) {
                result.append(card);
            }
        } catch (const SCException& e) {
            // The snapshot also contains readers without a reachable card, so a failed connection
            // is expected and not logged.
            if (e.code() != SCException::CardConnectFailed) {
                MessageLogger::instance()->log(
                    QStringLiteral("An error occurred upon checking card activation status: %1")
                        .arg(e.code()),
                    MessageLogger::Error);
            }
        }
    }
    return result;
}

// Returns 1 for a match, or the reason against it: 2 for a certificate without subject or issuer,
// 4 for another registration number, 8 for an issuer that is not accepted. The reasons are
// separate bits so that callers can combine them. The number is tested before the issuer, so a
// certificate failing both gives 4.
int CardBuffer::matchCertificate(const CardCertificate& certificate, const QString& regNumber,
                                 const QSet<QString>& validIssuers) {
    if (certificate.subjectName.isEmpty() || certificate.issuerName.isEmpty()) {
        return 2;
    }
    if (!regNumber.isEmpty() && regNumber != certificate.serialNumber()) {
        return 4;
    }
    if (validIssuers.isEmpty()) {
        return 1;
    }
    return validIssuers.contains(certificate.issuerName) ? 1 : 8;
}

// Selects buffered cards by transport, exclusions and the certificate in slot (kind, 0), reading
// that certificate from the card if it is not there yet. The result is never empty: without a
// match an exception tells why.
QList<BufferedCardPointer> CardBuffer::findCards(SCARDCONTEXT context, const CertificateQuery& query) {
    if (noCardConnected_) {
        throw SCException(SCException::NoCardFound, QString());
    }
    QList<BufferedCardPointer> result;
    int flags = 2;
    bool skippedForTransport = false;
    const QList<BufferedCardPointer> known = cards_;
    for (const BufferedCardPointer& card : known) {
        if (isExcludedReader(card->readerName(), query.excludedReaders) ||
            query.excludedCardTypes.contains(Settings::cardTypeFromString(card->label()))) {
            continue;
        }
        const bool contactless = card->paceSession() != nullptr;
        // Mode 0 wants contact cards and mode 1 contactless ones; with any other value, such as
        // the 2 from cardsFromBufferIn, neither is skipped.
        if ((query.readerMode == 0 && contactless) || (query.readerMode == 1 && !contactless)) {
            skippedForTransport = true;
            continue;
        }
        if (!card->present || !hasAnyCertificate(*card)) {
            continue;
        }
        if (!card->hasValidCertificate(query.kind, 0)) {
            readCardCertificates(context, card, query.kind, 0);
            // The read reports no errors, so the slot is checked a second time.
            if (!card->hasValidCertificate(query.kind, 0)) {
                continue;
            }
        }
        const int match =
            matchCertificate(card->certificateAt(query.kind, 0), query.regNumber, query.validIssuers);
        if (match == 1) {
            result.append(card);
        } else {
            flags |= match;
        }
    }
    if (!result.isEmpty()) {
        return result;
    }
    // The most telling reason wins: one card with another registration number gives 2 | 4 = 6 and
    // RegNumberMismatch. A wrong issuer alone gives 2 | 8 = 10, which falls through to NoCardFound
    // if a card was skipped for its transport, and otherwise to NoSuitableCard.
    if (flags & 4) {
        throw SCException(SCException::RegNumberMismatch, QString());
    }
    if (skippedForTransport) {
        throw SCException(SCException::NoCardFound, QString());
    }
    throw SCException(SCException::NoSuitableCard, QString());
}

// Collects matching certificates from what the buffer holds; unlike findCards it reads nothing
// from the cards, so the scan before it must have read this kind.
QList<CardCertificate> CardBuffer::certificatesOfKind(int kind, const QString& regNumber,
                                                      const QSet<QString>& validIssuers) {
    if (noCardConnected_) {
        throw SCException(SCException::NoCardFound, QString());
    }
    QList<CardCertificate> result;
    int flags = 2;
    for (const BufferedCardPointer& card : QList<BufferedCardPointer>(cards_)) {
        if (isExcludedReader(card->readerName()) || isExcludedCardType(*card) || !card->present) {
            continue;
        }
        QList<int> indexes = {0};
        // Only an identity card has a second signing certificate, so one card can contribute two
        // entries.
        if (kind == 1 && card->isIdentityCard()) {
            indexes.append(1);
        }
        for (int index : indexes) {
            if (!card->hasValidCertificate(kind, index)) {
                continue;
            }
            const CardCertificate record = card->certificateAt(kind, index);
            const int match = matchCertificate(record, regNumber, validIssuers);
            if (match == 1) {
                result.append(record);
            } else {
                flags |= match;
            }
        }
    }
    if (!result.isEmpty()) {
        return result;
    }
    if (flags & 4) {
        throw SCException(SCException::RegNumberMismatch, QString());
    }
    throw SCException(SCException::NoSuitableCard, QString());
}

// Filters the certificates of the buffered cards with the selector and returns the cards that have
// at least one hit. Certificates not yet valid in the buffer are read first.
QList<BufferedCardPointer> CardBuffer::applicableCertificates(SCARDCONTEXT context,
                                                              const SCSSelector& selector,
                                                              QList<ApplicableCertificate>& certificates,
                                                              const QString& contentType) {
    if (noCardConnected_) {
        throw SCException(SCException::NoCardFound, QString());
    }
    QList<BufferedCardPointer> result;
    for (const BufferedCardPointer& card : QList<BufferedCardPointer>(cards_)) {
        if (isExcludedCardType(*card) || isExcludedReader(card->readerName())) {
            continue;
        }
        QList<QPair<int, int>> places = {{0, 0}, {1, 0}};
        if (card->isIdentityCard()) {
            places.append({1, 1});
        }
        bool passed = false;
        for (const auto& [kind, index] : places) {
            if (!card->hasValidCertificate(kind, index)) {
                readCardCertificates(context, card, kind, index);
            }
            const CardCertificate record = card->certificateAt(kind, index);
            // A slot whose certificate could not be read has nothing to offer (an empty
            // selector would let it through).
            if (record.toDer().isEmpty()) {
                continue;
            }
            if (filterCertificateByKeyUsage(record.certificate(), selector, contentType)) {
                // The card joins the result only after its slots are done, so result.size() is
                // already the index it will get. Both certificates of the second accepted card
                // thus carry index 1, and the caller can find the card from the certificate.
                certificates.append({static_cast<int>(result.size()), record});
                passed = true;
            }
        }
        if (passed) {
            result.append(card);
        }
    }
    if (result.isEmpty()) {
        throw SCSException(401, QStringLiteral("No applicable end user certificates found"));
    }
    return result;
}
