#include "Card/cardcertificate.h"

#include "core/secrets.h"
#include "core/settings.h"

#include <QSslKey>

#include <chrono>
#include <utility>

namespace {

std::int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CardCertificate::Clock& pinClock() {
    static CardCertificate::Clock current = steadyMilliseconds;
    return current;
}

// A copy that shares no storage with the original.
QString deepCopy(const QString& text) {
    if (text.isNull()) {
        return {};
    }
    return QString(text.constData(), text.size());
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

CardCertificate::CardCertificate(const CardCertificate& other)
    : minPinLength(other.minPinLength), maxPinLength(other.maxPinLength), pinTriesLeft(other.pinTriesLeft),
      pinReference(other.pinReference), keyPath(other.keyPath), certificatePath(other.certificatePath),
      kind(other.kind), issuerName(other.issuerName), subjectName(other.subjectName),
      certificate_(other.certificate_), cachedPin_(deepCopy(other.cachedPin_)),
      pinCacheTime_(other.pinCacheTime_) {}

CardCertificate::CardCertificate(CardCertificate&& other) noexcept
    : minPinLength(other.minPinLength), maxPinLength(other.maxPinLength), pinTriesLeft(other.pinTriesLeft),
      pinReference(other.pinReference), keyPath(std::move(other.keyPath)),
      certificatePath(std::move(other.certificatePath)), kind(other.kind),
      issuerName(std::move(other.issuerName)), subjectName(std::move(other.subjectName)),
      certificate_(std::move(other.certificate_)), cachedPin_(std::exchange(other.cachedPin_, QString())),
      pinCacheTime_(std::exchange(other.pinCacheTime_, {})) {}

CardCertificate& CardCertificate::operator=(const CardCertificate& other) {
    if (this == &other) {
        return *this;
    }
    wipeString(cachedPin_);
    minPinLength = other.minPinLength;
    maxPinLength = other.maxPinLength;
    pinTriesLeft = other.pinTriesLeft;
    pinReference = other.pinReference;
    keyPath = other.keyPath;
    certificatePath = other.certificatePath;
    kind = other.kind;
    issuerName = other.issuerName;
    subjectName = other.subjectName;
    certificate_ = other.certificate_;
    cachedPin_ = deepCopy(other.cachedPin_);
    pinCacheTime_ = other.pinCacheTime_;
    return *this;
}

CardCertificate& CardCertificate::operator=(CardCertificate&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    wipeString(cachedPin_);
    minPinLength = other.minPinLength;
    maxPinLength = other.maxPinLength;
    pinTriesLeft = other.pinTriesLeft;
    pinReference = other.pinReference;
    keyPath = std::move(other.keyPath);
    certificatePath = std::move(other.certificatePath);
    kind = other.kind;
    issuerName = std::move(other.issuerName);
    subjectName = std::move(other.subjectName);
    certificate_ = std::move(other.certificate_);
    cachedPin_ = std::exchange(other.cachedPin_, QString());
    pinCacheTime_ = std::exchange(other.pinCacheTime_, {});
    return *this;
}

CardCertificate::~CardCertificate() {
    wipeString(cachedPin_);
}

bool CardCertificate::setCertificateDer(const QByteArray& der) {
    certificate_ = QSslCertificate(der, QSsl::Der);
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
    return certificate_.publicKey().algorithm();
}

bool CardCertificate::isValid() const {
    return !certificate_.isNull() && !issuerName.isEmpty() && !subjectName.isEmpty() && !keyPath.isEmpty() &&
           !certificatePath.isEmpty();
}

bool CardCertificate::isSameCertificate(const CardCertificate& other) const {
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
    clearPinCache();
    if (kind == 0 && Settings::instance()->pin1BufferTimeout() > 0) {
        cachedPin_ = deepCopy(pin);
        pinCacheTime_ = pinClock()();
    }
    wipeString(pin);
}

QString CardCertificate::cachedPin() {
    if (pinCacheTime_) {
        const std::int64_t elapsed = pinClock()() - *pinCacheTime_;
        if (elapsed <= std::int64_t(Settings::instance()->pin1BufferTimeout()) * 1000) {
            return deepCopy(cachedPin_);
        }
    }
    clearPinCache();
    return {};
}

void CardCertificate::clearPinCache() {
    wipeString(cachedPin_);
    pinCacheTime_.reset();
}

void CardCertificate::setClock(Clock newClock) {
    pinClock() = newClock ? std::move(newClock) : Clock(steadyMilliseconds);
}
