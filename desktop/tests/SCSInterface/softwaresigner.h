#pragma once
// A software key and certificate behind the card-access seam of the SCS signatures: it signs as
// the card does (RSA PKCS #1 v1.5, RSASSA-PSS with a salt as long as the hash, ECDSA with a DER
// answer) and records what it was asked.

#include "Card/scscardaccess.h"
#include "SCSInterface/opensslptr.h"

#include <QByteArray>
#include <QString>

namespace testenv {

enum class SignerKey { Rsa2048, EcP256, EcP384 };

// A self-signed certificate and its key, made while the test runs.
struct SoftwareKey {
    scs::EvpPkeyPtr key;
    QByteArray certificateDer;
};
SoftwareKey makeSoftwareKey(SignerKey type, const QByteArray& commonName);

// A non-null card pointer for selections; *destroyed counts its deletions. Never dereferenced.
QSharedPointer<BufferedCard> fakeCard(int* destroyed);

class SoftwareSigner : public ScsCardAccess {
public:
    explicit SoftwareSigner(SignerKey type);

    void selectScsCertificate(const SCSSelector& selector, int timeoutSeconds, CardCertificate& signer,
                              CardCertificate& firstCa, CardCertificate& secondCa, const QString& contentType,
                              SigningCardSelection& selection) override;
    QByteArray signScsContent(const QByteArray& bytesToSign, const QString& description,
                              QString& signatureAlgorithm, int timeoutSeconds,
                              QCryptographicHash::Algorithm hash, QByteArray& signature,
                              const QString& signatureType, const CardCertificate& certificate,
                              const QString& contentType, const QSharedPointer<BufferedCard>& card, int kind,
                              bool rsaKey, const QString& requester, const QString& version,
                              const QByteArray& serverKey, const QByteArray& receivedContent) override;

    // A selection of this signer's key.
    SigningCardSelection selection();

    bool rsa = false;
    bool chooseNothing = false;
    int timeoutSeen = 0;
    QByteArray lastBytesToSign;
    QString lastDescription;
    SoftwareKey key;

private:
    int destroyed_ = 0;
    QSharedPointer<BufferedCard> card_;
};

} // namespace testenv
