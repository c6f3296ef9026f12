#pragma once
// The SCS "cms" and "cms-pades" answers: a PKCS #7 SignedData (DER) around one card signature
// over the CMS signed attributes. The SCS engine's createCmsSignature runs this for plain sign
// requests and for transactions, which differ only in how the signing key was chosen.

#include "Card/scscardaccess.h"
#include "Card/scsselector.h"
#include "Card/signingcardselection.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

struct CmsSignatureInput {
    QByteArray content;
    QString contentType;   // "data" (the content itself) or "digest" (a ready digest of it)
    QString signatureType; // "cms" or "cms-pades"
    QString hashName;      // "SHA256", "SHA384" or "SHA512"
    QCryptographicHash::Algorithm hash = QCryptographicHash::Sha256;
    SigningCardSelection key;
    QString origin;
    QString version;
    QByteArray serverKey;
};

// The certificate choice of a plain sign request (30 s for the user). Throws SCSException: the
// card layer's own failures, or 500 when nothing was chosen.
void selectCmsSigner(ScsCardAccess& cards, const SCSSelector& selector, const QString& contentType,
                     CardCertificate& signer, CardCertificate& firstCa, CardCertificate& secondCa,
                     SigningCardSelection& selection);

// The DER of the ContentInfo. signatureAlgorithm is the request's name, which the card layer
// fills in when empty ("RSA", "RSASSA-PSS" or "ECDSA"). Throws SCSException.
QByteArray createCmsSignature(ScsCardAccess& cards, const CmsSignatureInput& input,
                              QString& signatureAlgorithm);
