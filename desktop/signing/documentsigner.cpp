/*
 * Signs a PDF with a card and leaves the result beside the input under a new name. The input is
 * copied to a work file, which then grows by appended updates: the first holds the card signature,
 * the second, when a time stamp server is set, a document time stamp. For both, the update is
 * written with a reserved field, its byte range is filled in and hashed, and the finished value
 * goes into the field, so these steps can't change places. One Run object carries the state
 * between steps. A step that fails throws a Failure, which signPdf logs and shows, and the work
 * file is removed on the way out.
 */
#include "signing/documentsigner.h"

#include "Card/scscardaccess.h"
#include "Card/scsselector.h"
#include "Card/signingcardselection.h"
#include "SCSInterface/scscmshandler.h"
#include "core/dialogs/dialogrunners.h"
#include "core/messagelogger.h"
#include "core/scsexception.h"
#include "core/settings.h"
#include "signing/signaturecontainer.h"
#include "signing/timestamphandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <functional>
#include <system_error>
#include <thread>

namespace {

constexpr int kCardWaitSeconds = 30;
// Bytes per read, 1 MiB; copyFile holds two such buffers whatever the size of the document.
constexpr qint64 kCopyChunk = 1 << 20;

// The free functions here have no tr(), so the texts are looked up in the "QObject" context;
// translation files must list them there.
QString translated(const char* text) {
    return QCoreApplication::translate("QObject", text);
}

// Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free. It returns a
// negative length on failure, which becomes an empty array here.
QByteArray der(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    QByteArray result(reinterpret_cast<const char*>(bytes), std::max(length, 0));
    OPENSSL_free(bytes);
    return result;
}

// The parser moves the pointer it is given, so it gets a copy. The result is null when the bytes
// don't parse, and the caller has to test for that.
scs::X509Ptr decodeCertificate(const QByteArray& bytes) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.constData());
    return scs::X509Ptr(d2i_X509(nullptr, &cursor, long(bytes.size())));
}

// Empty input does not parse, so a download that brought nothing counts as no CRL.
bool isCrl(const QByteArray& bytes) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.constData());
    X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, long(bytes.size()));
    X509_CRL_free(crl);
    return crl != nullptr;
}

// Removes the file it guards unless released.
class RemoveOnExit {
public:
    // An empty path switches the guard off, and release() relies on that. The destructor also runs
    // while a Failure unwinds the stack, which is how an abandoned signing loses its work file.
    explicit RemoveOnExit(QString path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        if (!path_.isEmpty()) {
            QFile::remove(path_);
        }
    }
    void release() { path_.clear(); }

private:
    QString path_;
};

// `opened` lets the caller tell a file that could not be opened from one that could not be
// written. The flush matters because QFile buffers: write() can accept all the data although the
// disk has no room for it.
bool appendTo(const QString& path, const QByteArray& data, bool& opened) {
    QFile file(path);
    opened = file.open(QIODevice::WriteOnly | QIODevice::Append);
    if (!opened) {
        return false;
    }
    const bool written = file.write(data) == data.size() && file.flush();
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

// Copies the file and hashes what it copies; the number of bytes copied, -1 on failure. A chunk
// is hashed on a thread of its own while the next one is read and written.
qint64 copyFile(const QString& from, const QString& to, Sha256& hash) {
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        return -1;
    }
    // Two buffers take turns: while one is being hashed, the next chunk is read into the other, so
    // the hash never sees bytes that are being overwritten.
    QByteArray buffers[2] = {QByteArray(kCopyChunk, Qt::Uninitialized),
                             QByteArray(kCopyChunk, Qt::Uninitialized)};
    std::thread hashing;
    // Waits for the running hash, if there is one. Assigning to or destroying a std::thread that
    // is still joinable ends the program, so this comes before each new thread and before each
    // return from the loop.
    const auto hashed = [&hashing] {
        if (hashing.joinable()) {
            hashing.join();
        }
    };
    qint64 copied = 0;
    try {
        for (int current = 0;; current = 1 - current) {
            char* chunk = buffers[current].data();
            const qint64 got = in.read(chunk, kCopyChunk);
            const bool written = got > 0 && out.write(chunk, got) == got;
            // Joining here keeps the chunks in file order in the hash and frees the other buffer
            // for the next round. It comes before the result is tested so that the hash is
            // complete when the count is returned.
            hashed();
            if (!written) {
                // A read of 0 bytes is the end of the file; a read error or a short write gives
                // -1. A file of 2.5 MiB takes rounds of 1, 1 and 0.5 MiB, then a read of 0 returns
                // 2621440.
                return got == 0 ? copied : -1;
            }
            // The pointer and the length are captured by value because both variables end with
            // this round while the thread runs on into the next.
            hashing = std::thread([&hash, chunk, got] { hash.add(chunk, got); });
            copied += got;
        }
    } catch (const std::system_error&) {
        hashed();
        return -1;
    }
}

