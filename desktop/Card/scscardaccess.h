#pragma once
// What the SCS signatures need of the card buffer: the choice of the signing certificate and
// the card's signature with the user's PIN. The card buffer's own operations of the same names
// stand behind it in the application; tests put a software signer here.

#include "Card/cardcertificate.h"
#include "Card/scsselector.h"
#include "Card/signingcardselection.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QSharedPointer>
#include <QString>

class BufferedCard;

class ScsCardAccess {
public:
    virtual ~ScsCardAccess() = default;

    // Lets the user choose a certificate that fits the selector; fills the signer, its issuer
    // and the root certificate and the selection. Throws SCSException.
    virtual void selectScsCertificate(const SCSSelector& selector, int timeoutSeconds,
                                      CardCertificate& signer, CardCertificate& firstCa,
                                      CardCertificate& secondCa, const QString& contentType,
                                      SigningCardSelection& selection) = 0;

    // Has the card sign with the chosen key: bytesToSign hashed with hash for content type
    // "data", as they are otherwise. An empty signatureAlgorithm is replaced by "RSA" or
    // "ECDSA"; an EC signature comes DER-encoded unless signatureType is "signature-plain".
    // Returns the signature and also puts it into signature. Throws SCSException.
    virtual QByteArray signScsContent(const QByteArray& bytesToSign, const QString& description,
                                      QString& signatureAlgorithm, int timeoutSeconds,
                                      QCryptographicHash::Algorithm hash, QByteArray& signature,
                                      const QString& signatureType, const CardCertificate& certificate,
                                      const QString& contentType, const QSharedPointer<BufferedCard>& card,
                                      int kind, bool rsaKey, const QString& requester, const QString& version,
                                      const QByteArray& serverKey, const QByteArray& receivedContent) = 0;
};
