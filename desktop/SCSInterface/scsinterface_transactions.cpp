// SCS token transactions: a JWS that begins one (card and certificate chosen, an ephemeral
// P-256 key handed out) and a JWE that executes it (the sign request decrypted, the answer
// encrypted under the ECDH secret of the ephemeral key and the client's key).

#include "Card/cardbuffer.h"
#include "SCSInterface/scscontentdescription.h"
#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsinterfacelock.h"
#include "SCSInterface/scstransactionhandler.h"
#include "core/messagelogger.h"
#include "core/scsexception.h"
#include "core/secrets.h"
#include "server/drivermessage.h"

#include <QScopeGuard>
#include <QSslCertificate>

using namespace scsinterface;

namespace {

void requireTokenVersion(const SCSRequest& request) {
    if (!SCSInterface::isVersionAtLeast(request.version, QStringLiteral("1.2"))) {
        throw SCSException(400, QStringLiteral("JWT transactions not supported in requested SCS version '%1'")
                                    .arg(request.version));
    }
}

// A DER certificate as PEM; empty when the bytes are no certificate, which the JWS check then
// refuses.
QByteArray certificatePem(const QByteArray& der) {
    const QSslCertificate certificate(der, QSsl::Der);
    return certificate.isNull() ? QByteArray() : certificate.toPem();
}

// The execute answer as a JWE: the protected header {"alg": "dir", "enc": "A256GCM"}, an empty
// encrypted key, and the answer encrypted under the transaction's keys.
QByteArray encryptAnswer(const QJsonObject& answer, const QByteArray& key, const QByteArray& serverKey) {
    const QJsonObject protectedHeader{{QStringLiteral("alg"), QStringLiteral("dir")},
                                      {QStringLiteral("enc"), QStringLiteral("A256GCM")}};
    const QByteArray encodedHeader = base64UrlNoPadding(toJsonBytes(protectedHeader));
    logs::debug(QStringLiteral("Encrypting payload..."));
    QByteArray ciphertext;
    QByteArray iv;
    QByteArray tag;
    aesGcmEncrypt(toJsonBytes(answer), encodedHeader, key, serverKey, ciphertext, iv, tag);
    // "succesfully" is the intended spelling of this text; keep it.
    logs::debug(QStringLiteral("Payload encrypted succesfully!"));
    return encodedHeader + ".." + base64UrlNoPadding(iv) + '.' + base64UrlNoPadding(ciphertext) + '.' +
           base64UrlNoPadding(tag);
}

} // namespace

void SCSInterface::clearTransactionKeys() {
    wipeBytes(transactionKey);
    transactionServerKey.clear();
}

void SCSInterface::beginTransaction(const SCSRequest& request, QJsonObject& answer) {
    logs::debug(QStringLiteral("Initializing begin transaction..."));
    SCSSelector selector;
    validateRequest(request, selector, false, true);
    SigningCardSelection selection;
    CardCertificate signer;
    CardCertificate firstCa;
    CardCertificate secondCa;
    cardBuffer->selectScsCertificate(selector, 30, signer, firstCa, secondCa, request.contentType, selection);
    answer.insert(QStringLiteral("chain"), chainOf(signer, firstCa, secondCa));
    answer.insert(QStringLiteral("status"), QStringLiteral("ok"));
    answer.insert(QStringLiteral("reasonCode"), 200);
    answer.insert(QStringLiteral("reasonText"), QStringLiteral("Transaction started"));
    transactionSelection = selection;
}

void SCSInterface::beginTransactionExclusive(const SCSRequest& request, QJsonObject& answer) {
    const ScsRequestLock lock;
    const SCSRequest copy = request;
    beginTransaction(copy, answer);
}

void SCSInterface::executeTransaction(const SCSRequest& request, QJsonObject& answer, const QString& origin) {
    logs::debug(QStringLiteral("Initializing execute transaction..."));
    SCSSelector selector;
    validateRequest(request, selector, true, false);
    if (transactionSelection.card.isNull()) {
        throw SCSException(500, QStringLiteral("Error in selecting certificate for sign"));
    }
    // One transaction signs at most once.
    const SigningCardSelection key = transactionSelection;
    transactionSelection = SigningCardSelection();

    const QString hashName = effectiveHashName(request);
    const QCryptographicHash::Algorithm hash = hashFunction(hashName);
    QString algorithm = request.signatureAlgorithm;
    QByteArray signature;
    if (request.signatureType == QLatin1String("signature") ||
        request.signatureType == QLatin1String("signature-plain")) {
        cardBuffer->signScsContent(
            request.content, describeScsContent(request.content, request.contentType, hashName), algorithm,
            30, hash, signature, request.signatureType, key.certificate, request.contentType, key.card,
            key.certificateKind, key.rsaKey, origin, request.version, transactionServerKey, request.content);
    } else if (request.signatureType == QLatin1String("cms") ||
               request.signatureType == QLatin1String("cms-pades")) {
        signature = createCmsSignature(request, key, hashName, hash, origin, algorithm);
    } else {
        throw SCSException(400,
                           QStringLiteral("Signature type '%1' not implemented").arg(request.signatureType));
    }
    answer.insert(QStringLiteral("status"), QStringLiteral("ok"));
    answer.insert(QStringLiteral("reasonCode"), 200);
    answer.insert(QStringLiteral("reasonText"), QStringLiteral("Signature created successfully"));
    answer.insert(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));
    answer.insert(QStringLiteral("signatureType"), request.signatureType);
    answer.insert(QStringLiteral("signatureAlgorithm"), hashName + QStringLiteral("with") + algorithm);
}