// A failure of the signing: the log line and the message shown to the user.
class Failure {
public:
    // The log line stays in English while the message is already translated, so the two may also
    // differ in detail.
    Failure(QString logLine, QString message) : log(std::move(logLine)), text(std::move(message)) {}
    QString log;
    QString text;
};

// The same text in the log and, translated, in the message box.
Failure failure(const char* text, const QString& argument) {
    // The text must contain %1 for the argument, and the same literal is the key of the
    // translation.
    return Failure(QString::fromLatin1(text).arg(argument), translated(text).arg(argument));
}

} // namespace

DocumentSigner::DocumentSigner(QObject* parent)
    : QObject(parent), timeStamps_(new TimeStampHandler(Settings::instance()->timeStampServer())),
      revocation_(&network_, QStringLiteral("CRL/OSCP request resulted in errors: ")) {
    // Limits the wait for a time stamp answer, since fetchTimeStamp holds up the signing until the
    // handler reports.
    timeStamps_->setDeadline(kTimeStampWaitMs);
}

DocumentSigner::~DocumentSigner() {
    delete timeStamps_;
}

// Types other than 0 and 1 give a null string, and the output name then ends without an extension.
QString DocumentSigner::documentExtension(int documentType) {
    return documentType == 0 || documentType == 1 ? QStringLiteral(".pdf") : QString();
}

// The last dot counts only if it comes after the last separator of either kind: "/docs/a.b.pdf"
// gives "/docs/a.b", while "/docs.old/file" gives a null string because its dot belongs to the
// directory.
QString DocumentSigner::pathWithoutExtension(const QByteArray& path) {
    const QString text = QString::fromUtf8(path);
    const qsizetype separator =
        std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < separator) {
        return QString();
    }
    return text.left(dot);
}

// For "report.pdf" of type 0 this tries "report_signed.pdf", then "report_signed (1).pdf", and so
// on to the first free name. Nothing reserves that name, so publishOutput has to cope with its
// being taken later. The result is null if the input name has no extension.
QString DocumentSigner::outputPath(const QString& inputPath, int documentType) {
    const QString base = pathWithoutExtension(inputPath.toUtf8());
    if (base.isNull()) {
        return QString();
    }
    const QString extension = documentExtension(documentType);
    QString candidate = base + QStringLiteral("_signed") + extension;
    // exists() follows links and is false for a link whose target is gone, so links are tested
    // separately; otherwise such a name would pass as free.
    for (int n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        candidate = base + QStringLiteral("_signed (%1)").arg(n) + extension;
    }
    return candidate;
}

