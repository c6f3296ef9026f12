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
#include <QNetworkReply>
#include <QStringList>
#include <QTemporaryFile>

#include <functional>

namespace {

constexpr int kCardWaitSeconds = 30;
constexpr int kRevocationWaitMs = 3000;
constexpr int kTimeStampWaitMs = 5000;
// Cross-reference offsets have ten digits.
constexpr std::int64_t kMaxDocumentSize = 9'000'000'000LL;

QString translated(const char* text) {
    return QCoreApplication::translate("QObject", text);
}

QByteArray der(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    QByteArray result(reinterpret_cast<const char*>(bytes), std::max(length, 0));
    OPENSSL_free(bytes);
    return result;
}

scs::X509Ptr decodeCertificate(const QByteArray& bytes) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.constData());
    return scs::X509Ptr(d2i_X509(nullptr, &cursor, long(bytes.size())));
}

bool isCrl(const QByteArray& bytes) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.constData());
    X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, long(bytes.size()));
    X509_CRL_free(crl);
    return crl != nullptr;
}

// Removes the file it guards unless released.
class RemoveOnExit {
public:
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

bool copyFile(const QString& from, const QString& to) {
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            return false;
        }
    }
    return out.flush();
}

} // namespace

// A failure of the signing: the log line and the message shown to the user.
class DocumentSigner::Failure {
public:
    Failure(QString logLine, QString message) : log(std::move(logLine)), text(std::move(message)) {}
    QString log;
    QString text;
};

DocumentSigner::DocumentSigner(QObject* parent)
    : QObject(parent), timeStamps_(new TimeStampHandler(Settings::instance()->timeStampServer())) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, &loop_, &QEventLoop::quit);
    connect(this, &DocumentSigner::dataFetched, this, &DocumentSigner::onAsyncRequestReady);
    connect(timeStamps_, &TimeStampHandler::timeStampReady, this, &DocumentSigner::onAsyncRequestReady);
}

DocumentSigner::~DocumentSigner() {
    if (reply_ != nullptr) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
    delete timeStamps_;
}

QString DocumentSigner::documentExtension(int documentType) {
    return documentType == 0 || documentType == 1 ? QStringLiteral(".pdf") : QString();
}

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

QString DocumentSigner::outputPath(const QString& inputPath, int documentType) {
    const QString base = pathWithoutExtension(inputPath.toUtf8());
    if (base.isNull()) {
        return QString();
    }
    const QString extension = documentExtension(documentType);
    QString candidate = base + QStringLiteral("_signed") + extension;
    for (int n = 1; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        candidate = base + QStringLiteral("_signed (%1)").arg(n) + extension;
    }
    return candidate;
}

void DocumentSigner::onAsyncRequestReady() {
    timer_.stop();
    loop_.exit(0);
}

void DocumentSigner::readyRead() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr) {
        return;
    }
    if (reply != reply_) {
        reply->deleteLater(); // the answer to a request whose wait is over
        return;
    }
    reply_ = nullptr;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fetched_.clear();
        return;
    }
    fetched_ = reply->readAll();
    emit dataFetched();
}

void DocumentSigner::handleSslErrors(const QList<QSslError>& errors) {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    QStringList texts;
    for (const QSslError& error : errors) {
        texts << error.errorString();
    }
    logs::debug(QStringLiteral("CRL/OSCP request resulted in errors: ") + texts.join(QStringLiteral(", ")));
    if (reply != nullptr && reply == reply_) {
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        fetched_.clear();
        emit dataFetched();
    }
}

void DocumentSigner::waitFor(int milliseconds) {
    timer_.start(milliseconds);
    // A request that ended before the wait began stopped the timer already.
    if (timer_.isActive()) {
        loop_.exec();
    }
    timer_.stop();
}

QByteArray DocumentSigner::fetch(const std::function<void()>& request) {
    fetched_.clear();
    timer_.start(kRevocationWaitMs);
    request();
    if (timer_.isActive()) {
        loop_.exec();
    }
    timer_.stop();
    if (reply_ != nullptr) {
        // Timed out: the late answer is not wanted.
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        fetched_.clear();
    }
    return fetched_;
}

scs::Pkcs7Ptr DocumentSigner::fetchTimeStamp(const QByteArray& imprint) {
    timer_.start(kTimeStampWaitMs);
    timeStamps_->sendRequest(imprint, NID_sha256);
    if (timer_.isActive()) {
        loop_.exec();
    }
    timer_.stop();
    timeStamps_->abandon();
    return timeStamps_->takeResponse();
}

