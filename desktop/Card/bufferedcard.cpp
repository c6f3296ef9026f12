/*
 * Holds the connection to one card and the records read from it. connect opens the handle, takes
 * the transaction and, for a contactless card, checks the UID and runs PACE; disconnect undoes
 * this and chooses between resetting the card and leaving it. The two calls share the handle and
 * the transaction and PIN flags, so they have to be paired. The rest fills, looks up and merges
 * the card information and certificate records, which outlive a connection.
 */
#include "Card/bufferedcard.h"

#include "Card/pacesession.h"
#include "Card/pcsc.h"
#include "core/messagelogger.h"
#include "core/scexception.h"

namespace {

// Drops everything from the first zero byte on, so that padding cannot spoil the exact label
// comparison in detectIdentityCard.
QString latin1UpToZero(const QByteArray& bytes) {
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

QString hexCode(LONG result) {
    return QString::number(winapi::pcscCode(result), 16);
}

} // namespace

BufferedCard::BufferedCard(const std::wstring& readerName, QSharedPointer<PaceSession> paceSession)
    : paceSession_(std::move(paceSession)) {
    // The accessors below index these lists without a bounds check, so the sizes set here are the
    // valid ranges: two root and two middle records, one record of kind 0 and two of kind 1.
    rootCertificates_ = {CardCertificate(), CardCertificate()};
    middleCertificates_ = {CardCertificate(), CardCertificate()};
    certificates_.insert(0, {CardCertificate(0)});
    certificates_.insert(1, {CardCertificate(1), CardCertificate(1)});
    setReaderName(readerName);
}

void BufferedCard::setReaderName(const std::wstring& name) {
    readerNameW_ = name;
    readerName_ = QString::fromStdWString(name);
}

void BufferedCard::connect(SCARDCONTEXT context) {
    // Cleared first, so a failed attempt leaves no stale handle or PIN flag. An open connection
    // must be ended before this call, because its handle is overwritten.
    handle_ = 0;
    protocol_ = 0;
    inTransaction_ = false;
    pinPresented_ = false;

    LONG result = PCSC::connect(context, readerNameW_.c_str(), SCARD_SHARE_SHARED,
                                SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle_, &protocol_);
    if (result != SCARD_S_SUCCESS) {
        handle_ = 0;
        protocol_ = 0;
        // A card pulled out of the reader is ordinary use: it is not logged, but still throws.
        if (winapi::pcscCode(result) != winapi::pcscCode(SCARD_W_REMOVED_CARD)) {
            MessageLogger::instance()->log(QStringLiteral("SCardConnectW failed error code hex ") +
                                               hexCode(result),
                                           MessageLogger::Error);
        }
        throw SCException(SCException::CardConnectFailed, winapi::pcscCode(result));
    }

    result = PCSC::beginTransaction(handle_);
    if (result != SCARD_S_SUCCESS) {
        MessageLogger::instance()->log(QStringLiteral("SCardBeginTransaction failed error code hex ") +
                                           hexCode(result),
                                       MessageLogger::Error);
        // handle_ stays set while inTransaction_ is false, so a later disconnect closes the
        // connection without ending a transaction that was never taken.
        throw SCException(SCException::BeginTransactionFailed, winapi::pcscCode(result));
    }
    inTransaction_ = true;
    // A contactless card: PACE inside the transaction, before any other command. Its failures
    // leave the card connected in its transaction; the caller disconnects.
    if (paceSession_ != nullptr && !paceSession_->established()) {
        QByteArray answered;
        // The result is not tested because a failed query leaves answered empty. That differs from
        // a required UID and throws; if none is required yet, requiredUid_ stays empty and PACE
        // goes ahead.
        queryUid(answered);
        if (requiredUid_.isEmpty()) {
            requiredUid_ = answered;
        } else if (answered != requiredUid_) {
            throw SCException(SCException::CardConnectFailed, QStringLiteral("another card in the reader"));
        }
        paceSession_->establish(*this);
    }
}

void BufferedCard::disconnect() {
    if (handle_ != 0) {
        // A PIN presented during this operation must not stay verified on the card.
        const DWORD disposition = pinPresented_ ? SCARD_RESET_CARD : SCARD_LEAVE_CARD;
        // The transaction itself ends without touching the card; the reset, if one is due, comes
        // with the disconnect that follows.
        if (inTransaction_) {
            PCSC::endTransaction(handle_, SCARD_LEAVE_CARD);
        }
        PCSC::disconnect(handle_, disposition);
    }
    handle_ = 0;
    protocol_ = 0;
    inTransaction_ = false;
    pinPresented_ = false;
    // Done even when no handle was open. connect runs PACE only while the session is not
    // established.
    if (paceSession_ != nullptr) {
        paceSession_->reset();
    }
}

void BufferedCard::setCardInfo(const QByteArray& serial, const QByteArray& version,
                               const QByteArray& manufacturer, const QByteArray& label) {
    serialNumber_ = serial;
    version_ = version;
    manufacturer_ = latin1UpToZero(manufacturer);
    label_ = latin1UpToZero(label);
    // Must follow the assignment of label_, which is what the detection reads.
    identityCard_ = detectIdentityCard();
}

bool BufferedCard::detectIdentityCard() const {
    return label_ == QLatin1String("HENKILOKORTTI") || label_ == QLatin1String("IDENTITY CARD") ||
           label_ == QLatin1String("IDENTITETSKORT");
}

// Once true, the answer is kept until setActivated(false), after which the next call looks at the
// records again. A minimum PIN length above 0 in the first record of either kind is enough.
bool BufferedCard::isActivated() {
    if (activated_) {
        return true;
    }
    activated_ = certificates_[0][0].minPinLength > 0 || certificates_[1][0].minPinLength > 0;
    return activated_;
}

// kind must be 0 or 1: for another key the map would insert an empty list, and indexing that is
// out of range.
CardCertificate& BufferedCard::certificate(int kind, int index) {
    return certificates_[kind][index];
}

// Takes any nonzero kind as 1, unlike certificate.
CardCertificate& BufferedCard::certificateSlot(int kind, int index) {
    return certificates_[kind == 0 ? 0 : 1][index];
}

// Returns a copy, and a default record for an unknown kind or index. Changes to it do not reach
// the card's own record.
CardCertificate BufferedCard::certificateAt(int kind, int index) const {
    return certificates_.value(kind).value(index);
}

bool BufferedCard::hasValidCertificate(int kind, int index) const {
    return certificates_.value(kind).value(index).isValid();
}

CardCertificate& BufferedCard::rootCertificate(int index) {
    return rootCertificates_[index];
}

CardCertificate& BufferedCard::middleCertificate(int index) {
    return middleCertificates_[index];
}

QString BufferedCard::issuerName() const {
    const CardCertificate record = certificateAt(0, 0);
    return record.isValid() ? record.issuerName : QString();
}

QString BufferedCard::subjectName() const {
    const CardCertificate record = certificateAt(0, 0);
    return record.isValid() ? record.subjectName : QString();
}

// Takes over the connection, session and card data of another record. The OID, the activation flag
// and the CA records keep their own values here.
void BufferedCard::assign(const BufferedCard& other) {
    handle_ = other.handle_;
    readerNameW_ = other.readerNameW_;
    readerName_ = other.readerName_;
    protocol_ = other.protocol_;
    present = other.present;
    paceSession_ = other.paceSession_;
    // The card that the session's password belongs to travels with the session.
    requiredUid_ = other.requiredUid_;
    // UID and card information are replaced only when the other record has them, so a record not
    // yet read cannot erase what is known.
    if (!other.uid_.isEmpty()) {
        uid_ = other.uid_;
    }
    if (other.hasCardInfo()) {
        serialNumber_ = other.serialNumber_;
        version_ = other.version_;
        manufacturer_ = other.manufacturer_;
        label_ = other.label_;
        identityCard_ = detectIdentityCard();
    }
    for (int kind : {0, 1}) {
        QList<CardCertificate>& mine = certificates_[kind];
        const QList<CardCertificate> theirs = other.certificates_.value(kind);
        // Bounded by both lists because one side may have dropped its second signing record; then
        // only index 0 is merged.
        for (qsizetype i = 0; i < mine.size() && i < theirs.size(); ++i) {
            mine[i].merge(theirs[i]);
        }
    }
}

// Both changes belong together: with identityCard_ set, readPinAndCertificatePaths would address
// the record at kind 1, index 1 that is removed here. A second call would remove index 0 too.
void BufferedCard::dropSecondSigningCertificate() {
    identityCard_ = false;
    QList<CardCertificate>& signing = certificates_[1];
    if (!signing.isEmpty()) {
        signing.removeLast();
    }
}
