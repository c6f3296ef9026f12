/*
 * Answers the HTTP requests of SCS clients by passing them to the signing engine. A request is
 * first judged by its header block in headRead; once its body is read, requestRead calls route,
 * which picks an engine entry by method and path, and an invoke helper decodes the input and
 * encodes the answer to match. Errors travel as SCSException up to headRead or requestRead, which
 * turn them into a JSON answer. Answers leave through writeAnswer with HTTP status 200, so a
 * client learns of a failure from the body.
 */
#include "SCSInterface/scsserver.h"

#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsserveridentity.h"
#include "core/messagelogger.h"
#include "core/scsexception.h"
#include "server/drivermessage.h"
#include "server/httpmessage.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <algorithm>

static_assert(SCSServer::kMaxContentLength == HttpMessage::kMaxBodySize,
              "the message reader refuses exactly the bodies that the SCS server refuses");

namespace {

constexpr qint64 kMebibyte = 1024 * 1024;

const QByteArray kTestPage = QByteArrayLiteral(
    "<html><head><title>Velmora ID SCS testpage</title></head><body>Velmora ID SCS test page loaded "
    "OK.</body></html>");

// A body is JSON when it is empty or starts with "{" after white space; otherwise it is Base64
// and its answer goes back in Base64. Looked at in place: a body may be a hundred megabytes.
bool isJsonBody(const QByteArray& body) {
    const auto first = std::find_if_not(body.cbegin(), body.cend(), [](char c) {
        // The white space that QByteArray::trimmed() removes.
        return c == ' ' || (c >= '\t' && c <= '\r');
    });
    // "{" is not a Base64 character, so the two forms cannot be confused. A body of white space
    // alone, or one starting with "[", counts as Base64.
    return body.isEmpty() || (first != body.cend() && *first == '{');
}

QByteArray toBase64(const QByteArray& answer) {
    return answer.toBase64();
}

QList<QByteArray> decodeTokenParts(const QByteArray& token) {
    QList<QByteArray> parts;
    // Splitting keeps empty parts, so the list has one entry more than the token has dots: "a..b"
    // gives three, the middle one empty. The engine can therefore rely on the positions.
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
    // A reasonCode that is not an integer is logged as 0.
    return QString::number(document.object().value(QStringLiteral("reasonCode")).toInt());
}

} // namespace

// The engine must not be null, since requests and error answers use it without a test; the
// identity may be null, which tlsIdentitySource reports as no identity.
SCSServer::SCSServer(SCSInterface* engine, SCSServerIdentity* identity, QObject* parent)
    : HttpServerBase(parent), scsInterface(engine), serverIdentity(identity) {}

SCSServer::~SCSServer() = default;

// The certificate in use: until it can be loaded the server has no identity, and once it has
// changed, the next connection is served with the new one.
QByteArray SCSServer::tlsIdentitySource() {
    if (serverIdentity == nullptr) {
        return {};
    }
    const QSslCertificate certificate = serverIdentity->certificate();
    return certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256);
}

ServerCredentials SCSServer::tlsCredentials() {
    // Needs a serverIdentity: unlike tlsIdentitySource, this does not test for null.
    return {serverIdentity->certificate(), serverIdentity->key()};
}

// The body did not fit in the memory for request bodies within the time-out.
void SCSServer::bodyNotAdmitted(HttpServerConnection& connection, HttpMessage& request) {
    writeAnswer(
        connection, request, QStringLiteral("application/json"),
        errorAnswer(SCSException(413, QStringLiteral("Request body cannot be taken now; try again later"))));
}

// Only logs; no answer is written for a request that failed in this way.
void SCSServer::requestFailed(HttpServerConnection& connection, const HttpMessage&, bool handshakeDone) {
    MessageLogger::instance()->log((handshakeDone
                                        ? QStringLiteral("Invalid http message. Error: ")
                                        : QStringLiteral("Https waitForEncrypted timed out. Error: ")) +
                                       connection.errorText(),
                                   MessageLogger::Error);
}