void SCSInterface::executeTransactionExclusive(const SCSRequest& request, QJsonObject& answer,
                                               const QString& origin) {
    const ScsRequestLock lock;
    const SCSRequest copy = request;
    executeTransaction(copy, answer, origin);
}

QByteArray SCSInterface::handleJwsRequest(const QList<QByteArray>& parts, const QByteArray& token) {
    QJsonObject answer{{QStringLiteral("status"), QStringLiteral("failed")}};
    logs::debug(QStringLiteral("Processing JWS..."));
    try {
        if (parts.size() != 3) {
            throw SCSException(400, QStringLiteral("Invalid amount of parts for JWS/JWE token"));
        }
        const SCSRequest header = SCSRequest::parseTokenHeader(parts.at(0));
        const SCSRequest request = SCSRequest::parseSignWithServerKey(parts.at(1));
        requireTokenVersion(request);
        // The token is checked with the key of the certificate it carries itself: it binds the
        // transaction to that key, it does not tell who the client is.
        const QByteArray keyPem = certificatePem(request.serverCert);
        logs::debug(QStringLiteral("Validating JWS..."));
        validateJws(token, keyPem, header.alg);
        // "succesfully" is the intended spelling of this text; keep it.
        logs::debug(QStringLiteral("JWS validated succesfully!"));

        beginTransactionExclusive(request, answer);

        QByteArray privatePem;
        QByteArray publicPem;
        generateEcKeyPair(privatePem, publicPem);
        const auto wipePem = qScopeGuard([&privatePem] { wipeBytes(privatePem); });
        answer.insert(QStringLiteral("transaction"),
                      QString::fromLatin1(publicPemToDer(publicPem).toBase64()));
        answer.insert(QStringLiteral("version"), currentVersion());
        logs::debug(QStringLiteral("Signing JWS..."));
        const QByteArray jws = createJws(answer, privatePem, publicPem);
        // "succesfully" is the intended spelling of this text; keep it.
        logs::debug(QStringLiteral("JWS signed succesfully!"));

        QByteArray privateDer = privatePemToDer(privatePem);
        clearTransactionKeys();
        transactionKey = privateDer;
        transactionServerKey = request.serverKey;
        logAnswer("JWS", answer);
        return jws;
    } catch (const SCSException& e) {
        setFailure(answer, e);
    } catch (...) {
        setFailure(answer, SCSException(500, QStringLiteral("Unexpected error when processing JWS")));
    }
    answer.insert(QStringLiteral("version"), currentVersion());
    logAnswer("JWS", answer);
    return toJsonBytes(answer);
}

QByteArray SCSInterface::handleJweRequest(const QList<QByteArray>& parts, const QByteArray& token,
                                          const QString& origin) {
    QJsonObject answer{{QStringLiteral("status"), QStringLiteral("failed")}};
    logs::debug(QStringLiteral("Processing JWE..."));
    // This request's own copies of the transaction keys (the private key copied, not shared: the
    // slot's copy is wiped in place): a request that arrives while this one waits for the user
    // cannot take away the key that its answer is encrypted with.
    QByteArray key(transactionKey.constData(), transactionKey.size());
    const QByteArray serverKey = transactionServerKey;
    const auto wipeKey = qScopeGuard([&key] { wipeBytes(key); });
    bool busy = false;
    try {
        if (parts.size() != 5) {
            throw SCSException(400, QStringLiteral("Invalid amount of parts for JWS/JWE token"));
        }
        SCSRequest::parseTokenHeader(parts.at(0));
        logs::debug(QStringLiteral("Decrypting ciphertext..."));
        QByteArray plaintext = aesGcmDecrypt(token.left(token.indexOf('.')), parts.at(3), parts.at(2),
                                             parts.at(4), key, serverKey);
        const auto wipePlaintext = qScopeGuard([&plaintext] { wipeBytes(plaintext); });
        // "succesfully" is the intended spelling of this text; keep it.
        logs::debug(QStringLiteral("Ciphertext decrypted succesfully!"));
        const SCSRequest request = SCSRequest::parseSign(plaintext);
        requireTokenVersion(request);

        executeTransactionExclusive(request, answer, origin);

        const QByteArray jwe = encryptAnswer(answer, key, serverKey);
        clearTransactionKeys();
        logAnswer("JWE", answer);
        return jwe;
    } catch (const ScsBusyException& e) {
        // Another request is running the transaction: it is left to that request.
        setFailure(answer, e);
        busy = true;
    } catch (const SCSException& e) {
        setFailure(answer, e);
    } catch (...) {
        setFailure(answer, SCSException(500, QStringLiteral("Unexpected error when processing JWE")));
    }
    answer.insert(QStringLiteral("version"), currentVersion());
    if (!busy) {
        clearTransactionKeys();
        transactionSelection = SigningCardSelection();
    }
    logAnswer("JWE", answer);
    return toJsonBytes(answer);
}
