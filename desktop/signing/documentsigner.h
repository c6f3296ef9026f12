#pragma once
// PAdES signing of a local PDF file with the card's non-repudiation key. The signature goes into
// a copy of the document as an incremental update (sub-filter ETSI.CAdES.detached) together with
// the certificate chain and, when they can be fetched, a CRL and an OCSP response in a document
// security store. With a configured time-stamp authority the signature gets a signature time
// stamp and the document a second update with a document time stamp. The input file is never
// changed: the output is built in a temporary file beside it and renamed when complete.
//
// signPdf reports every outcome in a message box and the log; it never throws.

#include "SCSInterface/opensslptr.h"
#include "core/outgoingrequest.h"
#include "signing/sha256.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class ScsCardAccess;
class TimeStampHandler;

// What the incremental updates need of the input document.
struct PdfSigningInput {
    QByteArray pageReference; // the first page, as "4 0 R"
    QByteArray fieldList;     // /AcroForm /Fields without brackets
    QByteArray formRest;      // the other /AcroForm entries without << >>, /SigFlags dropped
    QByteArray certificateList, crlList, ocspList; // the /DSS arrays without brackets
    QByteArray catalogRest;                        // catalog entries other than /AcroForm and /DSS
    QByteArray id, info;                           // trailer /ID and /Info as printed; empty when absent
    QByteArray infoObject;           // a direct /Info dictionary, which the update makes an object of
    std::int64_t highestObject = -1; // M: also at least the previous trailer's /Size - 1
    int signatureCount = 0;          // S: dictionaries of /Type /Sig
    std::int64_t inputSize = 0;
    std::int64_t previousXref = 0; // the number behind the last "startxref"
};

// The objects of an incremental update in number order, and where each begins in the text (the
// first digit of its number), recorded as it was written.
struct UpdateBody {
    QByteArray text;
    QList<qsizetype> offsets;
    // Appends "\nN 0 obj\n", the content and "\nendobj".
    void add(std::int64_t object, const QByteArray& content);
};

// Texts of the signature update that the document time-stamp update reuses.
struct SignatureUpdate {
    QByteArray catalog;           // the dictionary of object M+1
    std::int64_t firstObject = 0; // M+1
    int objectCount = 0;          // N
    std::int64_t startxref = 0;   // of the update
};

class DocumentSigner : public QObject {
    Q_OBJECT

public:
    // Reserved /Contents digits of the signature and of the document time stamp.
    static constexpr int kSignatureDigits = 32768;
    static constexpr int kTimeStampDigits = 16384;
    // Characters between "/ByteRange[" and "/Contents": "0 0 0 0]" and 20 blanks.
    static constexpr int kByteRangeSpace = 28;
    // How long a revocation request and a time-stamp request may take.
    static constexpr int kRevocationWaitMs = 3000;
    static constexpr int kTimeStampWaitMs = 5000;
    // The most of a CRL and of an OCSP answer that is read. With the certificates and the rest of
    // the update they stay below the 99999 bytes that the second byte range of a document of the
    // largest size may count in the reserved space.
    static constexpr qint64 kMaxCrlBytes = 64 * 1024;
    static constexpr qint64 kMaxOcspBytes = 16 * 1024;
    // The largest document signed: its byte range, whose numbers have up to nine digits, fits the
    // reserved space.
    static constexpr std::int64_t kMaxDocumentBytes = 900'000'000;

    explicit DocumentSigner(QObject* parent = nullptr);
    ~DocumentSigner() override;

    // Signs the file; returns when the signing has ended. The card buffer (or any other card
    // access) chooses the certificate and signs.
    void signPdf(ScsCardAccess* cardBuffer, const QString& path, int documentType);

    // The path of the last successful signing; empty after a failure.
    const QString& lastOutput() const { return lastOutput_; }

    static QString documentExtension(int documentType);
    // The path without the suffix of its file name (folders are not searched); null when the
    // file name has no ".".
    static QString pathWithoutExtension(const QByteArray& path);
    // base_signed.ext, then base_signed (1).ext, ... : the first name not taken.
    static QString outputPath(const QString& inputPath, int documentType);

    // PDF reading.
    enum class ReadResult {
        Ok,
        Structure,
        Encrypted,
        Damaged,
        Count,
        Read,
        Startxref,
        NoChangesAllowed, // certified by a signature that allows no changes
        HeaderOffset,     // bytes before the "%PDF-" header
        TooLarge          // above kMaxDocumentBytes
    };
    static ReadResult readDocument(const QString& path, PdfSigningInput& input);