void SCSServer::checkContentLength(const QString& text) {
    bool ok = false;
    // Empty text, other characters and numbers beyond the range of int all fail here and give the
    // 400.
    const int length = text.toInt(&ok, 10);
    if (!ok) {
        throw SCSException(400, QStringLiteral("Could not determine request content length"));
    }
    // A length equal to the limit is accepted.
    if (length > kMaxContentLength) {
        // The 100 is written out here, so a change of kMaxContentLength must change it as well.
        // The declared size is rounded down to whole mebibytes: 157286400 bytes read as 150.
        const QString message = QStringLiteral("Request content length is too large (%1 MB < %2 MB)")
                                    .arg(100)
                                    .arg(qint64(length) / kMebibyte);
        MessageLogger::instance()->log(message, MessageLogger::Error);
        throw SCSException(413, message);
    }
}

// Gives a GET query the form of a POST body, so that both go through the same engine entry. Each
// value becomes a JSON string, and of a repeated parameter the last one stays:
// "content=YQ&content=Yg" gives "Yg". "selector" is refused because its reader accepts only an
// object, which a query value cannot be.
QByteArray SCSServer::queryToJson(const QString& query) {
    QJsonObject object;
    // QUrlQuery leaves a plus sign as it is instead of making it a space, which Base64 content
    // depends on.
    for (const auto& item : QUrlQuery(query).queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("selector")) {
            throw SCSException(400,
                               QStringLiteral("Parameter '%1' not supported in query url").arg(item.first));
        }
        object.insert(item.first, item.second);
    }
    return QJsonDocument(object).toJson();
}

// Builds the headers that follow the status line, up to and including the blank line, so the body
// must come directly after this block. bodyLength counts bytes of the encoded answer. An empty
// contentType leaves that header out.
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
    // The entry takes no input; the body only decides whether the answer is encoded.
    return isJsonBody(body) ? answer : toBase64(answer);
}

QByteArray SCSServer::invokeWithBody(BodyEntry entry, const QByteArray& body, const QString& origin) {
    if (isJsonBody(body)) {
        return (scsInterface->*entry)(body, origin);
    }
    // An SCSException from the entry passes by this encoding, so its error answer is plain JSON
    // even for a Base64 request.
    return toBase64((scsInterface->*entry)(QByteArray::fromBase64(body), origin));
}

QByteArray SCSServer::invokeWithQuery(BodyEntry entry, const QString& query, const QString& origin) {
    // The word anywhere in the query, even within "contentType", marks it as plain parameters.
    // Otherwise the whole query is Base64 of such parameters: "Y29udGVudD1ZUT09" decodes to
    // "content=YQ==", and the answer goes back in Base64.
    if (query.contains(QLatin1String("content"))) {
        return (scsInterface->*entry)(queryToJson(query), origin);
    }
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(query.toLatin1()));
    return toBase64((scsInterface->*entry)(queryToJson(decoded), origin));
}

QByteArray SCSServer::invokeJws(JwsEntry entry, const QByteArray& token) {
    // The raw token goes along with its decoded parts because a JWS signature covers the encoded
    // header and payload, not the decoded bytes.
    return (scsInterface->*entry)(decodeTokenParts(token), token);
}

QByteArray SCSServer::invokeJwe(JweEntry entry, const QByteArray& token, const QString& origin) {
    return (scsInterface->*entry)(decodeTokenParts(token), token, origin);
}

// Logs the exception and makes the JSON answer for it, adding the engine's current version.
QByteArray SCSServer::errorAnswer(const SCSException& e) const {
    // "prosess" is the intended spelling of this text; keep it.
    MessageLogger::instance()->log(
        QStringLiteral("Could not prosess http message to SCS: %1 (%2)").arg(e.message()).arg(e.status()),
        MessageLogger::Error);
    QJsonObject object = SCSException::toJson(e);
    object.insert(QStringLiteral("version"), scsInterface->currentVersion());
    return toJsonBytes(object);
}

void SCSServer::writeAnswer(HttpServerConnection& connection, const HttpMessage& request,
                            const QString& contentType, const QByteArray& body) {
    // Method, path, origin, status and sizes only: bodies, signatures and tokens stay out of the log.
    // Logged before the answer leaves, so that a client that has its answer finds it logged.
    MessageLogger::instance()->log(
        QStringLiteral("SCS request %1 %2 from origin '%3': body %4 bytes, answer %5 "
                       "bytes, status %6")
            .arg(request.methodText, request.path.toLower(), headerValue(request, "origin"))
            .arg(request.body.size())
            .arg(body.size())
            .arg(answerStatus(body)),
        MessageLogger::Debug);
    // The status line is the same for success and failure; the outcome stands in the body's
    // "reasonCode".
    connection.answer(QByteArrayLiteral("HTTP/1.1 200 OK\r\n") + responseHeaders(contentType, body.size()) +
                      body);
}

