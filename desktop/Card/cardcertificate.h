#pragma once

#include "core/secrets.h"

#include <QByteArray>
#include <QMetaType>
#include <QSsl>
#include <QSslCertificate>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// One certificate read from a card, what the card says about the PIN that guards its key,
// where key and certificate lie on the card, and a short-lived cache of PIN1.
class CardCertificate {
public:
    // Milliseconds of a clock that measures elapsed time (not the wall clock).
    using Clock = std::function<std::int64_t()>;

    CardCertificate();
    explicit CardCertificate(int kind);

    int minPinLength = 0;
    int maxPinLength = 0;
    int pinTriesLeft = -1;
    int pinReference = 0;
    QByteArray keyPath;
    QByteArray certificatePath;
    int kind = 0; // 0 authentication (PIN1), 1 signing (PIN2)
    QString issuerName;
    QString subjectName;

    // Parses DER into the certificate and takes the first issuer and subject common names.
    bool setCertificateDer(const QByteArray& der);
    const QSslCertificate& certificate() const { return certificate_; }
    QByteArray toDer() const;
    QSsl::KeyAlgorithm keyAlgorithm() const;
    bool isValid() const;
    bool isSameCertificate(const CardCertificate& other) const;
    QString surname() const;
    QString givenName() const;
    QString commonName() const;
    QString serialNumber() const;

    // Takes over the fields of other that are set (not the PIN reference, kind or PIN cache).
    void merge(const CardCertificate& other);

    // Offers PIN1 for the cache ("Pin1BufferTimeout" seconds); always wipes the argument.
    void cachePin(QString& pin);
    // A copy of its own of the cached PIN while it is fresh; otherwise the cache is wiped and
    // the result is empty.
    QString cachedPin();
    void clearPinCache();

    // The clock of every record's PIN cache; tests replace it.
    static void setClock(Clock clock);

private:
    QSslCertificate certificate_;
    // Wiped when the record goes, when it is assigned over and when it is moved from.
    SecretString cachedPin_;
    std::optional<std::int64_t> pinCacheTime_;
};

Q_DECLARE_METATYPE(CardCertificate)
