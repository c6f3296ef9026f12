/*
 * Takes a connection of the command server from accept to answer, through the hooks that
 * HttpServerBase calls. connectionOpened marks a foreign peer, headRead answers refusals from the
 * header block, and a request it lets pass goes by requestRead to dispatchRequest, which chooses a
 * handler by method and path. Each of these paths fills an Answer, which send turns into one block
 * of bytes for the connection. Peer and origin are judged before the body is read; the later steps
 * rely on that and echo the origin without testing it again.
 */
#include "server/httpserver.h"

#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "server/certificatemanager.h"
#include "server/drivermessage.h"
#include "server/httpinterface.h"
#include "server/httpmessage.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSslSocket>
#include <QUrl>

namespace {

// Carries its own line end, since send puts the header block directly after it.
const QByteArray kOkStatus = QByteArrayLiteral("HTTP/1.1 200 OK\r\n");
const QString kJson = QStringLiteral("application/json");
const QString kTestPage = QStringLiteral(
    "<html><head><title>Velmora ID testpage</title></head><body>Test page loaded OK</body></html>");
// What a handler's failure other than SCException answers: the code the command frame starts
// from before anything has been done.
constexpr std::int32_t kUnexpectedFailureCode = SCException::InvalidParameter;

QByteArray errorAnswer(std::int32_t code) {
    return toJsonBytes(QJsonObject{{QStringLiteral("ErrorCode"), code}});
}

// A page's own header text for the log, control characters replaced.
QString printable(QString text) {
    // Carriage return and line feed are control characters too, so a header value cannot start a
    // new line in the log.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control) {
            c = QLatin1Char('?');
        }
    }
    return text;
}

void logReceived(const HttpMessage& request) {
    logs::log(QStringLiteral("Received request ") + request.headForLog(), MessageLogger::Debug);
}

} // namespace

// Both pointers are kept without ownership: the destructor deletes neither, so the objects must
// outlive the server.
HttpServer::HttpServer(HttpInterface* commandInterface, CertificateManager* certificateManager)
    : HttpServerBase(nullptr), commandInterface(commandInterface), certificateManager(certificateManager) {}

HttpServer::~HttpServer() = default;

// The bundle file in use (path, size, time): the context stays while it stays the same, so that
// sessions resume and the bundle is not read for every connection.
QByteArray HttpServer::tlsIdentitySource() {
    if (certificateManager == nullptr) {
        return {};
    }
    const QString path = certificateManager->currentBundleInfo().path;
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists()) {
        return {};
    }
    // A bundle replaced by one of the same size at the same path still changes the string through
    // its modification time in milliseconds.
    return QStringLiteral("%1|%2|%3")
        .arg(path)
        .arg(file.size())
        .arg(file.lastModified().toMSecsSinceEpoch())
        .toUtf8();
}

ServerCredentials HttpServer::tlsCredentials() {
    return certificateManager->currentBundle();
}

bool HttpServer::tls12OrLater() const {
    return Settings::instance()->disableOldTLS();
}

// Before the handshake: a client that has already gone is closed at once; a peer of another user
// or session is answered from its header block.
void HttpServer::connectionOpened(HttpServerConnection& connection) {
    if (isPeerOwnedByUser(connection.ends())) {
        return;
    }
    // Asked before the warning, so that a client that merely left early is not logged as a foreign
    // process.
    if (connection.peerHasClosed()) {
        connection.dropGonePeer();
        return;
    }
    logs::log(QStringLiteral("Current user does not own process"), MessageLogger::Warning);
    // There is no request to answer yet, so the refusal is only noted here; headRead sends it once
    // the header block is in.
    connection.setPeerRefused(true);
}

