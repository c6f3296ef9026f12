/*
 * Parses certificate bytes, answers questions about the names in them and keeps PIN1 for a limited
 * time. setCertificateDer fills the certificate and both names, while paths and PIN limits are set
 * from outside; isValid tells whether the names and paths have come together. cachePin and
 * cachedPin share one clock for the whole process, so replacing it affects all records.
 */
#include "Card/cardcertificate.h"

#include "Card/certificatefilter.h"

#include "core/secrets.h"
#include "core/settings.h"

#include <chrono>

namespace {

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CardCertificate::Clock& pinClock() {
    // Created at first use, so it is ready even when static objects elsewhere call it during
    // start-up.
    static CardCertificate::Clock current = steadyMilliseconds;
    return current;
}

// The first value in the certificate's own order. Qt lists the values of one attribute from the
// last one in the name to the first.
QString firstOf(const QStringList& values) {
    return values.isEmpty() ? QString() : values.last();
}

[[maybe_unused]] const int g_metaTypeId = qRegisterMetaType<CardCertificate>("CardCertificate");

} // namespace

CardCertificate::CardCertificate() = default;

CardCertificate::CardCertificate(int kind) : kind(kind) {}

bool CardCertificate::setCertificateDer(const QByteArray& der) {
    certificate_ = QSslCertificate(der, QSsl::Der);
    // Cleared before the parse result is known, so bad DER never leaves the names of an earlier
    // certificate behind.
    issuerName.clear();
    subjectName.clear();
    if (certificate_.isNull()) {
        return false;
    }
    issuerName = firstOf(certificate_.issuerInfo(QSslCertificate::CommonName));
    subjectName = firstOf(certificate_.subjectInfo(QSslCertificate::CommonName));
    return true;
}

QByteArray CardCertificate::toDer() const {
    return certificate_.isNull() ? QByteArray() : certificate_.toDer();
}

QSsl::KeyAlgorithm CardCertificate::keyAlgorithm() const {
    return certificateKeyAlgorithm(certificate_);
}

bool CardCertificate::isValid() const {
    // Means completely filled, not within its validity period: no date is looked at here.
    return !certificate_.isNull() && !issuerName.isEmpty() && !subjectName.isEmpty() && !keyPath.isEmpty() &&
           !certificatePath.isEmpty();
}

bool CardCertificate::isSameCertificate(const CardCertificate& other) const {
    // Two null certificates must not count as the same one.
    if (certificate_.isNull() || other.certificate_.isNull()) {
        return false;
    }
    return certificate_ == other.certificate_;
}

QString CardCertificate::surname() const {
    return firstOf(certificate_.subjectInfo(QByteArrayLiteral("SN")));
}

QString CardCertificate::givenName() const {
    return firstOf(certificate_.subjectInfo(QByteArrayLiteral("GN")));
}

QString CardCertificate::commonName() const {
    return firstOf(certificate_.subjectInfo(QByteArrayLiteral("CN")));
}

QString CardCertificate::serialNumber() const {
    return firstOf(certificate_.subjectInfo(QByteArrayLiteral("serialNumber")));
}

void CardCertificate::merge(const CardCertificate& other) {
    if (!other.certificate_.isNull()) {
        certificate_ = other.certificate_;
    }
    if (other.minPinLength > 0) {
        minPinLength = other.minPinLength;
    }
    if (other.maxPinLength > 0) {
        maxPinLength = other.maxPinLength;
    }
    // 0 is a real value here, a blocked PIN, and must be taken over; only -1 means unknown. For
    // the lengths above, 0 means unknown.
    if (other.pinTriesLeft >= 0) {
        pinTriesLeft = other.pinTriesLeft;
    }
    if (!other.keyPath.isEmpty()) {
        keyPath = other.keyPath;
    }
    if (!other.certificatePath.isEmpty()) {
        certificatePath = other.certificatePath;
    }
    if (!other.issuerName.isEmpty()) {
        issuerName = other.issuerName;
    }
    if (!other.subjectName.isEmpty()) {
        subjectName = other.subjectName;
    }
}

void CardCertificate::cachePin(QString& pin) {
    // Runs first, so a PIN cached earlier is gone even when the new one is not accepted for the
    // cache.
    clearPinCache();
    if (kind == 0 && Settings::instance()->pin1BufferTimeout() > 0) {
        cachedPin_ = SecretString::take(pin);
        pinCacheTime_ = pinClock()();
    }
    wipeString(pin);
}

QString CardCertificate::cachedPin() {
    if (pinCacheTime_) {
        const std::int64_t elapsed = pinClock()() - *pinCacheTime_;
        // The limit is inclusive: with 60 seconds a PIN is served at 60000 ms and wiped at 60001.
        // The setting is read again each time, so lowering it also affects a PIN already cached,
        // and reading the PIN does not extend its life. The 64-bit factor keeps the product from
        // overflowing int.
        if (elapsed <= std::int64_t(Settings::instance()->pin1BufferTimeout()) * 1000) {
            return cachedPin_.toQString();
        }
    }
    clearPinCache();
    return {};
}

void CardCertificate::clearPinCache() {
    cachedPin_.wipe();
    pinCacheTime_.reset();
}

void CardCertificate::setClock(Clock newClock) {
    // An empty function restores the steady clock, since calling an empty std::function would
    // throw.
    pinClock() = newClock ? std::move(newClock) : Clock(steadyMilliseconds);
}