// Turns one asynchronous request into a call that returns the body. Any outcome but Data leaves
// the result empty, so callers see a refused, failed or oversized answer alike as "nothing
// fetched".
QByteArray DocumentSigner::fetch(const std::function<void()>& request) {
    QByteArray fetched;
    // Connected before the request starts, so that an answer arriving at once is not missed.
    const QMetaObject::Connection connection =
        connect(&revocation_, &OutgoingRequest::finished, this,
                [&fetched](OutgoingRequest::Outcome outcome, const QByteArray& body) {
                    if (outcome == OutgoingRequest::Outcome::Data) {
                        fetched = body;
                    } else if (outcome == OutgoingRequest::Outcome::TooLarge) {
                        logs::debug(QStringLiteral("Revocation answer is larger than its limit"));
                    }
                });
    runUntil(loop_, &revocation_, &OutgoingRequest::finished, request);
    // The lambda writes to a local variable of this call; left connected, it would also run for
    // the next request, when that variable is gone.
    disconnect(connection);
    return fetched;
}

// The imprint must be a SHA-256 digest, as the request declares that algorithm. Callers test the
// returned token for null.
scs::Pkcs7Ptr DocumentSigner::fetchTimeStamp(const QByteArray& imprint) {
    runUntil(loop_, timeStamps_, &TimeStampHandler::timeStampReady,
             [this, &imprint] { timeStamps_->sendRequest(imprint, NID_sha256); });
    return timeStamps_->takeResponse();
}

void DocumentSigner::signPdf(ScsCardAccess* cardBuffer, const QString& path, int documentType) {
    // Cleared first so that after a failed signing the path of an earlier success is not taken for
    // this one's.
    lastOutput_.clear();
    try {
        if (cardBuffer == nullptr) {
            throw Failure(QStringLiteral("Unexpected error in initiate sign"),
                          translated("Error in creating signature"));
        }
        runSigning(*cardBuffer, path, documentType);
    } catch (const Failure& failure) {
        logs::debug(failure.log);
        showMessageBox(failure.text, QMessageBox::Critical);
    }
}

// What one signing carries from step to step.
struct DocumentSigner::Run {
    Run(ScsCardAccess& cardAccess, const QString& input, int type)
        : cards(cardAccess), path(input), documentType(type) {}
    ScsCardAccess& cards;
    QString path;
    int documentType = 0;
    // Empty means no time stamps at all. Read once at the start, so all steps of a signing agree
    // on it.
    QString tsaUrl;
    PdfSigningInput input;
    QString output; // the name the signed document gets
    QString work;   // the file it is built in, beside the output
    CardCertificate signer;
    CardCertificate firstCa;
    CardCertificate secondCa;
    // The card and key details found with the certificate; signWithCard passes them on so that the
    // signature comes from the card that was chosen.
    SigningCardSelection selection;
    // The parsed forms of signer, firstCa and secondCa, in that order. chooseCertificate lets the
    // signing go on only if all three are set.
    scs::X509Ptr certificate;
    scs::X509Ptr issuer;
    scs::X509Ptr root;
    SignatureUpdate update;
    std::int64_t size = 0; // the trailer's /Size after the signature update
    Sha256 inputHash;      // of the input's bytes, which begin both updates' first byte range
};

// The reserved field of an update, once its byte range is written.
struct DocumentSigner::Placeholder {
    std::int64_t contents = 0; // the first digit of /Contents
    QByteArray digest;         // SHA-256 over the byte ranges
};

void DocumentSigner::runSigning(ScsCardAccess& cards, const QString& path, int documentType) {
    logs::debug(QStringLiteral("Initiating document signing..."));
    Run run(cards, path, documentType);
    run.tsaUrl = Settings::instance()->timeStampServer();
    // The handler lives as long as the signer, so it is given the current address for each
    // signing.
    timeStamps_->setUrl(run.tsaUrl);

    run.input = readInput(path);
    createWorkFile(run);
    // Placed directly after the work file is created: each later step may throw, and the file must
    // then go.
    RemoveOnExit cleanup(run.work);
    copyInput(run);
    chooseCertificate(run);
    const QList<QByteArray> revocation = fetchRevocationData(run);
    appendSignatureUpdate(run, revocation);
    // The signature field is the third object of the update, hence firstObject + 2.
    const Placeholder signature =
        patchByteRange(run, run.input.inputSize, run.update.firstObject + 2, kSignatureDigits);
    const bool signatureTimeStamp = writeSignature(run, signature);
    // If the user chose to go on without the signature's time stamp, the document time stamp is
    // left out too, and the server is not asked again.
    if (!run.tsaUrl.isEmpty() && signatureTimeStamp) {
        addDocumentTimeStamp(run);
    }
    publishOutput(run);
    // Only now has the work file got its final name; a throw before this line still removes it.
    cleanup.release();
    lastOutput_ = run.output;
    // "succesfully" is the intended spelling of this text; keep it.
    logs::debug(QStringLiteral("%1 signed succesfully!").arg(run.output));
    showMessageBox(translated("%1 signed succesfully!").arg(run.output), QMessageBox::Information);
}