// Decided from the header block, before any byte of the body: the peer, the origin and the size.
void HttpServer::headRead(HttpServerConnection& connection, HttpMessage& request) {
    // Presence is tested apart from the value: an Origin header that is there but empty counts as
    // an origin, fails isAllowedOrigin and is refused, while a request without the header passes.
    const bool hasOrigin = request.headers.contains(QStringLiteral("origin"));
    const QString origin = request.headers.value(QStringLiteral("origin"));
    Answer answer{kOkStatus, kJson, {}, {}, QStringLiteral("*")};
    // The order decides the answer: a foreign peer is refused whatever its origin, and the size is
    // looked at only once the origin has passed.
    if (connection.peerRefused()) {
        // The empty body makes callHandler return the refusal as it is, not in base64.
        answer.body = callHandler(&HttpInterface::notOwnerResponse, QByteArray());
    } else if (hasOrigin && !isAllowedOrigin(origin)) {
        // Only the partner's pages may use the interface; others get the refusal, without the
        // line that would let the browser hand it to them.
        logs::log(QStringLiteral("Request refused: its origin is not allowed (%1)").arg(printable(origin)),
                  MessageLogger::Warning);
        answer.allowOrigin.clear();
        answer.body = callHandler(&HttpInterface::notOwnerResponse, QByteArray());
    } else if (request.error == HttpMessage::Error::ContentLengthTooLarge) {
        // The origin has passed the check above, so it can be named and the page can read the
        // error.
        answer.allowOrigin = hasOrigin ? origin : answer.allowOrigin;
        answer.body = errorAnswer(SCException::InvalidParameter);
    } else {
        // Sending nothing lets the request go on to its body and then to requestRead.
        return;
    }
    logReceived(request);
    send(connection, request, answer);
}

void HttpServer::requestRead(HttpServerConnection& connection, HttpMessage& request) {
    dispatchRequest(connection, request);
}

void HttpServer::requestFailed(HttpServerConnection& connection, const HttpMessage& request,
                               bool handshakeDone) {
    if (!handshakeDone) {
        logs::log(QStringLiteral("Https waitForEncrypted timed out. Error: ") + connection.errorText(),
                  MessageLogger::Error);
    } else if (!request.rawStartLine.isEmpty()) {
        // Logged only when a start line arrived; a connection that ended without one leaves no
        // entry.
        logs::log(QStringLiteral("Invalid https message. Error: ") + connection.errorText(),
                  MessageLogger::Error);
    }
}

// The body did not fit in the memory for request bodies within the time-out: busy, as when a
// card operation holds the interface.
void HttpServer::bodyNotAdmitted(HttpServerConnection& connection, HttpMessage& request) {
    // headRead has already let this origin through, so it is echoed without another check.
    const QString origin = request.headers.value(QStringLiteral("origin"));
    logReceived(request);
    send(connection, request,
         Answer{kOkStatus,
                kJson,
                errorAnswer(SCException::Busy),
                {},
                origin.isEmpty() ? QStringLiteral("*") : origin});
}

void HttpServer::answerNotTaken(HttpServerConnection& connection, qint64 bytesLeft) {
    logs::log(QStringLiteral("Https waitForBytesWritten timed out. Error: ") + connection.errorText() +
                  QStringLiteral(" Bytes to write: ") + QString::number(bytesLeft),
              MessageLogger::Error);
}

QString HttpServer::normalizedOrigin(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // An origin is only scheme, host and port. A lone "/" as path is tolerated, while a longer
    // path, a query, a fragment or user information makes the text no origin.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment() ||
        !url.userInfo().isEmpty()) {
        return QString();
    }
    // The encoded form gives an international host name in its ASCII spelling, so both spellings
    // compare equal.
    QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    const int port = url.port();
    // QUrl gives -1 when no port is written. Port 443 is left out for https and 80 for http, but
    // https on port 80 keeps ":80".
    if (port != -1 && !(scheme == QLatin1String("https") && port == 443) &&
        !(scheme == QLatin1String("http") && port == 80)) {
        origin += QLatin1Char(':') + QString::number(port);
    }
    return origin;
}

