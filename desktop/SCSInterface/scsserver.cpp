#include "SCSInterface/scsserver.h"

#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsserveridentity.h"
#include "core/messagelogger.h"
#include "core/scsexception.h"
#include "core/settings.h"
#include "server/drivermessage.h"
#include "server/httpmessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QUrlQuery>

static_assert(SCSServer::kMaxContentLength == HttpMessage::kMaxBodySize,
              "the message reader refuses exactly the bodies that the SCS server refuses");

namespace {

constexpr qint64 kMebibyte = 1024 * 1024;

const QByteArray kTestPage = QByteArrayLiteral(
    "<html><head><title>Velmora ID SCS testpage</title></head><body>Velmora ID SCS test page loaded "
    "OK.</body></html>");

// A body is JSON when it is empty or starts with "{" after white space; otherwise it is Base64
// and its answer goes back in Base64.
bool isJsonBody(const QByteArray& body) {
    return body.isEmpty() || body.trimmed().startsWith('{');
}

QByteArray toBase64(const QByteArray& answer) {
    return answer.toBase64();
}

QList<QByteArray> decodeTokenParts(const QByteArray& token) {
    QList<QByteArray> parts;
    for (const QByteArray& part : token.split('.')) {
        parts.append(QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding));
    }
    return parts;
}

QString headerValue(const HttpMessage& message, const char* name) {
    return message.headers.value(QLatin1String(name));
}

// "reasonCode" of a JSON answer for the request log; "-" for a token or Base64 answer.
QString answerStatus(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject() || !document.object().contains(QStringLiteral("reasonCode"))) {
        return QStringLiteral("-");
    }
    return QString::number(document.object().value(QStringLiteral("reasonCode")).toInt());
}

} // namespace

SCSServer::SCSServer(SCSInterface* engine, SCSServerIdentity* identity, QObject* parent)
    : HttpServerBase(identity, parent), scsInterface(engine) {}

SCSServer::~SCSServer() = default;

void SCSServer::incomingConnection(qintptr socketDescriptor) {
    auto* socket = new QSslSocket(this);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setPrivateKey(serverIdentity->key());
    socket->setLocalCertificate(serverIdentity->certificate());
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->ignoreSslErrors(); });
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        delete socket;
        return;
    }
    socket->startServerEncryption();
    if (socket->waitForEncrypted(Settings::instance()->httpsTimeout())) {
        handleRequest(socket);
    } else {
        MessageLogger::instance()->log(QStringLiteral("Https waitForEncrypted timed out. Error: ") +
                                           socket->errorString(),
                                       MessageLogger::Error);
    }
    closeSocket(socket);
}

void SCSServer::checkContentLength(const QString& text) {
    bool ok = false;
    const int length = text.toInt(&ok, 10);
    if (!ok) {
        throw SCSException(400, QStringLiteral("Could not determine request content length"));
    }
    if (length > kMaxContentLength) {
        const QString message = QStringLiteral("Request content length is too large (%1 MB < %2 MB)")
                                    .arg(100)
                                    .arg(qint64(length) / kMebibyte);
        MessageLogger::instance()->log(message, MessageLogger::Error);
        throw SCSException(413, message);
    }
}

QByteArray SCSServer::queryToJson(const QString& query) {
    QJsonObject object;
    for (const auto& item : QUrlQuery(query).queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("selector")) {
            throw SCSException(400,
                               QStringLiteral("Parameter '%1' not supported in query url").arg(item.first));
        }
        object.insert(item.first, item.second);
    }
    return QJsonDocument(object).toJson();
}

QByteArray SCSServer::responseHeaders(const QString& contentType, qsizetype bodyLength) {
    QByteArray block = "Access-Control-Allow-Origin: *\r\n"
                       "Access-Control-Allow-Headers: Content-Type,Accept\r\n"
                       "Access-Control-Allow-Methods: GET,POST\r\n"
                       "Access-Control-Max-Age: 3600\r\n";
    if (!contentType.isEmpty()) {
        block += "Content-Type: " + contentType.toUtf8() + "\r\n";
    }
    block += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n\r\n";
    return block;
}

QByteArray SCSServer::invokeNoArgs(NoArgsEntry entry, const QByteArray& body) {
    const QByteArray answer = (scsInterface->*entry)();
    return isJsonBody(body) ? answer : toBase64(answer);
}

QByteArray SCSServer::invokeWithBody(BodyEntry entry, const QByteArray& body, const QString& origin) {
    if (isJsonBody(body)) {
        return (scsInterface->*entry)(body, origin);
    }
    return toBase64((scsInterface->*entry)(QByteArray::fromBase64(body), origin));
}