PdfSigningInput DocumentSigner::readInput(const QString& path) {
    PdfSigningInput input;
    // A new ReadResult value needs a case of its own here: without one, control would reach the
    // return as if the document had been read.
    switch (readDocument(path, input)) {
    case ReadResult::Ok:
        break;
    case ReadResult::Structure:
    case ReadResult::Startxref:
        throw Failure(QStringLiteral("Error in processing %1, file might be corrupted").arg(path),
                      translated("Error in reading %1").arg(path));
    case ReadResult::Count:
        throw Failure(QStringLiteral("Error in processing %1").arg(path),
                      translated("Error in reading %1").arg(path));
    case ReadResult::Read:
        throw failure("Error in reading %1", path);
    case ReadResult::Encrypted:
        throw failure("%1 is encrypted and cannot be signed", path);
    case ReadResult::Damaged:
        throw failure("%1 is damaged and cannot be signed without repairing it", path);
    case ReadResult::NoChangesAllowed:
        throw failure("%1 is certified by a signature that allows no changes: it cannot be signed", path);
    case ReadResult::HeaderOffset:
        throw failure("%1 has data before its PDF header and cannot be signed", path);
    case ReadResult::TooLarge: {
        const QString megabytes = QString::number(kMaxDocumentBytes / 1'000'000);
        // Both arguments are filled in by one call, so a "%2" within the path is not replaced by
        // the size.
        throw Failure(QStringLiteral("%1 is larger than %2 MB and cannot be signed").arg(path, megabytes),
                      translated("%1 is larger than %2 MB and cannot be signed").arg(path, megabytes));
    }
    }
    return input;
}

void DocumentSigner::createWorkFile(Run& run) {
    run.output = outputPath(run.path, run.documentType);
    if (run.output.isNull()) {
        throw failure("Unable to parse file name %1", run.path);
    }
    const QFileInfo outputInfo(run.output);
    // Created in the output's directory so that publishOutput can rename it without crossing file
    // systems. For "report_signed.pdf" the name is ".report_signed.", six random characters and
    // ".part".
    QTemporaryFile temporary(outputInfo.absolutePath() + QStringLiteral("/.") +
                             outputInfo.completeBaseName() + QStringLiteral(".XXXXXX.part"));
    // The file must outlive this object, which closes it on return; runSigning's guard takes over
    // its removal.
    temporary.setAutoRemove(false);
    if (!temporary.open()) {
        throw failure("Unable to open %1", run.output);
    }
    run.work = temporary.fileName();
}

void DocumentSigner::copyInput(Run& run) {
    // The hash gathered during the copy gives both byte range digests their start, as the input's
    // bytes stand unchanged at the front of the file.
    const qint64 copied = copyFile(run.path, run.work, run.inputHash);
    if (copied < 0) {
        throw failure("Error in writing to file %1", run.output);
    }
    if (copied != run.input.inputSize) {
        // Changed since it was read: the update would not fit it.
        throw failure("Error in reading %1", run.path);
    }
    // The temporary file is private; the signed document gets the input's permissions.
    QFile::setPermissions(run.work, QFileInfo(run.path).permissions() | QFileDevice::ReadOwner |
                                        QFileDevice::WriteOwner);
}