void DocumentSigner::signPdf(ScsCardAccess* cardBuffer, const QString& path, int documentType) {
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

void DocumentSigner::runSigning(ScsCardAccess& cards, const QString& path, int documentType) {
    logs::debug(QStringLiteral("Initiating document signing..."));
    const QString tsaUrl = Settings::instance()->timeStampServer();
    timeStamps_->setUrl(tsaUrl);

    // 2. The document.
    PdfSigningInput input;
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
        throw Failure(QStringLiteral("Error in reading %1").arg(path),
                      translated("Error in reading %1").arg(path));
    case ReadResult::Encrypted:
        throw Failure(QStringLiteral("%1 is encrypted and cannot be signed").arg(path),
                      translated("%1 is encrypted and cannot be signed").arg(path));
    case ReadResult::Damaged:
        throw Failure(QStringLiteral("%1 is damaged and cannot be signed without repairing it").arg(path),
                      translated("%1 is damaged and cannot be signed without repairing it").arg(path));
    }
    if (input.inputSize > kMaxDocumentSize) {
        throw Failure(QStringLiteral("%1 is too large to be signed").arg(path),
                      translated("%1 is too large to be signed").arg(path));
    }

    // 3. The output name; the output is built in a temporary file beside it.
    QString output = outputPath(path, documentType);
    if (output.isNull()) {
        throw Failure(QStringLiteral("Unable to parse file name %1").arg(path),
                      translated("Unable to parse file name %1").arg(path));
    }
    const QFileInfo outputInfo(output);
    QTemporaryFile temporary(outputInfo.absolutePath() + QStringLiteral("/.") +
                             outputInfo.completeBaseName() + QStringLiteral(".XXXXXX.part"));
    temporary.setAutoRemove(false);
    if (!temporary.open()) {
        throw Failure(QStringLiteral("Unable to open %1").arg(output),
                      translated("Unable to open %1").arg(output));
    }
    const QString work = temporary.fileName();
    temporary.close();
    RemoveOnExit cleanup(work);

    // 4. and 5.
    SCSSelector selector;
    selector.keyusages = QStringList{QStringLiteral("nonRepudiation")};
    CardCertificate signer;
    CardCertificate firstCa;
    CardCertificate secondCa;
    SigningCardSelection selection;
    if (!copyFile(path, work)) {
        throw Failure(QStringLiteral("Error in writing to file %1").arg(output),
                      translated("Error in writing to file %1").arg(output));
    }
    // The temporary file is private; the signed document gets the input's permissions.
    QFile::setPermissions(work,
                          QFileInfo(path).permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // 6. The certificate.
    try {
        cards.selectScsCertificate(selector, kCardWaitSeconds, signer, firstCa, secondCa,
                                   QStringLiteral("data"), selection);
    } catch (const SCSException& e) {
        throw Failure(QStringLiteral("Error in initiate sign: %1").arg(e.message()),
                      translated("Error in creating signature"));
    } catch (...) {
        throw Failure(QStringLiteral("Unexpected error in initiate sign"),
                      translated("Error in creating signature"));
    }
    if (selection.card.isNull()) {
        throw Failure(QStringLiteral("Unexpected error in initiate sign"),
                      translated("Error in creating signature"));
    }

    // 7.
    scs::X509Ptr certificate = decodeCertificate(signer.toDer());
    scs::X509Ptr issuer = decodeCertificate(firstCa.toDer());
    scs::X509Ptr root = decodeCertificate(secondCa.toDer());
    if (!certificate || !issuer || !root) {
        throw Failure(QStringLiteral("Error in processing certificates"),
                      translated("Error in creating signature"));
    }

    // 8. Revocation data: the CRL of the first CA's distribution point (the signer's when the CA
    // names none), and the OCSP answer about the signer certificate.
    QByteArray crl;
    QByteArray ocsp;
    try {
        QString crlUrl = crlDistributionPointUrl(issuer.get());
        if (crlUrl.isEmpty()) {
            crlUrl = crlDistributionPointUrl(certificate.get());
        }
        crl = fetch([&] { requestCrl(crlUrl); });
        if (!isCrl(crl)) {
            crl.clear();
        }
    } catch (...) {
        throw Failure(QStringLiteral("Error in fetching CRLs"),
                      translated("Error in fetching revocation information"));
    }
    try {
        ocsp = fetch([&] { requestOcspResponse(certificate.get(), issuer.get()); });
    } catch (...) {
        throw Failure(QStringLiteral("Error in fetching OSCPs for user cert"),
                      translated("Error in fetching revocation information"));
    }
    if (!ocsp.isEmpty()) {
        switch (checkOcspResponse(ocsp, certificate.get(), issuer.get())) {
        case OcspVerdict::Good:
            break;
        case OcspVerdict::Revoked:
            throw Failure(
                QStringLiteral("OCSP responder reports the signing certificate revoked"),
                translated("The signing certificate has been revoked. The document was not signed."));
        case OcspVerdict::Unusable:
            logs::debug(QStringLiteral("OCSP response does not answer for the signing certificate"));
            ocsp.clear();
            break;
        }
    }
    const bool withRevocation = !crl.isEmpty() && !ocsp.isEmpty();
    if (!withRevocation &&
        !askConfirmation(translated(
            "Unable to retrieve revocation information. Do you want to continue the signing process?"))) {
        throw Failure(QStringLiteral("Error in fetching OSCPs/CLRs: user cancelled operation"),
                      translated("Error in fetching revocation information: user cancelled operation"));
    }

    // 9. The signature update.
    QList<QByteArray> streams{der(certificate.get()), der(issuer.get()), der(root.get())};
    if (withRevocation) {
        streams << crl << ocsp;
    }
    SignatureUpdate update;
    update.firstObject = input.highestObject + 1;
    update.objectCount = int(streams.size()) + 4;
    const QByteArray body =
        signatureUpdateBody(input, signer.commonName(), signingTime(QDateTime::currentDateTimeUtc()), streams,
                            withRevocation, update.catalog);
    const std::int64_t newSize = std::max(update.firstObject + update.objectCount, input.highestObject + 1);
    const QByteArray trailer = xrefAndTrailer(body, input.inputSize, update.firstObject, update.objectCount,
                                              newSize, input.previousXref, input);
    update.startxref = input.inputSize + body.size();
    logs::debug(QStringLiteral("Writing update to %1...").arg(output));
    bool opened = false;
    if (!appendTo(work, body + trailer, opened)) {
        if (!opened) {
            throw Failure(QStringLiteral("Unable to open %1").arg(output),
                          translated("Unable to open %1").arg(output));
        }
        throw Failure(QStringLiteral("Error in writing to file %1").arg(output),
                      translated("Error in writing to file %1").arg(output));
    }

    // 10. Byte range and the bytes to be signed.
    const auto patch = [&](std::int64_t from, std::int64_t object, int digits) {
        std::int64_t byteRange = 0;
        std::int64_t contents = 0;
        if (!findObject(work, from, object, byteRange, contents)) {
            throw Failure(QStringLiteral("Could not find necessary values in %1").arg(output),
                          translated("Error in reading %1").arg(output));
        }
        const std::int64_t total = QFileInfo(work).size();
        if (!writeByteRange(work, byteRange, contents, digits, total)) {
            throw Failure(QStringLiteral("Unexpected error in updating %1").arg(output),
                          translated("Error in writing to %1").arg(output));
        }
        logs::debug(QStringLiteral("Reading bytes to be signed..."));
        int failedRange = -1;
        const std::optional<QByteArray> digest =
            digestByteRanges(work, contents, digits, total, &failedRange);
        if (!digest) {
            throw Failure(failedRange == 1 ? QStringLiteral("Unexpected error reading second byte range")
                                           : QStringLiteral("Unexpected error reading first byte range"),
                          translated("Error in reading %1").arg(output));
        }
        return std::make_pair(contents, *digest);
    };
    const auto [contents, digest] = patch(input.inputSize, update.firstObject + 2, kSignatureDigits);

    // 11. Signed attributes and the card's signature.
    logs::debug(QStringLiteral("Attempting to sign %1...").arg(output));
    QByteArray attributesSet;
    scs::AttributeListPtr attributes;
    try {
        attributes = buildSignedAttributes(
            digest, QCryptographicHash::hash(signer.toDer(), QCryptographicHash::Sha256), false,
            attributesSet);
    } catch (...) {
        throw Failure(QStringLiteral("Error in creating CMS authenticated attributes"),
                      translated("Error in creating signature"));
    }
    QByteArray signature;
    try {
        QString algorithm;
        cards.signScsContent(attributesSet, QStringLiteral("Document to be signed: %1").arg(path), algorithm,
                             30, QCryptographicHash::Sha256, signature, QString(), signer,
                             QStringLiteral("data"), selection.card, selection.certificateKind,
                             selection.rsaKey, QStringLiteral("Velmora ID"), QString(), QByteArray(),
                             QByteArray());
    } catch (const SCSException& e) {
        throw Failure(QStringLiteral("Error in creating signature: %1").arg(e.message()),
                      translated("Error in creating signature"));
    } catch (...) {
        throw Failure(QStringLiteral("Unexpected error in creating signature"),
                      translated("Error in creating signature"));
    }

    // 12. The container and its signature time stamp.
    PKCS7_SIGNER_INFO* signerInfo = nullptr;
    scs::Pkcs7Ptr container;
    try {
        container =
            signing::buildSignatureContainer(certificate.get(), issuer.get(), root.get(),
                                             std::move(attributes), signature, selection.rsaKey, signerInfo);
    } catch (const signing::ContainerError& e) {
        throw Failure(QString::fromLatin1(e.what()), translated("Error in creating signature"));
    }
    bool signatureTimeStamp = false;
    if (!tsaUrl.isEmpty()) {
        logs::debug(QStringLiteral("TSA is defined, fetching time stamp from %1...").arg(tsaUrl));
        scs::Pkcs7Ptr token = fetchTimeStamp(
            QCryptographicHash::hash(signing::signatureValue(signerInfo), QCryptographicHash::Sha256));
        if (token) {
            logs::debug(QStringLiteral("%1 returned a time stamp token").arg(tsaUrl));
            if (!signing::addTimeStampToken(signerInfo, token.get())) {
                throw Failure(QStringLiteral("Unexpected error in creating time stamp"),
                              translated("Error in creating signature"));
            }
            signatureTimeStamp = true;
        } else {
            logs::debug(QStringLiteral("TSA did not return a timestamp token"));
            if (!askConfirmation(
                    translated(
                        "%1 did not return a timestamp token. Do you want to continue the signing process?")
                        .arg(tsaUrl))) {
                throw Failure(QStringLiteral("Error in creating signature: user cancelled operation"),
                              translated("Error in creating signature: user cancelled operation"));
            }
        }
    }

    // 13. The container into its placeholder, when it fits.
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
    const auto writeValue = [&](std::int64_t offset, const QByteArray& value, int digits) {
        const QByteArray hex = value.toHex();
        if (hex.size() > digits) {
            throw Failure(
                QStringLiteral("Signature of %1 bytes does not fit its reserved space in %2")
                    .arg(value.size())
                    .arg(output),
                translated("The signature does not fit the space reserved for it in %1").arg(output));
        }
        logs::debug(QStringLiteral("Adding signature to %1...").arg(output));
        if (!writeSignatureValue(work, offset, hex)) {
            throw Failure(QStringLiteral("Error in writing to %1").arg(output),
                          translated("Error in writing to %1").arg(output));
        }
    };
    writeValue(contents, encoded, kSignatureDigits);

    // 14. The document time stamp.
    if (!tsaUrl.isEmpty() && signatureTimeStamp) {
        logs::debug(QStringLiteral("Trying to add document timestamp %1...").arg(output));
        const std::int64_t size1 = QFileInfo(work).size();
        const std::int64_t first = update.firstObject + update.objectCount;
        QByteArray catalog;
        const QByteArray tsBody =
            timeStampUpdateBody(input, update.catalog, update.firstObject, first, catalog);
        const QByteArray tsTrailer =
            xrefAndTrailer(tsBody, size1, first, 3, std::max(first + 3, newSize), update.startxref, input);
        if (!appendTo(work, tsBody + tsTrailer, opened)) {
            if (!opened) {
                throw Failure(QStringLiteral("Unable to open %1").arg(output),
                              translated("Unable to open %1").arg(output));
            }
            throw Failure(QStringLiteral("Error in writing to file %1").arg(output),
                          translated("Error in writing to file %1").arg(output));
        }
        const auto [tsContents, tsDigest] = patch(size1, first + 2, kTimeStampDigits);
        logs::debug(QStringLiteral("TSA is defined, fetching document time stamp..."));
        scs::Pkcs7Ptr token = fetchTimeStamp(tsDigest);
        if (!token) {
            throw Failure(QStringLiteral("TSA did not return a time stamp token"),
                          translated("Error in creating signature"));
        }
        logs::debug(QStringLiteral("TSA returned a time stamp token"));
        QByteArray tokenDer;
        try {
            tokenDer = pkcs7ToDer(std::move(token));
        } catch (...) {
            throw Failure(QStringLiteral("Unexpected error in getting final signature"),
                          translated("Error in creating signature"));
        }
        if (tokenDer.isEmpty()) {
            throw Failure(QStringLiteral("Unexpected error in getting final signature"),
                          translated("Error in creating signature"));
        }
        writeValue(tsContents, tokenDer, kTimeStampDigits);
    }

    // 15. The complete file takes its name; a name taken meanwhile moves it to the next one.
    for (int attempt = 0;; ++attempt) {
        if (QFile::rename(work, output)) {
            break;
        }
        const QString next = outputPath(path, documentType);
        if (attempt >= 100 || next == output) {
            throw Failure(QStringLiteral("Error in writing to file %1").arg(output),
                          translated("Error in writing to file %1").arg(output));
        }
        output = next;
    }
    cleanup.release();
    lastOutput_ = output;
    // "succesfully" is the intended spelling of this text; keep it.
    logs::debug(QStringLiteral("%1 signed succesfully!").arg(output));
    showMessageBox(translated("%1 signed succesfully!").arg(output), QMessageBox::Information);
}
