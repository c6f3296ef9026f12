#pragma once
// The local peers of the document-signing tests (data/services.py: test PKI, time-stamp
// authority, CRLs and `openssl ocsp`), a software card that signs with the test PKI's keys, the
// test documents (data/makepdfs.py) and the outside checks of a signed document. Under ctest the
// test PKI and the documents are made once per run by the fixture desktop_signing_data (folder in
// VELMORA_SIGNING_DATA); a program run by itself makes its own.

#include "Card/scscardaccess.h"
#include "SCSInterface/opensslptr.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace signtest {

class Peers {
public:
    // Started once per test program, on ports of its own and with a copy of the test PKI of its
    // own (the tests change its files); stopped at exit.
    static Peers& instance();
    // Before the first instance(): serve the revocation data of the simulated cards' test PKI
    // (CARDSIM_DIR/pki) on the fixed ports its certificates name, instead of the own PKI's.
    static void serveCardPki(const QString& pki, int crlPort, int ocspPort);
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

// The test documents, made once; the tests only read or copy them.
QString documents();
// The documents of many structures (data/makecorpus.py), made once likewise.
QString corpus();
// A name for the document in the folder: a hard link where the file system allows one (the signer
// never writes its input), else a copy.
bool placeDocument(const QString& document, const QString& folder);
// Whether the file begins with every byte of the other.
bool startsWithFile(const QString& file, const QString& prefix);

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
    int selections = 0; // certificate choices made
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

// What signing must keep of a document: its form fields (the fully qualified names of the terminal
// fields that qpdf reaches from /AcroForm /Fields), its pages, and what qpdf warned about while
// reading them.
struct DocumentShape {
    QStringList fields;
    int pages = 0;
    QStringList warnings;
};
DocumentShape shapeOf(const QString& pdf);

// pdfsig with an NSS database that trusts the given CA certificate (PEM); its output. pdfsig asks
// the OCSP responder that the signer certificate names, so that responder must run: poppler 22.12
// takes NSS's last error code as the certificate verdict even after a successful chain check, and
// without a completed OCSP check that code is a left-over one ("extension not found", "connection
// refused"), which it reports as "Unknown issue with Certificate or corrupted data".
QString pdfsig(const QString& pdf, const QString& caPem);

} // namespace signtest