void DocumentSigner::chooseCertificate(Run& run) {
    SCSSelector selector;
    // Restricts the choice to certificates meant for signatures rather than, say, for login.
    selector.keyusages = QStringList{QStringLiteral("nonRepudiation")};
    try {
        run.cards.selectScsCertificate(selector, kCardWaitSeconds, run.signer, run.firstCa, run.secondCa,
                                       QStringLiteral("data"), run.selection);
    } catch (const SCSException& e) {
        throw Failure(QStringLiteral("Error in initiate sign: %1").arg(e.message()),
                      translated("Error in creating signature"));
    } catch (...) {
        throw Failure(QStringLiteral("Unexpected error in initiate sign"),
                      translated("Error in creating signature"));
    }
    // The card is needed again for the signature, so a selection that names none ends here.
    if (run.selection.card.isNull()) {
        throw Failure(QStringLiteral("Unexpected error in initiate sign"),
                      translated("Error in creating signature"));
    }
    run.certificate = decodeCertificate(run.signer.toDer());
    run.issuer = decodeCertificate(run.firstCa.toDer());
    run.root = decodeCertificate(run.secondCa.toDer());
    if (!run.certificate || !run.issuer || !run.root) {
        throw Failure(QStringLiteral("Error in processing certificates"),
                      translated("Error in creating signature"));
    }
}

// Returns either both answers, CRL first, or an empty list. If one is missing or unusable the
// other is dropped as well, and the user decides whether to sign without revocation data.
QList<QByteArray> DocumentSigner::fetchRevocationData(const Run& run) {
    // The CRL that the first CA certificate names (the one that vouches for that CA), and the OCSP
    // answer about the signer certificate.
    QByteArray crl;
    QByteArray ocsp;
    try {
        const QString crlUrl = crlDistributionPointUrl(run.issuer.get());
        crl = fetch([&] { requestCrl(crlUrl); });
        if (!isCrl(crl)) {
            crl.clear();
        }
    } catch (...) {
        throw Failure(QStringLiteral("Error in fetching CRLs"),
                      translated("Error in fetching revocation information"));
    }
    try {
        ocsp = fetch([&] { requestOcspResponse(run.certificate.get(), run.issuer.get()); });
    } catch (...) {
        throw Failure(QStringLiteral("Error in fetching OSCPs for user cert"),
                      translated("Error in fetching revocation information"));
    }
    // This check stands outside the try blocks on purpose: it throws when the certificate is
    // revoked, and the catch above would turn that into a mere fetching error.
    if (!ocsp.isEmpty() && !ocspAnswerUsable(run, ocsp)) {
        ocsp.clear();
    }
    if (!crl.isEmpty() && !ocsp.isEmpty()) {
        return {crl, ocsp};
    }
    if (!askConfirmation(translated(
            "Unable to retrieve revocation information. Do you want to continue the signing process?"))) {
        throw Failure(QStringLiteral("Error in fetching OSCPs/CLRs: user cancelled operation"),
                      translated("Error in fetching revocation information: user cancelled operation"));
    }
    return {};
}

// A revoked certificate ends the signing without a question to the user. An answer that is merely
// unusable is treated as missing, and the user may continue.
bool DocumentSigner::ocspAnswerUsable(const Run& run, const QByteArray& ocsp) {
    switch (checkOcspResponse(ocsp, run.certificate.get(), run.issuer.get())) {
    case OcspVerdict::Good:
        return true;
    case OcspVerdict::Revoked:
        throw Failure(QStringLiteral("OCSP responder reports the signing certificate revoked"),
                      translated("The signing certificate has been revoked. The document was not signed."));
    case OcspVerdict::Unusable:
        break;
    }
    logs::debug(QStringLiteral("OCSP response does not answer for the signing certificate"));
    return false;
}

