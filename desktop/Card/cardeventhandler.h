#pragma once

#include "Card/cardcertificate.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class CardBuffer;
class Settings;

// Reacts on the main thread to the card insertions and removals that the status observer
// reports: an insertion refreshes the card buffer, offers to activate new cards and records
// the certificates on the cards; a removal deletes from the user's personal certificate store
// ("MY") exactly the recorded certificates that are no longer on any card, when the settings
// ask for it.
class CardEventHandler : public QObject {
    Q_OBJECT

public:
    // Neither is owned.
    CardEventHandler(CardBuffer* cardBuffer, Settings* settings);
    ~CardEventHandler() override;

    // Deletes from "MY" the recorded certificates that are not among the present ones.
    void removeCertificatesFromStore(const QList<CardCertificate>& present);

    // The recorded certificates (DER) with their subject names.
    const QMap<QByteArray, QString>& recordedCertificates() const { return recordedCertificates_; }
    bool cardsHandled() const { return cardsHandled_; }

signals:
    void cardInsertionHandled();
    void cardInsertionFailed();

public slots:
    void cardInserted();
    void cardRemoved();

private:
    // The certificates of both kinds on the present cards, authentication certificates first.
    // A kind that no card has is no failure; throws the listing's failure when no certificate
    // of either kind is present.
    QList<CardCertificate> presentCertificates();
    void handleRemoval();

    CardBuffer* cardBuffer_;
    QMap<QByteArray, QString> recordedCertificates_;
    Settings* settings_;
    bool cardsHandled_ = false;
};
