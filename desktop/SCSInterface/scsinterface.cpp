// The SCS engine: versions, request validation, plain signatures and the capability answer.
// The token transactions are in scsinterface_transactions.cpp.

#include "SCSInterface/scsinterface.h"

#include "Card/bufferedcard.h"
#include "Card/cardbuffer.h"
#include "Card/pcsccontext.h"
#include "SCSInterface/scscontentdescription.h"
#include "SCSInterface/scsinterfacelock.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/scsexception.h"
#include "server/drivermessage.h"

#include <QJsonArray>
#include <QtDebug>

#include <optional>

namespace {

const QString& defaultScsVersion() {
    return scsDefaultVersion();
}

// A version part as a number; anything that is not a decimal int counts as 0.
int versionPart(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// Standard alphabet with padding, unlike the unpadded URL form used for the parts of a token.
QString base64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

namespace scsinterface {

// The static local is built on the first call and shared by all engine instances in the process.
QMutex& requestMutex() {
    static QMutex mutex;
    return mutex;
}

// The default also shows in the answer: a "data" request that names no hash is answered with
// "SHA256with...". A digest without a name never gets here, as validateRequest refuses it.
QString effectiveHashName(const SCSRequest& request) {
    return request.hashAlgorithm.isEmpty() ? QStringLiteral("SHA256") : request.hashAlgorithm;
}

QCryptographicHash::Algorithm hashFunction(const QString& hashName) {
    if (hashName == QLatin1String("SHA384")) {
        return QCryptographicHash::Sha384;
    }
    if (hashName == QLatin1String("SHA512")) {
        return QCryptographicHash::Sha512;
    }
    return QCryptographicHash::Sha256;
}

// Signer first, then the two CA certificates. The array has three entries in any case, so an empty
// certificate becomes an empty string and the positions stay fixed.
QJsonArray chainOf(const CardCertificate& signer, const CardCertificate& firstCa,
                   const CardCertificate& secondCa) {
    return QJsonArray{base64(signer.toDer()), base64(firstCa.toDer()), base64(secondCa.toDer())};
}

void logAnswer(const char* kind, const QJsonObject& answer) {
    // All values go into one arg call. Chained calls would take a "%4" inside an earlier value for
    // a placeholder, and reasonText can quote text from the request.
    logs::debug(
        QStringLiteral("Responding to %1 request with status '%2', reasonCode '%3' and reasonText '%4'")
            .arg(QLatin1String(kind), answer.value(QStringLiteral("status")).toString(),
                 QString::number(answer.value(QStringLiteral("reasonCode")).toInt()),
                 answer.value(QStringLiteral("reasonText")).toString()));
}

// Replaces these three values even if "ok" was already set; other keys in the answer stay as they
// are.
void setFailure(QJsonObject& answer, const SCSException& e) {
    answer.insert(QStringLiteral("status"), QStringLiteral("failed"));
    answer.insert(QStringLiteral("reasonCode"), e.status());
    answer.insert(QStringLiteral("reasonText"), e.message());
}

} // namespace scsinterface

using namespace scsinterface;

// The engine does not delete the card buffer, which must outlive it. The signature types listed
// here are only advertised: sign and executeTransaction decide by their own branches what is
// accepted, so a new type needs both.
SCSInterface::SCSInterface(CardBuffer* buffer, SCSServerIdentity* identity, QObject* parent)
    : QObject(parent), supportedVersions{QStringLiteral("1.1"), QStringLiteral("1.2"), QStringLiteral("1.3")},
      httpMethods(QStringLiteral("GET, POST")), contentTypes(QStringLiteral("data, digest")),
      signatureTypes(QStringLiteral("signature, signature-plain, cms, cms-pades")),
      hashAlgorithms(QStringLiteral("SHA256, SHA384, SHA512")), cardBuffer(buffer), serverIdentity(identity) {
}

SCSInterface::~SCSInterface() {
    // The transaction's private key has to be overwritten before its memory is released, which the
    // byte array's own destructor does not do.
    clearTransactionKeys();
}

// activeVersion is empty until a request is accepted and again after an unsupported version, so a
// request for "2.0" is refused under the default version.
QString SCSInterface::currentVersion() const {
    return activeVersion.isEmpty() ? defaultScsVersion() : activeVersion;
}

// Parts are compared as numbers: "1.10" is at least "1.2" because 10 >= 2, although it sorts lower
// as text. The minor part counts only when the majors are equal, and a form such as "1" or "1.2.3"
// meets no minimum.
bool SCSInterface::isVersionAtLeast(const QString& version, const QString& minimum) {
    const QStringList have = version.split(QLatin1Char('.'));
    const QStringList need = minimum.split(QLatin1Char('.'));
    if (have.size() != 2 || need.size() != 2) {
        return false;
    }
    const int major = versionPart(have.at(0));
    const int minimumMajor = versionPart(need.at(0));
    return major > minimumMajor ||
           (major == minimumMajor && versionPart(have.at(1)) >= versionPart(need.at(1)));
}

// Throws at the first rule broken, always with 400. Beginning a transaction passes requireContent
// as false, since the content comes with the execute request; executing passes checkSelector as
// false, since the card is already chosen.
void SCSInterface::validateRequest(const SCSRequest& request, SCSSelector& selector, bool requireContent,
                                   bool checkSelector) {
    // Cleared first, so that a refused version is not answered with the version of an earlier
    // request.
    activeVersion.clear();
    if (!supportedVersions.contains(request.version)) {
        throw SCSException(
            400,
            QStringLiteral("Requested SCS version '%1' does not match with currently supported versions '%2'")
                .arg(request.version, supportedVersions.join(QStringLiteral("', '"))));
    }
    // Set before the remaining checks, so that their failures are answered in the version the
    // client asked for.
    activeVersion = request.version;
    const bool selectorRead = SCSSelector::fromJson(selector, request.selector);
    if (!selectorRead && checkSelector) {
        throw SCSException(400, QStringLiteral("Could not read parameter 'selector'"));
    }
    if (requireContent && request.content.isEmpty()) {
        throw SCSException(400, QStringLiteral("Data to be signed is empty"));
    }
    // The digest bytes do not say reliably which function made them, so the default of
    // effectiveHashName must not be applied to them.
    if (request.contentType == QLatin1String("digest") && request.hashAlgorithm.isEmpty()) {
        throw SCSException(400, QStringLiteral("No hash algorithm given for digest"));
    }
    // Refused in every version; only the wording depends on it.
    if (request.hashAlgorithm == QLatin1String("SHA1")) {
        throw SCSException(400,
                           request.version == QLatin1String("1.1")
                               ? QStringLiteral("Security threat in hashAlgorithm parameter value 'SHA1'")
                               : QStringLiteral("Invalid hashAlgorithm 'SHA1'"));
    }
    // Among the supported versions this is false for "1.1" alone.
    const bool modern = isVersionAtLeast(request.version, QStringLiteral("1.2"));
    if (request.signatureAlgorithm == QLatin1String("RSASSA-PSS") && !modern) {
        throw SCSException(400, QStringLiteral("RSASSA-PSS not supported"));
    }
    if (request.signatureType == QLatin1String("signature-plain") && !modern) {
        throw SCSException(400, QStringLiteral("Signature type 'signature-plain' not supported"));
    }
    if (request.signatureType == QLatin1String("cms-pades") && !modern) {
        throw SCSException(400, QStringLiteral("Signature type 'cms-pades' not supported"));
    }
}

QByteArray SCSInterface::createCmsSignature(const SCSRequest& request, const SigningCardSelection& key,
                                            const QString& hashName, QCryptographicHash::Algorithm hash,
                                            const QString& origin, QString& signatureAlgorithm) {
    CmsSignatureInput input;
    input.content = request.content;
    input.contentType = request.contentType;
    input.signatureType = request.signatureType;
    input.hashName = hashName;
    input.hash = hash;
    input.key = key;
    input.origin = origin;
    input.version = request.version;
    input.serverKey = transactionServerKey;
    // The leading :: is needed: inside the class the plain name finds this member and hides the
    // free function.
    return ::createCmsSignature(*cardBuffer, input, signatureAlgorithm);
}

// The plain types choose the certificate and sign in one card call; the CMS types choose first and
// then build the structure around the chosen key. Exceptions pass through to the caller.
void SCSInterface::sign(const SCSRequest& request, QJsonObject& answer, const QString& origin) {
    logs::debug(QStringLiteral("Performing SCS Sign..."));
    SCSSelector selector;
    validateRequest(request, selector, true, true);
    const QString hashName = effectiveHashName(request);
    const QCryptographicHash::Algorithm hash = hashFunction(hashName);
    // Goes in as the requested name, possibly empty, and comes back as the one used.
    QString algorithm = request.signatureAlgorithm;
    QByteArray signature;
    CardCertificate signer;
    CardCertificate firstCa;
    CardCertificate secondCa;
    if (request.signatureType == QLatin1String("signature") ||
        request.signatureType == QLatin1String("signature-plain")) {
        cardBuffer->selectAndSignScsContent(
            request.content, selector, describeScsContent(request.content, request.contentType, hashName),
            algorithm, 30, hash, signature, request.signatureType, signer, firstCa, secondCa,
            request.contentType, origin, request.version, QByteArray());
    } else if (request.signatureType == QLatin1String("cms") ||
               request.signatureType == QLatin1String("cms-pades")) {
        SigningCardSelection selection;
        selectCmsSigner(*cardBuffer, selector, request.contentType, signer, firstCa, secondCa, selection);
        signature = createCmsSignature(request, selection, hashName, hash, origin, algorithm);
    } else {
        throw SCSException(400,
                           QStringLiteral("Signature type '%1' not implemented").arg(request.signatureType));
    }
    // Filled in only once the signature exists, so a failure leaves no partial success in the
    // answer.
    answer.insert(QStringLiteral("status"), QStringLiteral("ok"));
    answer.insert(QStringLiteral("reasonCode"), 200);
    answer.insert(QStringLiteral("reasonText"), QStringLiteral("Signature created successfully"));
    answer.insert(QStringLiteral("signature"), base64(signature));
    answer.insert(QStringLiteral("signatureType"), request.signatureType);
    // For example "SHA256" and "RSA" give "SHA256withRSA".
    answer.insert(QStringLiteral("signatureAlgorithm"), hashName + QStringLiteral("with") + algorithm);
    answer.insert(QStringLiteral("chain"), chainOf(signer, firstCa, secondCa));
}

void SCSInterface::signExclusive(const SCSRequest& request, QJsonObject& answer, const QString& origin) {
    // Held until sign returns or throws. Card dialogs run nested event loops, so a second request
    // can arrive on this same thread; it must be turned away, not wait.
    const ScsRequestLock lock;
    // An own copy stays unchanged while those nested loops run other code.
    const SCSRequest copy = request;
    sign(copy, answer, origin);
}

QByteArray SCSInterface::handleSignRequest(const QByteArray& body, const QString& origin) {
    QJsonObject answer{{QStringLiteral("status"), QStringLiteral("failed")}};
    try {
        const SCSRequest request = SCSRequest::parseSign(body);
        signExclusive(request, answer, origin);
    } catch (const SCSException& e) {
        setFailure(answer, e);
    } catch (...) {
        // The client gets a fixed text; details of an unforeseen exception are not passed on.
        setFailure(answer, SCSException(500, QStringLiteral("Unexpected SCS error!")));
    }
    // Read after the attempt, because validateRequest sets the version during it.
    answer.insert(QStringLiteral("version"), currentVersion());
    logAnswer("SCS", answer);
    return toJsonBytes(answer);
}

// Adds to the set, so names shared by several certificates or cards appear once. An RSA key offers
// both paddings; an unknown key type adds nothing.
void SCSInterface::signatureAlgorithmsForCard(QSet<QString>& names, QSsl::KeyAlgorithm keyAlgorithm) {
    switch (keyAlgorithm) {
    case QSsl::Rsa:
        names.insert(QStringLiteral("RSA"));
        names.insert(QStringLiteral("RSASSA-PSS"));
        break;
    case QSsl::Ec:
        names.insert(QStringLiteral("ECDSA"));
        break;
    default:
        qDebug() << "Unknown signature algorithm found in login cert!";
        break;
    }
}

// Reports the default version whatever request came before. Card trouble does not fail the answer,
// it only leaves out what could not be read.
QByteArray SCSInterface::handleVersionRequest() {
    QJsonObject answer{
        {QStringLiteral("version"), defaultScsVersion()},
        {QStringLiteral("httpMethods"), httpMethods},
        {QStringLiteral("contentTypes"), contentTypes},
        {QStringLiteral("signatureTypes"), signatureTypes},
        {QStringLiteral("selectorAvailable"), selectorAvailable},
        {QStringLiteral("hashAlgorithms"), hashAlgorithms},
    };
    QSet<QString> names;
    QList<BufferedCardPointer> cards;
    // One context serves the scans and the card OIDs of the answer.
    std::optional<PcscContext> context;
    try {
        context.emplace();
        cards = cardBuffer->refreshedReadersAndCards(context->handle());
    } catch (const SCException&) {
        MessageLogger::instance()->log(QStringLiteral("No readers found!"), MessageLogger::Error);
        // The list must be empty here: the context may not exist, and the loop below dereferences
        // it for each card it connects.
        cards.clear();
    }
    bool anyHolder = false;
    // One present card with a subject name is enough for all present cards to be read. Without
    // one, no OIDs are reported and the algorithm list is empty.
    for (const BufferedCardPointer& card : cards) {
        anyHolder = anyHolder || (card->present && !card->subjectName().isEmpty());
    }
    QStringList oids;
    if (anyHolder) {
        for (const BufferedCardPointer& card : cards) {
            if (!card->present) {
                continue;
            }
            // Caught per card, so one unreadable card does not hide the others. Its OID still
            // counts if only the certificates failed.
            try {
                // A card whose OID is already known is not connected again.
                if (card->cardOid().isEmpty()) {
                    card->connect(context->handle());
                    try {
                        card->readEfDir();
                    } catch (...) {
                        // Closes the connection before the error goes on to the outer handler,
                        // which does not disconnect.
                        card->disconnect();
                        throw;
                    }
                    card->disconnect();
                }
                oids.append(card->cardOid());
                QList<CardCertificate> certificates{card->certificate(0, 0), card->certificate(1, 0)};
                if (card->isIdentityCard()) {
                    certificates.append(card->certificate(1, 1));
                }
                for (const CardCertificate& certificate : certificates) {
                    if (!certificate.toDer().isEmpty()) {
                        signatureAlgorithmsForCard(names, certificate.keyAlgorithm());
                    }
                }
            } catch (const SCException& e) {
                logs::debug(
                    QStringLiteral("Problems with getting card oid and certificate key algorithms: %1")
                        .arg(e.code()));
            }
        }
    }
    // Also removes empty strings, which compare equal to a null one; each would leave a stray ", "
    // in the joined text. Equal OIDs of two cards both stay.
    oids.removeAll(QString());
    const QString joined = oids.join(QStringLiteral(", "));
    if (!joined.isEmpty()) {
        answer.insert(QStringLiteral("applicationOIDs"), joined);
    }
    // Present even when empty, unlike applicationOIDs. The set has no fixed order, so clients
    // cannot rely on the sequence of names.
    answer.insert(QStringLiteral("signatureAlgorithms"),
                  QStringList(names.cbegin(), names.cend()).join(QStringLiteral(", ")));
    return toJsonBytes(answer);
}