QByteArray SCSServer::invokeWithQuery(BodyEntry entry, const QString& query, const QString& origin) {
    if (query.contains(QLatin1String("content"))) {
        return (scsInterface->*entry)(queryToJson(query), origin);
    }
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(query.toLatin1()));
    return toBase64((scsInterface->*entry)(queryToJson(decoded), origin));
}

QByteArray SCSServer::invokeJws(JwsEntry entry, const QByteArray& token) {
    return (scsInterface->*entry)(decodeTokenParts(token), token);
}

QByteArray SCSServer::invokeJwe(JweEntry entry, const QByteArray& token, const QString& origin) {
    return (scsInterface->*entry)(decodeTokenParts(token), token, origin);
}

QByteArray SCSServer::errorAnswer(const SCSException& e) const {
    // "prosess" is the intended spelling of this text; keep it.
    MessageLogger::instance()->log(
        QStringLiteral("Could not prosess http message to SCS: %1 (%2)").arg(e.message()).arg(e.status()),
        MessageLogger::Error);
    QJsonObject object = SCSException::toJson(e);
    object.insert(QStringLiteral("version"), scsInterface->currentVersion());
    return toJsonBytes(object);
}

void SCSServer::writeAnswer(QIODevice* device, const QString& contentType, const QByteArray& body) {
    device->write(QByteArrayLiteral("HTTP/1.1 200 OK\r\n") + responseHeaders(contentType, body.size()) +
                  body);
}

void SCSServer::handleRequest(QIODevice* device) {
    QByteArray body;
    QString contentType = QStringLiteral("application/json");
    HttpMessage message;
    message.read(device, Settings::instance()->httpsTimeout(), true);
    const QString origin = headerValue(message, "origin");

    if (!message.valid) {
        if (message.error != HttpMessage::Error::ContentLengthTooLarge) {
            MessageLogger::instance()->log(QStringLiteral("Invalid http message. Error: ") +
                                               device->errorString(),
                                           MessageLogger::Error);
            return;
        }
        // The header block declared a body above the limit: it is answered, its body is never
        // read.
        try {
            checkContentLength(headerValue(message, "content-length"));
            throw SCSException(413, QStringLiteral("Request content length is too large"));
        } catch (const SCSException& e) {
            body = errorAnswer(e);
        }
        writeAnswer(device, contentType, body);
        MessageLogger::instance()->log(
            QStringLiteral("SCS request %1 %2 from origin '%3' refused unread: declared "
                           "body %4 bytes, status %5")
                .arg(message.methodText, message.path.toLower(), origin,
                     headerValue(message, "content-length"), answerStatus(body)),
            MessageLogger::Debug);
        return;
    }

    const QString path = message.path.toLower();
    try {
        switch (message.method) {
        case HttpMessage::Get:
            if (path == QLatin1String("/")) {
                body = kTestPage;
                contentType = QStringLiteral("text/html");
            } else if (path == QLatin1String("/version")) {
                body = invokeNoArgs(&SCSInterface::handleVersionRequest, message.body);
            } else if (path == QLatin1String("/sign")) {
                body = invokeWithQuery(&SCSInterface::handleSignRequest, message.query, origin);
            } else {
                throw SCSException(400, QStringLiteral("GET %1 not supported").arg(path));
            }
            break;
        case HttpMessage::Post:
            if (path != QLatin1String("/sign")) {
                throw SCSException(400, QStringLiteral("POST %1 not supported").arg(path));
            }
            checkContentLength(headerValue(message, "content-length"));
            if (headerValue(message, "content-type") == QLatin1String("application/jwt")) {
                const qsizetype parts = message.body.count('.') + 1;
                if (parts == 3) {
                    body = invokeJws(&SCSInterface::handleJwsRequest, message.body);
                } else if (parts == 5) {
                    body = invokeJwe(&SCSInterface::handleJweRequest, message.body, origin);
                } else {
                    throw SCSException(400, QStringLiteral("Invalid amount of parts for JWS/JWE token"));
                }
                contentType = QStringLiteral("application/jwt");
            } else {
                body = invokeWithBody(&SCSInterface::handleSignRequest, message.body, origin);
            }
            break;
        case HttpMessage::Options:
            contentType.clear();
            break;
        default:
            throw SCSException(400, QStringLiteral("HTTP method '%1' not supported").arg(message.methodText));
        }
    } catch (const SCSException& e) {
        contentType = QStringLiteral("application/json");
        body = errorAnswer(e);
    }
    writeAnswer(device, contentType, body);
    // Method, path, origin, status and sizes only: bodies, signatures and tokens stay out of the log.
    MessageLogger::instance()->log(
        QStringLiteral("SCS request %1 %2 from origin '%3': body %4 bytes, answer %5 "
                       "bytes, status %6")
            .arg(message.methodText, path, origin)
            .arg(message.body.size())
            .arg(body.size())
            .arg(answerStatus(body)),
        MessageLogger::Debug);
}
