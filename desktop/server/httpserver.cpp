#include "server/httpserver.h"

#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "server/certificatemanager.h"
#include "server/drivermessage.h"
#include "server/httpinterface.h"
#include "server/httpmessage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSslSocket>
#include <QUrl>

namespace {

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

} // namespace

HttpServer::HttpServer(HttpInterface* commandInterface, CertificateManager* certificateManager)
    : QTcpServer(nullptr), commandInterface(commandInterface), certificateManager(certificateManager) {}

HttpServer::~HttpServer() = default;

bool HttpServer::listenOnPort(std::uint16_t port) {
    if (listen(QHostAddress(QHostAddress::LocalHost), port)) {
        logs::log(QStringLiteral("Server started on port ") + QString::number(serverPort()),
                  MessageLogger::Information);
        logs::log(QStringLiteral("New server on port ") + QString::number(serverPort()),
                  MessageLogger::Debug);
        return true;
    }
    logs::log(QStringLiteral("Error opening https server on port ") + QString::number(port),
              MessageLogger::Error);
    logs::log(QStringLiteral("Error opening server on port ") + QString::number(port), MessageLogger::Debug);
    return false;
}

void HttpServer::incomingConnection(qintptr socketDescriptor) {
    const int timeout = Settings::instance()->httpsTimeout();
    pauseAccepting();

    auto* socket = new QSslSocket(this);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    if (Settings::instance()->disableOldTLS()) {
        socket->setProtocol(QSsl::TlsV1_2OrLater);
    }
    if (certificateManager != nullptr) {
        const ServerCredentials credentials = certificateManager->currentBundle();
        socket->setPrivateKey(credentials.key);
        socket->setLocalCertificate(credentials.certificate);
    }
    socket->ignoreSslErrors();
    if (socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                    QIODevice::ReadWrite)) {
        socket->startServerEncryption();
        if (!socket->waitForEncrypted(timeout)) {
            logs::log(QStringLiteral("Https waitForEncrypted timed out. Error: ") + socket->errorString(),
                      MessageLogger::Error);
        } else {
            HttpMessage request;
            request.read(socket, timeout, true);
            if (request.valid) {
                logs::log(QStringLiteral("Received request ") +
                              QString::fromUtf8(request.rawStartLine + request.rawHeaders),
                          MessageLogger::Debug);
                dispatchRequest(socket, request);
                if (socket->bytesToWrite() > 0 && !socket->waitForBytesWritten(timeout)) {
                    logs::log(QStringLiteral("Https waitForBytesWritten timed out. Error: ") +
                                  socket->errorString() + QStringLiteral(" Bytes to write: ") +
                                  QString::number(socket->bytesToWrite()),
                              MessageLogger::Error);
                }
            } else if (!request.rawStartLine.isEmpty()) {
                logs::log(QStringLiteral("Invalid https message. Error: ") + socket->errorString(),
                          MessageLogger::Error);
            }
        }
    } else {
        logs::log(QStringLiteral("Https connection could not be taken: ") + socket->errorString(),
                  MessageLogger::Error);
    }

    socket->close();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        delete socket;
    } else {
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    }
    resumeAccepting();
}

QString HttpServer::normalizedOrigin(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        (!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment() ||
        !url.userInfo().isEmpty()) {
        return QString();
    }
    QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    const int port = url.port();
    if (port != -1 && !(scheme == QLatin1String("https") && port == 443) &&
        !(scheme == QLatin1String("http") && port == 80)) {
        origin += QLatin1Char(':') + QString::number(port);
    }
    return origin;
}

bool HttpServer::isAllowedOrigin(const QString& origin) {
    const QString requested = normalizedOrigin(origin);
    if (requested.isEmpty()) {
        return false;
    }
    for (const QString& allowed : Settings::instance()->allowedOrigins()) {
        if (normalizedOrigin(allowed) == requested) {
            return true;
        }
    }
    return false;
}

QByteArray HttpServer::callHandler(Handler handler, const QByteArray& body) {
    if (body.isEmpty() || body.trimmed().startsWith('{')) {
        return (commandInterface->*handler)(body);
    }
    const QByteArray decoded = QByteArray::fromBase64(body);
    return (commandInterface->*handler)(decoded).toBase64();
}

