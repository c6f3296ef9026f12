// Federated login and signing through a login or sign server, and the forward-message command.

#include "core/messagelogger.h"
#include "core/scexception.h"
#include "server/federatedclient.h"
#include "server/httpinterface.h"
#include "server/httpmessage.h"

#include <QSslSocket>
#include <QUrl>

namespace {

// Handles the commands that reach out to another server. A federated login or signature first
// fetches its parameters from that server, runs them through the same path as a local request and
// then sends the outcome back. Forwarding posts the caller's bytes to an HTTPS address and returns
// the answer body. Both report failures as codes in their answers, and the forwarding socket is
// released on success and failure alike.
constexpr auto kForwardAddressInvalid = static_cast<SCException::InternalErrorCode>(1086);

} // namespace

DriverMessage HttpInterface::federatedLogin(const CommandParameters& parameters) {
    return federated(parameters, false);
}

DriverMessage HttpInterface::federatedSign(const CommandParameters& parameters) {
    return federated(parameters, true);
}

// Returns only how the exchange with the server went. The signature, the certificate and the
// card's own error code go to the server through the client and are not copied into this answer.
DriverMessage HttpInterface::federated(const CommandParameters& parameters, bool isSign) {
    DriverMessage answer;
    const QString word = isSign ? QStringLiteral("sign") : QStringLiteral("login");
    if (!parameters.hasParameters) {
        answer.ErrorCode = SCException::InvalidParameter;
        return answer;
    }
    // Applies to the request of the local caller. The parameters fetched from the server go
    // through the same check again in processLoginRequest.
    if (!parameters.MinVersion.isValid() || version < parameters.MinVersion) {
        answer.ErrorCode = SCException::VersionTooOld;
        return answer;
    }
    // The port is read now: a request served during the waits below overwrites it.
    FederatedClient client(parameters, serverPort, federatedTimeoutMs);
    const FederatedResult initialization = isSign ? client.getSignParameters() : client.getLoginParameters();
    // Without parameters there is nothing to sign, so the exchange ends here with the server's own
    // code and message passed on to the caller.
    if (initialization.errorCode != 0) {
        logs::log(QStringLiteral("Federated %1 initialization failed with error%2")
                      .arg(word)
                      .arg(initialization.errorCode),
                  MessageLogger::Warning);
        answer.ServerErrorCode = initialization.serverErrorCode;
        answer.ServerErrorMessage = initialization.serverErrorMessage;
        answer.ErrorCode = initialization.errorCode;
        return answer;
    }
    logs::log(QStringLiteral("Federated %1 initialization succeeded").arg(word), MessageLogger::Warning);
    const DriverMessage outcome = processLoginRequest(initialization.parameters);
    // The outcome is sent even when the card operation failed, so the server learns of a cancelled
    // or failed attempt as well. It must go through the same client object that fetched the
    // parameters.
    const FederatedResult result = isSign ? client.setSignResult(outcome) : client.setLoginResult(outcome);
    if (result.errorCode != 0) {
        logs::log(QStringLiteral("Federated %1 set result failed %2").arg(word).arg(result.errorCode),
                  MessageLogger::Error);
    } else {
        logs::log(QStringLiteral("Federated %1 set result succeeded").arg(word), MessageLogger::Debug);
    }
    answer.ServerErrorCode = result.serverErrorCode;
    answer.ServerErrorMessage = result.serverErrorMessage;
    answer.ErrorCode = result.errorCode;
    return answer;
}

// Address and payload arrive in Base64. Each failure after parsing leaves the answer body empty
// and sets a code, so the caller gets the same three JSON fields in every case.
QByteArray HttpInterface::forwardMessage(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parseForwardMessage(body);
    const QUrl url(QString::fromUtf8(QByteArray::fromBase64(parameters.Address.toUtf8())),
                   QUrl::TolerantMode);
    const QByteArray payload = QByteArray::fromBase64(parameters.Data.toUtf8());
    const QString contentType = parameters.ContentType.toString();
    // This limit is given separately to connecting, sending and reading, so the whole call can
    // take longer: with 20 seconds, each of the three steps gets 20000 ms.
    const int timeout = timeoutMs(parameters.Timeout);

    std::int32_t code = SCException::InvalidParameter;
    QByteArray answerBody;
    if (parameters.hasParameters) {
        // Checked before a socket exists: other schemes and addresses without a host are refused
        // without network traffic.
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
            // A line break would end the Content-Type header early and turn the rest of the value
            // into further header lines.
            code = kForwardAddressInvalid;
        } else if (contentType.contains(QLatin1Char('\r')) || contentType.contains(QLatin1Char('\n'))) {
            logs::log(QStringLiteral("Forward message refused: a line break in its content type"),
                      MessageLogger::Warning);
            code = SCException::InvalidParameter;
        } else {
            const QString host = url.host(QUrl::FullyDecoded);
            // An address without a port uses 443, the standard HTTPS port.
            const int port = url.port(443);
            // The path goes out percent-encoded, so that nothing in it can end the start line.
            QString path = url.path(QUrl::FullyEncoded);
            if (path.isEmpty()) {
                path = QStringLiteral("/");
            }
            auto* socket = new QSslSocket(this);
            try {
                socket->connectToHostEncrypted(host, static_cast<quint16>(port), QIODevice::ReadWrite);
                if (!socket->waitForEncrypted(timeout)) {
                    logs::log(QStringLiteral("Forward message failed: ") + socket->errorString(),
                              MessageLogger::Information);
                    throw SCException(SCException::ForwardConnectFailed, QString());
                }
                const auto request = HttpMessage::buildRequest(
                    HttpMessage::Post, host, static_cast<unsigned>(port), path, contentType, payload);
                if (!HttpMessage::writeAll(
                        socket, request->rawStartLine + request->rawHeaders + request->body, timeout)) {
                    throw SCException(SCException::ForwardSendFailed, QString());
                }
                HttpMessage response;
                response.read(socket, timeout, false, kMaxForwardAnswer);
                // A size over kMaxForwardAnswer gets its own log line but the same code as any
                // other unreadable answer.
                if (!response.valid) {
                    if (response.error == HttpMessage::Error::ContentLengthTooLarge) {
                        logs::log(QStringLiteral("Forward message answer is larger than %1 bytes")
                                      .arg(kMaxForwardAnswer),
                                  MessageLogger::Warning);
                    }
                    throw SCException(SCException::ForwardResponseInvalid, QString());
                }
                // Copied only once the answer is known to be valid, so a partly read body is never
                // returned.
                answerBody = response.body;
                code = 0;
            } catch (const SCException& e) {
                code = e.code();
            }
            socket->close();
            // Closing may still have data to send. A socket that is already unconnected will emit
            // no further disconnected signal and is deleted right away; otherwise the deletion
            // waits for that signal, with this object as parent in case it is destroyed first.
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                delete socket;
            } else {
                connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            }
        }
    }
    logs::log(
        QStringLiteral("Forward message answered with code %1, %2 bytes").arg(code).arg(answerBody.size()),
        MessageLogger::Debug);
    // The EventID of the request is returned unchanged, so the caller can match the answer to its
    // request.
    return toJsonBytes(QJsonObject{{QStringLiteral("Data"), QString::fromLatin1(answerBody.toBase64())},
                                   {QStringLiteral("ErrorCode"), code},
                                   {QStringLiteral("EventID"), parameters.EventID}});
}
