// The forward proxy of the command server: POST /forward/<environment>/<path> goes on to the
// partner service's environment over one kept TLS connection per server.

#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/settings.h"
#include "server/httpmessage.h"
#include "server/httpserver.h"

#include <QSslSocket>
#include <QUrl>

namespace {

// The partner service's hosts.
const QString kDemoLabel = QStringLiteral("lumo-demo");
const QString kTestLabel = QStringLiteral("lumo-test");
const QString kNonProductionDomain = QStringLiteral(".velmora.fi");
const QString kProductionHost = QStringLiteral("lumo.velmora.fi");
const QString kLocalHost = QStringLiteral("localhost");
constexpr std::uint16_t kServicePort = 443;
constexpr std::uint16_t kLocalPort = 44300;

// The most of a service's answer that is read.
constexpr qint64 kMaxServiceAnswer = 16 * 1024 * 1024;

[[noreturn]] void fail(SCException::InternalErrorCode code) {
    throw SCException(code, QString());
}

QByteArray errorXml(int code) {
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response>\r\n<error>\r\n"
                           "<message language=\"fi\"></message>\r\n<code>") +
            QString::number(code) + QStringLiteral("</code>\r\n</error>\r\n</response>\r\n"))
        .toUtf8();
}

// The instance of a demonstration or test environment: nothing after the name is 1.
int instanceNumber(const QString& suffix) {
    if (suffix.isEmpty()) {
        return 1;
    }
    bool ok = false;
    const int number = suffix.toInt(&ok, 10);
    if (!ok || number < 1 || suffix.startsWith(QLatin1Char('+'))) {
        fail(SCException::ForwardEnvironmentNumberInvalid);
    }
    return number;
}

QString instanceHost(const QString& label, int number) {
    return label + (number == 1 ? QString() : QString::number(number)) + kNonProductionDomain;
}

bool hasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

// The last line of what was read before the headers: the status line itself.
QByteArray statusLineOf(const QByteArray& rawStartLine) {
    QByteArray text = rawStartLine;
    while (text.startsWith("\r\n") || text.startsWith('\n')) {
        text.remove(0, text.startsWith("\r\n") ? 2 : 1);
    }
    return text;
}

// Where "/forward/<environment>/..." goes: the environment's host and port, and the rest of the
// path percent-encoded so that nothing in it can end the start line.
struct ForwardTarget {
    QString host;
    std::uint16_t port = kServicePort;
    QString path;
};

ForwardTarget forwardTarget(const QString& requestPath) {
    const QStringList parts = requestPath.split(QLatin1Char('/'));
    if (parts.size() < 3) {
        fail(SCException::ForwardPathInvalid);
    }
    const QString environment = parts.at(2).toLower();
    ForwardTarget target;
    if (environment.startsWith(QLatin1String("demo"))) {
        target.host = instanceHost(kDemoLabel, instanceNumber(environment.mid(4)));
    } else if (environment.startsWith(QLatin1String("test"))) {
        target.host = instanceHost(kTestLabel, instanceNumber(environment.mid(4)));
    } else if (environment == QLatin1String("production")) {
        target.host = kProductionHost;
    } else if (environment == QLatin1String("local")) {
        target.host = kLocalHost;
        target.port = kLocalPort;
    } else {
        fail(SCException::ForwardEnvironmentUnknown);
    }
    QUrl rest;
    rest.setPath(requestPath.mid(9 + environment.size()), QUrl::TolerantMode);
    target.path = rest.path(QUrl::FullyEncoded);
    return target;
}

// A line break in anything that would be sent refuses the request.
void refuseLineBreaks(const HttpMessage& request, const QString& path) {
    bool lineBreak = hasLineBreak(request.methodText) || hasLineBreak(request.protocol) || hasLineBreak(path);
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        lineBreak = lineBreak || hasLineBreak(it.key()) || hasLineBreak(it.value());
    }
    if (lineBreak) {
        logs::log(QStringLiteral("Forward request refused: a line break in what would be sent"),
                  MessageLogger::Warning);
        fail(SCException::ForwardSendFailed);
    }
}

} // namespace