bool HttpServer::isAllowedOrigin(const QString& origin) {
    const QString requested = normalizedOrigin(origin);
    // Needed before the loop: a malformed entry in the setting also normalises to an empty string
    // and would otherwise match a malformed origin, such as the "null" that browsers send for some
    // pages.
    if (requested.isEmpty()) {
        return false;
    }
    for (const QString& allowed : Settings::instance()->allowedOrigins()) {
        // The setting's entries are normalised as well, so capitals, a closing slash or a written
        // default port in them do not prevent a match.
        if (normalizedOrigin(allowed) == requested) {
            return true;
        }
    }
    return false;
}

QByteArray HttpServer::callHandler(Handler handler, const QByteArray& body) {
    // A body whose first non-blank character is "{" is plain JSON and is answered in plain form.
    // The brace is not in the base64 alphabet, so encoded bodies cannot be mistaken for it; they
    // are decoded, and their answer is encoded again.
    if (body.isEmpty() || body.trimmed().startsWith('{')) {
        return (commandInterface->*handler)(body);
    }
    const QByteArray decoded = QByteArray::fromBase64(body);
    return (commandInterface->*handler)(decoded).toBase64();
}

void HttpServer::dispatchRequest(HttpServerConnection& connection, HttpMessage& request) {
    // The port goes with the request: another request, on another port, may have arrived since
    // this one began.
    commandInterface->setServerPort(serverPort());
    logReceived(request);
    const QString origin = request.headers.value(QStringLiteral("origin"));
    Answer answer{kOkStatus, kJson, {}, {}, origin.isEmpty() ? QStringLiteral("*") : origin};
    // A handler's exception ends here and becomes an ErrorCode body, so the client still gets an
    // answer through the send below.
    try {
        switch (request.method) {
        case HttpMessage::Post:
            routePost(request, answer);
            break;
        case HttpMessage::Get:
            routeGet(request, answer);
            break;
        case HttpMessage::Options:
            // A browser's preflight needs headers only: the body stays empty, and the cleared type
            // drops the Content-Type line.
            answer.contentType.clear();
            answer.extraHeaders = QStringLiteral("Allow: GET,POST,OPTIONS\r\n");
            break;
        // Other methods, including words missing from the method table, get the 200 status with an
        // empty body.
        default:
            break;
        }
    } catch (const SCException& e) {
        answer.body = errorAnswer(e.code());
    } catch (const std::exception& e) {
        logs::log(QStringLiteral("Command failed unexpectedly: ") + QString::fromLocal8Bit(e.what()),
                  MessageLogger::Error);
        answer.body = errorAnswer(kUnexpectedFailureCode);
    } catch (...) {
        logs::log(QStringLiteral("Command failed unexpectedly"), MessageLogger::Error);
        answer.body = errorAnswer(kUnexpectedFailureCode);
    }
    send(connection, request, answer);
}

void HttpServer::routePost(HttpMessage& request, Answer& answer) {
    // Lower case serves only the comparisons here; forwardToService reads request.path, which
    // keeps the case the service's path was sent in.
    const QString path = request.path.toLower();
    static const QList<QPair<QString, Handler>> kHandlers = {
        {QStringLiteral("/ping"), &HttpInterface::ping},
        {QStringLiteral("/pingcard"), &HttpInterface::pingCard},
        {QStringLiteral("/sign"), &HttpInterface::sign},
        {QStringLiteral("/login"), &HttpInterface::login},
        {QStringLiteral("/nfclogin"), &HttpInterface::nfcLogin},
        {QStringLiteral("/getcards"), &HttpInterface::getCards},
        {QStringLiteral("/activate"), &HttpInterface::activate},
    };
    for (const auto& [handlerPath, handler] : kHandlers) {
        if (path == handlerPath) {
            answer.body = callHandler(handler, request.body);
            return;
        }
    }
    if (path == QLatin1String("/copytoclipboard")) {
        // Always base64 here, unlike the bodies that go through callHandler.
        const QString text = QString::fromUtf8(QByteArray::fromBase64(request.body));
        if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            application->clipboard()->setText(text);
        }
        answer.body = QByteArrayLiteral("OK");
    } else if (path == QLatin1String("/forwardmessage")) {
        // Tested before the "/forward" prefix, which this path also matches and which would send
        // it to the proxy.
        answer.body = commandInterface->forwardMessage(request.body);
    } else if (path.startsWith(QLatin1String("/forward"))) {
        // The proxy sets the content type and status line through these references, so its answer
        // may carry a status other than 200.
        answer.body = forwardToService(request, answer.contentType, answer.statusLine);
    } else {
        // A path that matches nothing above is answered with the version information, not with an
        // error.
        answer.body = callHandler(&HttpInterface::versionInfo, request.body);
    }
}