// The messages name the output, not the hidden work file, because that is the name the user will
// know.
void DocumentSigner::appendUpdate(const Run& run, const QByteArray& update) {
    bool opened = false;
    if (!appendTo(run.work, update, opened)) {
        if (!opened) {
            throw failure("Unable to open %1", run.output);
        }
        throw failure("Error in writing to file %1", run.output);
    }
}

void DocumentSigner::appendSignatureUpdate(Run& run, const QList<QByteArray>& revocation) {
    const bool withRevocation = !revocation.isEmpty();
    const QList<QByteArray> streams =
        QList<QByteArray>{der(run.certificate.get()), der(run.issuer.get()), der(run.root.get())} +
        revocation;
    SignatureUpdate& update = run.update;
    update.firstObject = run.input.highestObject + 1;
    // With the input's highest object 20 and both revocation answers there are 5 streams, so 9
    // objects, numbered 21 to 29. A direct info dictionary adds a tenth, number 30.
    update.objectCount = int(streams.size()) + 4 + (run.input.infoObject.isEmpty() ? 0 : 1);
    const UpdateBody body =
        signatureUpdateBody(run.input, run.signer.commonName(), signingTime(QDateTime::currentDateTimeUtc()),
                            streams, withRevocation, update.catalog);
    if (!run.input.infoObject.isEmpty()) {
        // Both updates' trailers refer to the object the direct dictionary became.
        run.input.info = QByteArray::number(qint64(update.firstObject + update.objectCount - 1)) + " 0 R";
    }
    // /Size is one more than the highest object number: 30 in the example without the info
    // dictionary, 31 with it.
    run.size = std::max(update.firstObject + update.objectCount, run.input.highestObject + 1);
    const QByteArray trailer = xrefAndTrailer(body, run.input.inputSize, update.firstObject, run.size,
                                              run.input.previousXref, run.input);
    // The update starts where the input ends, so its cross-reference table follows the body: input
    // 10000 and body 6000 give 16000. The time stamp update needs this offset to link back to this
    // one.
    update.startxref = run.input.inputSize + body.text.size();
    logs::debug(QStringLiteral("Writing update to %1...").arg(run.output));
    appendUpdate(run, body.text + trailer);
}

// Expects the update to be complete in the work file, since the byte range reaches to the file's
// end. The search starts at `from`, the beginning of that update, which keeps it out of the older
// parts of the document.
DocumentSigner::Placeholder DocumentSigner::patchByteRange(const Run& run, std::int64_t from,
                                                           std::int64_t object, int digits) const {
    std::int64_t byteRange = 0;
    Placeholder placeholder;
    if (!findObject(run.work, from, object, byteRange, placeholder.contents)) {
        throw Failure(QStringLiteral("Could not find necessary values in %1").arg(run.output),
                      translated("Error in reading %1").arg(run.output));
    }
    const std::int64_t total = QFileInfo(run.work).size();
    // The byte range is itself among the hashed bytes, so it has to be written before the digest
    // is taken.
    if (!writeByteRange(run.work, byteRange, placeholder.contents, digits, total)) {
        throw Failure(QStringLiteral("Unexpected error in updating %1").arg(run.output),
                      translated("Error in writing to %1").arg(run.output));
    }
    logs::debug(QStringLiteral("Reading bytes to be signed..."));
    const std::unique_ptr<QIODevice> file = openForReadBack(run.work);
    if (!file) {
        throw failure("Unable to open %1", run.output);
    }
    int failedRange = -1;
    // The run is const here, so the input's hash stays as it was and can start the digest of the
    // second update too.
    const std::optional<QByteArray> digest = digestByteRanges(
        *file, placeholder.contents, digits, total, run.inputHash, run.input.inputSize, &failedRange);
    if (!digest) {
        throw Failure(failedRange == 1 ? QStringLiteral("Unexpected error reading second byte range")
                                       : QStringLiteral("Unexpected error reading first byte range"),
                      translated("Error in reading %1").arg(run.output));
    }
    placeholder.digest = *digest;
    return placeholder;
}