    // Update texts.
    // A PDF text string: a literal with \ ( ) and non-printing bytes escaped, or UTF-16BE with
    // a byte-order mark when the text is not Latin-1.
    static QByteArray pdfString(const QString& text);
    static QByteArray streamObjectText(const QByteArray& data);
    static UpdateBody signatureUpdateBody(const PdfSigningInput& input, const QString& name,
                                          const QByteArray& time, const QList<QByteArray>& streams,
                                          bool withRevocation, QByteArray& catalog);
    // The signature update's catalog (its dictionary) with the time-stamp field first in /Fields.
    static UpdateBody timeStampUpdateBody(const PdfSigningInput& input, const QByteArray& signatureCatalog,
                                          std::int64_t newFirst, QByteArray& catalog);
    // The xref section and trailer of an update whose body is appended at offset `base`.
    static QByteArray xrefAndTrailer(const UpdateBody& body, std::int64_t base, std::int64_t firstObject,
                                     std::int64_t size, std::int64_t previous, const PdfSigningInput& input);
    static QByteArray signingTime(const QDateTime& utc);

    // File patching. findObject searches from `from` (the start of the update).
    static bool findObject(const QString& path, std::int64_t from, std::int64_t objectNumber,
                           std::int64_t& byteRangePosition, std::int64_t& contentsPosition);
    static bool writeByteRange(const QString& path, std::int64_t byteRangePosition,
                               std::int64_t contentsPosition, int digits, std::int64_t totalSize);
    // SHA-256 over the two byte ranges of the file, carrying on from `prefix`, the hash of the
    // file's first prefixLength bytes (they lie in the first range); nullopt when a range cannot be
    // read.
    static std::optional<QByteArray> digestByteRanges(QIODevice& file, std::int64_t contentsPosition,
                                                      int digits, std::int64_t totalSize,
                                                      const Sha256& prefix, std::int64_t prefixLength,
                                                      int* failedRange = nullptr);
    static bool writeSignatureValue(const QString& path, std::int64_t offset, const QByteArray& hex);

    // Revocation.
    static QString crlDistributionPointUrl(X509* certificate);
    static QString ocspResponderUrl(X509* certificate);
    void requestCrl(const QString& url);
    // Throws SCSException 500 when the request cannot be built.
    void requestOcspResponse(X509* certificate, X509* issuer);
    enum class OcspVerdict { Good, Revoked, Unusable };
    // The status of the certificate in an OCSP response to a request for its ID; Unusable unless
    // the issuer signed the response, or a responder that the issuer certified for OCSP signing.
    static OcspVerdict checkOcspResponse(const QByteArray& response, X509* certificate, X509* issuer);

    TimeStampHandler* timeStampHandler() const { return timeStamps_; }

protected:
    // The file from which the signed bytes are read back, open for reading; null when it cannot
    // be opened.
    virtual std::unique_ptr<QIODevice> openForReadBack(const QString& path) const;

private:
    struct Run;
    struct Placeholder;
    // The steps of a signing; each throws the failure that ends it.
    void runSigning(ScsCardAccess& cards, const QString& path, int documentType);
    static PdfSigningInput readInput(const QString& path);
    static void createWorkFile(Run& run);
    static void copyInput(Run& run);
    static void chooseCertificate(Run& run);
    // The CRL and the OCSP answer, or nothing when the user goes on without them.
    QList<QByteArray> fetchRevocationData(const Run& run);
    static bool ocspAnswerUsable(const Run& run, const QByteArray& ocsp);
    static void appendUpdate(const Run& run, const QByteArray& update);
    static void appendSignatureUpdate(Run& run, const QList<QByteArray>& revocation);
    Placeholder patchByteRange(const Run& run, std::int64_t from, std::int64_t object, int digits) const;
    // The container into its placeholder; true when it carries a signature time stamp.
    bool writeSignature(const Run& run, const Placeholder& placeholder);
    static scs::AttributeListPtr signWithCard(const Run& run, const QByteArray& digest,
                                              QByteArray& signature);
    bool addSignatureTimeStamp(const Run& run, PKCS7_SIGNER_INFO* signerInfo);
    static void writeValue(const Run& run, std::int64_t offset, const QByteArray& value, int digits);
    void addDocumentTimeStamp(const Run& run);
    static void publishOutput(Run& run);

    // The body of a revocation request's reply; empty when it failed or took too long.
    QByteArray fetch(const std::function<void()>& request);
    scs::Pkcs7Ptr fetchTimeStamp(const QByteArray& imprint);

    TimeStampHandler* timeStamps_;
    QNetworkAccessManager network_;
    OutgoingRequest revocation_;
    QEventLoop loop_;
    QString lastOutput_;
};