// Refuses what method, path and declared length already rule out. For a POST the path is judged
// first, so a wrong path gives 400 whatever the length. GET paths are left to route.
void SCSServer::checkHead(const HttpMessage& request) {
    const QString path = request.path.toLower();
    switch (request.method) {
    case HttpMessage::Get:
    case HttpMessage::Options:
        return;
    case HttpMessage::Post:
        if (path != QLatin1String("/sign")) {
            throw SCSException(400, QStringLiteral("POST %1 not supported").arg(path));
        }
        checkContentLength(headerValue(request, "content-length"));
        return;
    default:
        throw SCSException(400, QStringLiteral("HTTP method '%1' not supported").arg(request.methodText));
    }
}

// A request that the header block already refuses is answered without its body being read.
void SCSServer::headRead(HttpServerConnection& connection, HttpMessage& request) {
    try {
        checkHead(request);
        // A POST with too long a body was already refused by checkHead, so this serves methods
        // whose length is not checked there, such as GET. The throw after the check makes sure
        // that the request is refused even if the check lets the header's text pass.
        if (request.error == HttpMessage::Error::ContentLengthTooLarge) {
            // The declared body is above what is ever read.
            checkContentLength(headerValue(request, "content-length"));
            throw SCSException(413, QStringLiteral("Request content length is too large"));
        }
    } catch (const SCSException& e) {
        writeAnswer(connection, request, QStringLiteral("application/json"), errorAnswer(e));
    }
}

void SCSServer::requestRead(HttpServerConnection& connection, HttpMessage& request) {
    QString contentType = QStringLiteral("application/json");
    QByteArray body;
    try {
        body = route(request, headerValue(request, "origin"), contentType);
    } catch (const SCSException& e) {
        // An error answer is JSON whatever type route had set before it threw.
        contentType = QStringLiteral("application/json");
        body = errorAnswer(e);
    }
    writeAnswer(connection, request, contentType, body);
}

QByteArray SCSServer::route(const HttpMessage& request, const QString& origin, QString& contentType) {
    const QString path = request.path.toLower();
    switch (request.method) {
    case HttpMessage::Get:
        if (path == QLatin1String("/")) {
            contentType = QStringLiteral("text/html");
            return kTestPage;
        }
        if (path == QLatin1String("/version")) {
            // A GET normally has no body, which counts as JSON, so the version answer is then not
            // encoded.
            return invokeNoArgs(&SCSInterface::handleVersionRequest, request.body);
        }
        if (path == QLatin1String("/sign")) {
            return invokeWithQuery(&SCSInterface::handleSignRequest, request.query, origin);
        }
        throw SCSException(400, QStringLiteral("GET %1 not supported").arg(path));
    case HttpMessage::Post:
        return routePost(request, origin, contentType);
    case HttpMessage::Options:
        // The reply to OPTIONS has no body: the cleared type drops the Content-Type header, and
        // the access-control headers carry the answer.
        contentType.clear();
        return {};
    default:
        throw SCSException(400, QStringLiteral("HTTP method '%1' not supported").arg(request.methodText));
    }
}

// POST "/sign": a token of three or five parts, or a sign request in JSON or Base64.
QByteArray SCSServer::routePost(const HttpMessage& request, const QString& origin, QString& contentType) {
    // The only place on this route where the POST path is checked, as route passes every POST on.
    checkHead(request);
    // The comparison is exact: a value with a parameter after "application/jwt" is handled as a
    // sign request, not as a token.
    if (headerValue(request, "content-type") != QLatin1String("application/jwt")) {
        return invokeWithBody(&SCSInterface::handleSignRequest, request.body, origin);
    }
    // The parts are counted by their dots before anything is decoded: two dots make a JWS, four a
    // JWE.
    const qsizetype parts = request.body.count('.') + 1;
    QByteArray body;
    if (parts == 3) {
        body = invokeJws(&SCSInterface::handleJwsRequest, request.body);
    } else if (parts == 5) {
        body = invokeJwe(&SCSInterface::handleJweRequest, request.body, origin);
    } else {
        throw SCSException(400, QStringLiteral("Invalid amount of parts for JWS/JWE token"));
    }
    // Set only after the entry has returned, so the type changes just for a token answer.
    contentType = QStringLiteral("application/jwt");
    return body;
}