// The result tells whether the signature received a time stamp token; runSigning makes the
// document time stamp depend on it.
bool DocumentSigner::writeSignature(const Run& run, const Placeholder& placeholder) {
    logs::debug(QStringLiteral("Attempting to sign %1...").arg(run.output));
    QByteArray signature;
    scs::AttributeListPtr attributes = signWithCard(run, placeholder.digest, signature);
    PKCS7_SIGNER_INFO* signerInfo = nullptr;
    scs::Pkcs7Ptr container;
    try {
        container = signing::buildSignatureContainer(run.certificate.get(), run.issuer.get(), run.root.get(),
                                                     std::move(attributes), signature, run.selection.rsaKey,
                                                     signerInfo);
    } catch (const signing::ContainerError& e) {
        throw Failure(QString::fromLatin1(e.what()), translated("Error in creating signature"));
    }
    // The token covers the signature value, so it can be requested only after the card has signed.
    // signerInfo belongs to the container and must not be used after the container is moved into
    // pkcs7ToDer below.
    const bool signatureTimeStamp = !run.tsaUrl.isEmpty() && addSignatureTimeStamp(run, signerInfo);
    QByteArray encoded;
    try {
        encoded = pkcs7ToDer(std::move(container));
    } catch (...) {
        throw Failure(QStringLiteral("Unexpected error in finalizing signature"),
                      translated("Error in finalizing signature"));
    }
    if (encoded.isEmpty()) {
        throw Failure(QStringLiteral("Unexpected error in getting final signature"),
                      translated("Error in creating signature"));
    }
    writeValue(run, placeholder.contents, encoded, kSignatureDigits);
    return signatureTimeStamp;
}

// The card signs the encoded attributes, which include the document digest and the hash of the
// signer certificate, not the digest directly. The returned attributes must go into the container
// unchanged, or the signature would no longer match them.
scs::AttributeListPtr DocumentSigner::signWithCard(const Run& run, const QByteArray& digest,
                                                   QByteArray& signature) {
    QByteArray attributesSet;
    scs::AttributeListPtr attributes;
    try {
        attributes = buildSignedAttributes(
            digest, QCryptographicHash::hash(run.signer.toDer(), QCryptographicHash::Sha256), false,
            attributesSet);
    } catch (...) {
        throw Failure(QStringLiteral("Error in creating CMS authenticated attributes"),
                      translated("Error in creating signature"));
    }
    try {
        QString algorithm;
        run.cards.signScsContent(attributesSet, QStringLiteral("Document to be signed: %1").arg(run.path),
                                 algorithm, 30, QCryptographicHash::Sha256, signature, QString(), run.signer,
                                 QStringLiteral("data"), run.selection.card, run.selection.certificateKind,
                                 run.selection.rsaKey, QStringLiteral("Velmora ID"), QString(), QByteArray(),
                                 QByteArray());
    } catch (const SCSException& e) {
        throw Failure(QStringLiteral("Error in creating signature: %1").arg(e.message()),
                      translated("Error in creating signature"));
    } catch (...) {
        throw Failure(QStringLiteral("Unexpected error in creating signature"),
                      translated("Error in creating signature"));
    }
    return attributes;
}

// Returns true with a token added and false if the user agrees to go on without one; a refusal
// throws.
bool DocumentSigner::addSignatureTimeStamp(const Run& run, PKCS7_SIGNER_INFO* signerInfo) {
    logs::debug(QStringLiteral("TSA is defined, fetching time stamp from %1...").arg(run.tsaUrl));
    scs::Pkcs7Ptr token = fetchTimeStamp(
        QCryptographicHash::hash(signing::signatureValue(signerInfo), QCryptographicHash::Sha256));
    if (token) {
        logs::debug(QStringLiteral("%1 returned a time stamp token").arg(run.tsaUrl));
        if (!signing::addTimeStampToken(signerInfo, token.get())) {
            throw Failure(QStringLiteral("Unexpected error in creating time stamp"),
                          translated("Error in creating signature"));
        }
        return true;
    }
    logs::debug(QStringLiteral("TSA did not return a timestamp token"));
    if (!askConfirmation(
            translated("%1 did not return a timestamp token. Do you want to continue the signing process?")
                .arg(run.tsaUrl))) {
        throw Failure(QStringLiteral("Error in creating signature: user cancelled operation"),
                      translated("Error in creating signature: user cancelled operation"));
    }
    return false;
}