void HttpServer::dispatchRequest(QSslSocket* socket, HttpMessage& request) {
    QByteArray statusLine = kOkStatus;
    QString contentType = kJson;
    QByteArray answer;
    QString extraHeaders;
    QString allowOrigin = QStringLiteral("*");

    commandInterface->setServerPort(serverPort());
    const bool hasOrigin = request.headers.contains(QStringLiteral("origin"));
    const QString origin = request.headers.value(QStringLiteral("origin"));
    const QString path = request.path.toLower();

    try {
        if (!isPeerOwnedByUser(socket)) {
            logs::log(QStringLiteral("Current user does not own process"), MessageLogger::Warning);
            answer = callHandler(&HttpInterface::notOwnerResponse, request.body);
        } else if (hasOrigin && !isAllowedOrigin(origin)) {
            // Only the partner's pages may use the interface; others get the refusal, without the
            // line that would let the browser hand it to them.
            logs::log(QStringLiteral("Request refused: its origin is not allowed"), MessageLogger::Warning);
            allowOrigin.clear();
            answer = callHandler(&HttpInterface::notOwnerResponse, request.body);
        } else {
            if (hasOrigin) {
                allowOrigin = origin;
            }
            switch (request.method) {
            case HttpMessage::Post:
                if (path == QLatin1String("/ping")) {
                    answer = callHandler(&HttpInterface::ping, request.body);
                } else if (path == QLatin1String("/pingcard")) {
                    answer = callHandler(&HttpInterface::pingCard, request.body);
                } else if (path == QLatin1String("/sign")) {
                    answer = callHandler(&HttpInterface::sign, request.body);
                } else if (path == QLatin1String("/login")) {
                    answer = callHandler(&HttpInterface::login, request.body);
                } else if (path == QLatin1String("/nfclogin")) {
                    answer = callHandler(&HttpInterface::nfcLogin, request.body);
                } else if (path == QLatin1String("/getcards")) {
                    answer = callHandler(&HttpInterface::getCards, request.body);
                } else if (path == QLatin1String("/activate")) {
                    answer = callHandler(&HttpInterface::activate, request.body);
                } else if (path == QLatin1String("/copytoclipboard")) {
                    const QString text = QString::fromUtf8(QByteArray::fromBase64(request.body));
                    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
                        application->clipboard()->setText(text);
                    }
                    answer = QByteArrayLiteral("OK");
                } else if (path == QLatin1String("/forwardmessage")) {
                    answer = commandInterface->forwardMessage(request.body);
                } else if (path.startsWith(QLatin1String("/forward"))) {
                    answer = forwardToService(request, contentType, statusLine);
                } else {
                    answer = callHandler(&HttpInterface::versionInfo, request.body);
                }
                break;
            case HttpMessage::Get:
                if (request.path == QLatin1String("/")) {
                    answer = kTestPage.toUtf8();
                    contentType = QStringLiteral("text/html");
                } else {
                    answer = commandInterface->versionInfo(QByteArray());
                }
                break;
            case HttpMessage::Options:
                contentType.clear();
                extraHeaders = QStringLiteral("Allow: GET,POST,OPTIONS\r\n");
                break;
            default:
                break;
            }
        }
    } catch (const SCException& e) {
        answer = errorAnswer(e.code());
    } catch (const std::exception& e) {
        logs::log(QStringLiteral("Command failed unexpectedly: ") + QString::fromLocal8Bit(e.what()),
                  MessageLogger::Error);
        answer = errorAnswer(kUnexpectedFailureCode);
    } catch (...) {
        logs::log(QStringLiteral("Command failed unexpectedly"), MessageLogger::Error);
        answer = errorAnswer(kUnexpectedFailureCode);
    }

    const QJsonValue code = fromJsonBytes(answer).value(QStringLiteral("ErrorCode"));
    logs::log(QStringLiteral("Sending response for ") + request.path + QStringLiteral(" (ErrorCode: ") +
                  QString::number(code.isDouble() ? code.toDouble() : 0.0, 'g', 6) + QLatin1Char(')'),
              MessageLogger::Debug);

    socket->write(statusLine +
                  responseHeaders(contentType, answer.size(), extraHeaders, allowOrigin).toUtf8() + answer);
}

QString HttpServer::responseHeaders(const QString& contentType, qint64 contentLength,
                                    const QString& extraHeaders, const QString& allowOrigin) {
    QString block;
    if (!allowOrigin.isEmpty()) {
        block += QStringLiteral("Access-Control-Allow-Origin: ") + allowOrigin + QStringLiteral("\r\n");
        if (allowOrigin != QLatin1String("*")) {
            block += QStringLiteral("Vary: Origin\r\n");
        }
    }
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
    block += extraHeaders;
    block += QStringLiteral("\r\n");
    return block;
}
