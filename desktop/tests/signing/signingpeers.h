#pragma once
// The local peers of the document-signing tests (data/services.py: test PKI, time-stamp
// authority, CRLs and `openssl ocsp`), a software card that signs with the test PKI's keys, the
// test documents (data/makepdfs.py) and the outside checks of a signed document.

#include "Card/scscardaccess.h"
#include "SCSInterface/opensslptr.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace signtest {

class Peers {
public:
    // Started once per test program; stopped at exit.
    static Peers& instance();
    QString dir;
    int httpPort = 0;
    int ocspPort = 0;
    QString tsaUrl() const { return QStringLiteral("http://127.0.0.1:%1/tsa").arg(httpPort); }
    void setTsaMode(const char* mode) const;
    ~Peers();

private:
    Peers();
    QProcess process_;
};

// The test documents, made once.
QString documents();

// Signs with a key of the test PKI (signer-rsa, signer-ec, signer-revoked) as the card would.
class SoftwareCard : public ScsCardAccess {
public:
    explicit SoftwareCard(const QString& name);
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
    bool failSigning = false;
    QString lastDescription;
    QString lastRequester;

private:
    QString name_;
    scs::EvpPkeyPtr key_;
};

struct Command {
    int exitCode = -1;
    QString output;
};
Command run(const QString& program, const QStringList& arguments);

// The signature dictionaries of a signed file: /ByteRange numbers and the /Contents value, in
// file order, read back by qpdf.
struct SignatureField {
    QList<qint64> byteRange;
    QByteArray contents; // DER, trailing zero bytes of the placeholder removed
    QByteArray subFilter;
};
QList<SignatureField> signatureFields(const QString& pdf);
// The bytes the byte range covers.
QByteArray coveredBytes(const QString& pdf, const QList<qint64>& byteRange);

// pdfsig with an NSS database that trusts the given CA certificate (PEM); its output. offline:
// without pdfsig's own OCSP check (for certificates whose responder does not run).
QString pdfsig(const QString& pdf, const QString& caPem, bool offline = false);

} // namespace signtest