void DocumentSigner::writeValue(const Run& run, std::int64_t offset, const QByteArray& value, int digits) {
    const QByteArray hex = value.toHex();
    // Each byte takes two digits, so a value of 3000 bytes needs 6000. A longer one would run over
    // the bytes after the field, which the digest already covers.
    if (hex.size() > digits) {
        throw Failure(
            QStringLiteral("Signature of %1 bytes does not fit its reserved space in %2")
                .arg(value.size())
                .arg(run.output),
            translated("The signature does not fit the space reserved for it in %1").arg(run.output));
    }
    logs::debug(QStringLiteral("Adding signature to %1...").arg(run.output));
    if (!writeSignatureValue(run.work, offset, hex)) {
        throw failure("Error in writing to %1", run.output);
    }
}

// Appends to the signed file without touching its earlier bytes, so the byte range of the card
// signature stays valid.
void DocumentSigner::addDocumentTimeStamp(const Run& run) {
    logs::debug(QStringLiteral("Trying to add document timestamp %1...").arg(run.output));
    // Taken before the update is appended: it is both the offset where the update starts and where
    // its field is searched for.
    const std::int64_t size1 = QFileInfo(run.work).size();
    // Continues the numbering: after objects 21 to 29 this update begins at 30, its field is
    // object 32, and /Size becomes at least 33.
    const std::int64_t first = run.update.firstObject + run.update.objectCount;
    QByteArray catalog;
    const UpdateBody body = timeStampUpdateBody(run.input, run.update.catalog, first, catalog);
    const QByteArray trailer =
        xrefAndTrailer(body, size1, first, std::max(first + 3, run.size), run.update.startxref, run.input);
    appendUpdate(run, body.text + trailer);
    const Placeholder placeholder = patchByteRange(run, size1, first + 2, kTimeStampDigits);
    logs::debug(QStringLiteral("TSA is defined, fetching document time stamp..."));
    scs::Pkcs7Ptr token = fetchTimeStamp(placeholder.digest);
    // Unlike the signature's time stamp, this one can't be skipped: its update is already in the
    // file with an empty field, so the whole signing fails.
    if (!token) {
        throw Failure(QStringLiteral("TSA did not return a time stamp token"),
                      translated("Error in creating signature"));
    }
    logs::debug(QStringLiteral("TSA returned a time stamp token"));
    QByteArray tokenDer;
    try {
        tokenDer = pkcs7ToDer(std::move(token));
    } catch (...) {
        // An encoder that throws is handled like one that returns nothing, by the test below.
        tokenDer.clear();
    }
    if (tokenDer.isEmpty()) {
        throw Failure(QStringLiteral("Unexpected error in getting final signature"),
                      translated("Error in creating signature"));
    }
    writeValue(run, placeholder.contents, tokenDer, kTimeStampDigits);
}

void DocumentSigner::publishOutput(Run& run) {
    // The complete file takes its name; a name taken meanwhile moves it to the next one.
    for (int attempt = 0;; ++attempt) {
        // QFile::rename does not replace an existing file; it fails if the name is taken.
        if (QFile::rename(run.work, run.output)) {
            return;
        }
        const QString next = outputPath(run.path, run.documentType);
        // If the search yields the same name again, that name is free and the rename failed for
        // another reason, so trying again would not help. The limit ends a run of names that keep
        // being taken.
        if (attempt >= 100 || next == run.output) {
            throw failure("Error in writing to file %1", run.output);
        }
        // Kept in the run so that the success message and lastOutput_ give the name the file
        // really got.
        run.output = next;
    }
}
