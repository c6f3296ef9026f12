/*
 * Keeps a list of the certificates seen on inserted cards and uses it to clean the user's
 * certificate store when cards go. cardInserted refreshes the buffer, activates cards and then
 * records what it finds; cardRemoved reads the cards again and deletes recorded certificates that
 * are missing. cardsHandled_ links the two: while it is false, a removal skips the cards and
 * treats all recorded certificates as gone. Certificates that were never recorded stay untouched
 * in the store.
 */
#include "Card/cardeventhandler.h"

#include "Card/cardbuffer.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "platform/certstore.h"

#include <QCryptographicHash>
#include <QtDebug>

#include <exception>
#include <optional>

CardEventHandler::CardEventHandler(CardBuffer* cardBuffer, Settings* settings)
    : cardBuffer_(cardBuffer), settings_(settings) {}

CardEventHandler::~CardEventHandler() = default;

QList<CardCertificate> CardEventHandler::presentCertificates() {
    QList<CardCertificate> present;
    std::optional<SCException> failure;
    for (int kind : {0, 1}) {
        try {
            present.append(cardBuffer_->certificatesOfKind(kind, QString(), {}));
        } catch (const SCException& e) {
            // No certificate of this kind on any card says nothing about the other kind.
            if (e.code() != SCException::NoSuitableCard && e.code() != SCException::RegNumberMismatch) {
                throw;
            }
            // The first failure is kept, so when both kinds fail the caller sees the one for
            // authentication certificates.
            if (!failure) {
                failure = e;
            }
        }
    }
    // A failure counts only if nothing was found at all. With signing certificates present, a
    // missing authentication kind is dropped silently.
    if (present.isEmpty() && failure) {
        throw *failure;
    }
    return present;
}

void CardEventHandler::cardInserted() {
    qDebug() << "Handling card insertion...";
    // Set before anything can fail, so a removal after a failed insertion still reads the cards.
    cardsHandled_ = true;
    try {
        // The buffer must be current before activation and listing, which both work on its cards.
        cardBuffer_->refreshCards();
        cardBuffer_->activateUnactivatedCards(30, true);
        for (const CardCertificate& certificate : presentCertificates()) {
            const QByteArray der = certificate.toDer();
            if (!der.isEmpty()) {
                // The DER bytes are the key, so inserting the same card again replaces its entry
                // instead of adding a second one.
                recordedCertificates_.insert(der, certificate.subjectName);
            }
        }
        emit cardInsertionHandled();
    } catch (const SCException& e) {
        qDebug() << "Failure upon card insertion:" << e.code();
        logs::log(QStringLiteral("Failure upon card insertion: %1").arg(e.code()), MessageLogger::Error);
        emit cardInsertionFailed();
    } catch (const std::exception& e) {
        logs::log(QStringLiteral("Failure upon card insertion: %1").arg(QString::fromLocal8Bit(e.what())),
                  MessageLogger::Error);
        emit cardInsertionFailed();
    }
}

void CardEventHandler::cardRemoved() {
    try {
        handleRemoval();
    } catch (const std::exception& e) {
        logs::log(QStringLiteral("Failure upon card removal: %1").arg(QString::fromLocal8Bit(e.what())),
                  MessageLogger::Error);
    }
}

void CardEventHandler::handleRemoval() {
    // Runs at most twice: the second pass happens when the cards turn out to be gone, and it skips
    // reading them because cardsHandled_ is then false.
    for (;;) {
        qDebug() << "Handling card removal...";
        if (settings_ == nullptr || !settings_->cleanCertStoreOnCardRemoval()) {
            qDebug() << "Not cleaning cert store on card removal due to configuration.";
            return;
        }
        QList<CardCertificate> present;
        if (cardsHandled_) {
            try {
                cardBuffer_->refreshCards();
                present = presentCertificates();
            } catch (const SCException& e) {
                const auto code = e.code();
                if (code == SCException::NoCardFound || code == SCException::NoReaderFound ||
                    code == SCException::NoSuitableCard) {
                    // No card left is an expected result of a removal, not an error. The next pass
                    // goes on with an empty list, which marks every recorded certificate as gone.
                    cardsHandled_ = false;
                    continue;
                }
                qDebug() << "Failure upon card removal:" << code;
                logs::log(QStringLiteral("Failure upon card removal: %1").arg(code), MessageLogger::Error);
                // After any other failure it is unknown which cards are still there, so nothing is
                // deleted.
                return;
            }
        }
        removeCertificatesFromStore(present);
        return;
    }
}

void CardEventHandler::removeCertificatesFromStore(const QList<CardCertificate>& present) {
    // Collected first and deleted later, because removing entries from the map during this loop
    // would invalidate its iterator.
    QList<QByteArray> gone;
    for (auto it = recordedCertificates_.cbegin(); it != recordedCertificates_.cend(); ++it) {
        bool stillThere = false;
        for (const CardCertificate& certificate : present) {
            stillThere = stillThere || certificate.toDer() == it.key();
        }
        if (!stillThere) {
            gone.append(it.key());
        }
    }

    using namespace winapi;
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, nullptr, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
    if (store == nullptr) {
        logs::log(QStringLiteral("Updating certificate store failed upon opening: %1").arg(GetLastError()),
                  MessageLogger::Warning);
        return;
    }
    for (const QByteArray& der : gone) {
        // Copied now, since the entry may be removed before the name is logged.
        const QString name = recordedCertificates_.value(der);
        // The store finds a certificate by the SHA-1 of its whole DER encoding. The array must
        // stay alive during the search, as the blob only points into it.
        QByteArray thumbprint = QCryptographicHash::hash(der, QCryptographicHash::Sha1);
        CRYPT_HASH_BLOB blob{static_cast<winapi::DWORD>(thumbprint.size()),
                             reinterpret_cast<winapi::BYTE*>(thumbprint.data())};
        PCCERT_CONTEXT context = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                            CERT_FIND_SHA1_HASH, &blob, nullptr);
        // A certificate that is not found in the store keeps its record and is looked for again at
        // the next cleaning.
        if (context == nullptr) {
            continue;
        }
        // This call frees the context whether it succeeds or not, so the context must not be used
        // or freed afterwards. The record goes only on success; a failed deletion is tried again
        // at the next cleaning.
        if (CertDeleteCertificateFromStore(context)) {
            recordedCertificates_.remove(der);
            qDebug().noquote() << "Removed certificate" << (QLatin1Char('"') + name + QLatin1Char('"'))
                               << "from certificate store";
        } else {
            logs::log(QStringLiteral("Failed to delete certificate %1 from store: %2")
                          .arg(name)
                          .arg(GetLastError()),
                      MessageLogger::Warning);
        }
    }
    if (!CertCloseStore(store, 0)) {
        logs::log(QStringLiteral("Updating certificate store failed upon closing: %1").arg(GetLastError()),
                  MessageLogger::Warning);
    }
}