void HttpServer::routeGet(const HttpMessage& request, Answer& answer) {
    if (request.path == QLatin1String("/")) {
        answer.body = kTestPage.toUtf8();
        answer.contentType = QStringLiteral("text/html");
    } else {
        answer.body = commandInterface->versionInfo(QByteArray());
    }
}

void HttpServer::send(HttpServerConnection& connection, const HttpMessage& request, const Answer& answer) {
    // An answer without a numeric ErrorCode is logged as 0. With six significant digits, a code
    // such as 1234567 would read 1.23457e+06 in the log.
    const QJsonValue code = fromJsonBytes(answer.body).value(QStringLiteral("ErrorCode"));
    logs::log(QStringLiteral("Sending response for ") + request.path + QStringLiteral(" (ErrorCode: ") +
                  QString::number(code.isDouble() ? code.toDouble() : 0.0, 'g', 6) + QLatin1Char(')'),
              MessageLogger::Debug);
    // The length is counted on the encoded bytes of the body, not on characters, as Content-Length
    // requires.
    connection.answer(
        answer.statusLine +
        responseHeaders(answer.contentType, answer.body.size(), answer.extraHeaders, answer.allowOrigin)
            .toUtf8() +
        answer.body);
}

QString HttpServer::responseHeaders(const QString& contentType, qint64 contentLength,
                                    const QString& extraHeaders, const QString& allowOrigin) {
    QString block;
    if (!allowOrigin.isEmpty()) {
        block += QStringLiteral("Access-Control-Allow-Origin: ") + allowOrigin + QStringLiteral("\r\n");
        // An answer that names one origin must not be reused by a cache for another; with "*" it
        // is the same for all.
        if (allowOrigin != QLatin1String("*")) {
            block += QStringLiteral("Vary: Origin\r\n");
        }
    }
    // 86400 seconds let a browser keep a preflight result for up to 24 hours, though it may apply
    // a lower limit of its own.
    block += QStringLiteral("Access-Control-Allow-Headers: content-type\r\n"
                            "Access-Control-Allow-Private-Network: true\r\n"
                            "Access-Control-Max-Age: 86400\r\n");
    if (!contentType.isEmpty()) {
        block += QStringLiteral("Content-Type: ") + contentType + QStringLiteral("\r\n");
    }
    block += QStringLiteral("X-Content-Type-Options: nosniff\r\n"
                            "Cache-Control: no-cache, no-store, must-revalidate, private\r\n"
                            "Pragma: no-cache\r\n"
                            "Expires: 0\r\n"
                            "X-Frame-Options: DENY\r\n"
                            "X-XSS-Protection: 1; mode=block\r\n"
                            "Content-Length: ") +
             QString::number(contentLength) + QStringLiteral("\r\n");
    // Each extra header must end with its own line break, because the empty line that closes the
    // block follows directly.
    block += extraHeaders;
    block += QStringLiteral("\r\n");
    return block;
}