QByteArray HttpServer::forwardToService(HttpMessage& request, QString& contentType, QByteArray& statusLine) {
    contentType.clear();
    statusLine = QByteArrayLiteral("HTTP/1.1 200 OK\r\n");
    const int timeout = Settings::instance()->httpsTimeout();
    try {
        const ForwardTarget target = forwardTarget(request.path);
        refuseLineBreaks(request, target.path);
        connectForwardSocket(target.host, target.port, timeout);
        sendForwarded(request, target.host, target.port, target.path, timeout);
        return readForwardedAnswer(contentType, statusLine, timeout);
    } catch (const SCException& e) {
        dropForwardSocket();
        statusLine = QByteArrayLiteral("HTTP/1.1 500 Internal Server Error\r\n");
        contentType = QStringLiteral("text/xml");
        return errorXml(e.code());
    }
}

void HttpServer::dropForwardSocket() {
    if (forwardSocket != nullptr) {
        forwardSocket->abort();
        forwardSocket->deleteLater();
        forwardSocket = nullptr;
    }
}

// The kept connection when it still goes to the host, else a new one.
void HttpServer::connectForwardSocket(const QString& host, std::uint16_t port, int timeout) {
    if (forwardSocket != nullptr && forwardSocket->state() == QAbstractSocket::ConnectedState) {
        // A kept connection that the service has closed, or that holds bytes nobody asked for,
        // is not used again.
        forwardSocket->waitForReadyRead(0);
        if (forwardSocket->state() != QAbstractSocket::ConnectedState ||
            forwardSocket->bytesAvailable() > 0) {
            dropForwardSocket();
        }
    }
    if (forwardSocket == nullptr) {
        forwardSocket = new QSslSocket(this);
    }
    if (forwardSocket->state() == QAbstractSocket::ConnectedState && forwardSocket->peerName() == host &&
        forwardSocket->peerPort() == port) {
        logs::log(QStringLiteral("connected already"), MessageLogger::Debug);
        return;
    }
    // A failed reconnection is logged as information, a failed new connection at debug level.
    MessageLogger::Level failureLevel = MessageLogger::Debug;
    if (forwardSocket->state() == QAbstractSocket::ConnectedState) {
        logs::log(QStringLiteral("reconnect"), MessageLogger::Debug);
        failureLevel = MessageLogger::Information;
        forwardSocket->disconnectFromHost();
        if (forwardSocket->state() != QAbstractSocket::UnconnectedState &&
            !forwardSocket->waitForDisconnected(timeout)) {
            fail(SCException::ForwardSendFailed);
        }
    } else {
        logs::log(QStringLiteral("new connection"), MessageLogger::Debug);
        forwardSocket->abort();
    }
    forwardSocket->connectToHostEncrypted(host, port, QIODevice::ReadWrite);
    if (!forwardSocket->waitForEncrypted(timeout)) {
        logs::log(QStringLiteral("Forward message failed: ") + forwardSocket->errorString(), failureLevel);
        fail(SCException::ForwardConnectFailed);
    }
}

void HttpServer::sendForwarded(HttpMessage& request, const QString& host, std::uint16_t port,
                               const QString& path, int timeout) {
    request.setHeader(QStringLiteral("Host"), host + QLatin1Char(':') + QString::number(port));
    if (!HttpMessage::writeAll(forwardSocket,
                               request.methodText.toUtf8() + ' ' + path.toUtf8() + ' ' +
                                   request.protocol.toUtf8() + "\r\n" + request.serializeHeaders() +
                                   request.body,
                               timeout)) {
        fail(SCException::ForwardSendFailed);
    }
}

QByteArray HttpServer::readForwardedAnswer(QString& contentType, QByteArray& statusLine, int timeout) {
    HttpMessage answer;
    answer.read(forwardSocket, timeout, false, kMaxServiceAnswer);
    if (!answer.valid) {
        if (answer.error == HttpMessage::Error::ContentLengthTooLarge) {
            logs::log(QStringLiteral("Forwarded answer is larger than %1 bytes").arg(kMaxServiceAnswer),
                      MessageLogger::Warning);
        }
        fail(SCException::ForwardResponseInvalid);
    }
    // An answer without a length (its end unknown), one that closes, or one followed by more
    // bytes leaves nothing on the connection that the next request could take for its own.
    if (!answer.headers.contains(QStringLiteral("content-length")) ||
        answer.headers.value(QStringLiteral("connection"))
                .compare(QLatin1String("close"), Qt::CaseInsensitive) == 0 ||
        forwardSocket->bytesAvailable() > 0) {
        dropForwardSocket();
    }
    statusLine = statusLineOf(answer.rawStartLine);
    contentType = answer.headers.value(QStringLiteral("content-type"));
    return answer.body;
}
