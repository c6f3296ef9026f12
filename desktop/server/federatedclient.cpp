/*
 * Runs the exchange with a login or sign server: one request fetches the parameters, a later one
 * delivers the signed result. The public calls differ only in a login or sign flag, which picks
 * the URL, the event identifier and the JSON form. Both directions go through postAndWait, which
 * checks the address and blocks in a local event loop until the request ends, and then through
 * readServerError, which judges the answer. Failures of the transport or the server come back as
 * codes in FederatedResult, but the parsers of the fetched parameters can still throw SCException.
 */
#include "server/federatedclient.h"

#include "core/messagelogger.h"
#include "core/scexception.h"
#include "server/httpmanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// 1191 covers a refused address, a network error and an answer over the size cap; 1192 an answer
// whose ServerErrorCode is not the number 0; 1193 an answer without that key.
constexpr std::int32_t kServerRequestFailed = 1191;
constexpr std::int32_t kServerReportedError = 1192;
constexpr std::int32_t kServerAnswerInvalid = 1193;

QString errorName(QNetworkReply::NetworkError error) {
    // A value without an enum key gives an empty name, because valueToKey then returns null.
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

// The value as the JSON writer writes it inside an array, without the brackets.
QByteArray jsonString(const QString& text) {
    // The writer handles quotes, backslashes and control characters. For the text ab the array is
    // ["ab"], 6 bytes long, and mid(1, 4) leaves "ab" with its quotes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Whether the answer passed the size cap (then it was not read on), with its warning.
bool answerTooLarge(const FederatedClient::Answer& answer, const QString& answerName) {
    if (answer.outcome != OutgoingRequest::Outcome::TooLarge) {
        return false;
    }
    logs::log(QStringLiteral("Federated %1 answer is larger than %2 bytes")
                  .arg(answerName)
                  .arg(FederatedClient::kMaxAnswerSize),
              MessageLogger::Warning);
    return true;
}

// The warning of a request the server answered with an error, and the server's own code and text.
void logServerError(const FederatedResult& result, const QString& request) {
    logs::log(QStringLiteral("%1 request failed with error: %2").arg(request).arg(result.errorCode),
              MessageLogger::Warning);
    if (result.serverErrorCode != 0) {
        logs::log(QStringLiteral("Server error code: %1, message: ").arg(result.serverErrorCode) +
                      result.serverErrorMessage,
                  MessageLogger::Warning);
    }
}

} // namespace

// The parameters are copied, so the caller's object need not outlive the client.
FederatedClient::FederatedClient(const CommandParameters& parameters, std::int32_t driverPort, int timeoutMs)
    : parameters(parameters), driverPort(driverPort),
      networkManager(std::make_unique<QNetworkAccessManager>()), timeoutMs_(timeoutMs) {
    // A server's redirect would send the result somewhere the page did not name.
    networkManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Defined here because the header only declares QNetworkAccessManager, and unique_ptr needs the
// complete type to delete it.
FederatedClient::~FederatedClient() = default;

bool FederatedClient::isAllowedServer(const QUrl& url) {
    return HTTPManager::isAllowedAddress(url);
}

QByteArray FederatedClient::parameterBody(const char* eventKey, const QString& eventId,
                                          std::int32_t driverPort) {
    // Joined by hand because QJsonObject sorts its keys and would put DriverPort first. Only the
    // identifier is escaped, so eventKey must be a plain literal. The identifier a1 and port 5000
    // give {"LoginEventID":"a1","DriverPort":5000}.
    return "{\"" + QByteArray(eventKey) + "\":" + jsonString(eventId) +
           ",\"DriverPort\":" + QByteArray::number(driverPort) + "}";
}

void FederatedClient::readServerError(FederatedResult& result, const QJsonObject& answer) {
    const QJsonValue code = answer.value(QStringLiteral("ServerErrorCode"));
    // Invalid JSON ends here too, since fromJsonBytes turns it into an empty object.
    if (code.isUndefined()) {
        result.errorCode = kServerAnswerInvalid;
        logs::log(QStringLiteral("Could not parse ServerErrorCode"), MessageLogger::Debug);
        return;
    }
    // Only the number 0 is success. The number 7 gives errorCode 1192 with serverErrorCode 7; the
    // string "0" or a null gives 1192 with serverErrorCode 0.
    if (code.isDouble() && code.toDouble() == 0.0) {
        result.errorCode = 0;
        return;
    }
    result.errorCode = kServerReportedError;
    result.serverErrorCode = code.isDouble() ? code.toInt(0) : 0;
    const QJsonValue message = answer.value(QStringLiteral("ServerErrorMessage"));
    result.serverErrorMessage = message.isString() ? message.toString() : QString();
}

FederatedClient::Answer FederatedClient::postAndWait(const QUrl& url, const QByteArray& body, int timeoutMs) {
    logs::log(QStringLiteral("Posting %1 bytes").arg(body.size()), MessageLogger::Debug);
    Answer answer;
    // The untouched Answer has `sent` false, which is how callers tell a refusal from a network
    // failure.
    if (!isAllowedServer(url)) {
        logs::log(QStringLiteral(
                      "Federated server refused: only https addresses, or http on the loopback interface"),
                  MessageLogger::Warning);
        return answer;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    OutgoingRequest sending(networkManager.get());
    // Connected before runUntil receives the same signal: direct slots run in the order of
    // connection, so the answer is filled before a later slot can end the wait.
    QObject::connect(&sending, &OutgoingRequest::finished,
                     [&answer, &sending](OutgoingRequest::Outcome outcome, const QByteArray& received) {
                         answer.outcome = outcome;
                         answer.error = sending.error();
                         answer.body = received;
                     });
    // The caller is held here while the loop goes on delivering other events, so other code of
    // this thread can run before the call returns.
    QEventLoop loop;
    answer.sent = true;
    runUntil(loop, &sending, &OutgoingRequest::finished, [&] {
        sending.post(request, body, {timeoutMs, kMaxAnswerSize});
    });
    return answer;
}

FederatedResult FederatedClient::getLoginParameters() {
    return getParameters(false);
}

FederatedResult FederatedClient::getSignParameters() {
    return getParameters(true);
}

FederatedResult FederatedClient::setLoginResult(const DriverMessage& answer) {
    return setResult(false, answer);
}

FederatedResult FederatedClient::setSignResult(const DriverMessage& answer) {
    return setResult(true, answer);
}

FederatedResult FederatedClient::getParameters(bool sign) {
    FederatedResult result;
    const QUrl url = sign ? parameters.signInitializationUrl() : parameters.loginInitializationUrl();
    const QString word = sign ? QStringLiteral("sign") : QStringLiteral("login");
    logs::log(QStringLiteral("Getting %1 parameters from ").arg(word) + url.toDisplayString(),
              MessageLogger::Debug);
    const QByteArray body = sign ? parameterBody("SignEventID", parameters.SignServerEventID, driverPort)
                                 : parameterBody("LoginEventID", parameters.LoginServerEventID, driverPort);
    const Answer answer = postAndWait(url, body, timeoutMs_);
    // This test must come first: a refused Answer keeps the error NoError and would otherwise be
    // read as an empty reply, giving 1193 instead of 1191.
    if (!answer.sent) {
        result.errorCode = kServerRequestFailed;
        return result;
    }
    logs::log(QStringLiteral("InitializationResult response size ") + QString::number(answer.body.size()),
              MessageLogger::Debug);
    // An answer past the cap also carries OperationCanceledError, so the size is tested before the
    // error to log the real reason; the code is 1191 either way.
    if (answerTooLarge(answer, word + QStringLiteral(" parameter"))) {
        result.errorCode = kServerRequestFailed;
        return result;
    }
    if (answer.error != QNetworkReply::NoError) {
        logs::log(QStringLiteral("Federated %1 parameter request failed: ").arg(word) +
                      errorName(answer.error),
                  MessageLogger::Warning);
        result.errorCode = kServerRequestFailed;
        return result;
    }
    logs::log(QStringLiteral("InitializationReply of %1 bytes").arg(answer.body.size()),
              MessageLogger::Debug);
    const QJsonObject object = fromJsonBytes(answer.body);
    readServerError(result, object);
    if (result.errorCode != 0) {
        logServerError(result, QStringLiteral("Get server %1 parameters").arg(word));
        return result;
    }
    // The parameters stand in the same object as the ServerErrorCode just checked. An SCException
    // for unusable parameters is not caught here and reaches the caller.
    result.parameters = sign ? CommandParameters::parseSignJson(object, false)
                             : CommandParameters::parseLoginJson(object, false);
    return result;
}

FederatedResult FederatedClient::setResult(bool sign, const DriverMessage& answer) {
    FederatedResult result;
    const QUrl url = sign ? parameters.signResultUrl() : parameters.loginResultUrl();
    const QString word = sign ? QStringLiteral("sign") : QStringLiteral("login");
    logs::log(QStringLiteral("Setting %1 parameters with url ").arg(word) + url.toDisplayString(),
              MessageLogger::Debug);
    // The full Login or Sign form is used, since the server needs the certificate and signature;
    // the federated forms would carry only error codes.
    QJsonObject object = answer.toJsonObject(sign ? DriverMessageType::Sign : DriverMessageType::Login);
    // The identifier lets the server match this result to the exchange that the page's request
    // named.
    if (sign) {
        object.insert(QStringLiteral("SignEventID"), parameters.SignServerEventID);
    } else {
        object.insert(QStringLiteral("LoginEventID"), parameters.LoginServerEventID);
    }
    const Answer sent = postAndWait(url, toJsonBytes(object), timeoutMs_);
    if (sent.sent && answerTooLarge(sent, word + QStringLiteral(" result"))) {
        result.errorCode = kServerRequestFailed;
        return result;
    }
    if (!sent.sent || sent.error != QNetworkReply::NoError) {
        logs::log(QStringLiteral("Could not send set%1Result-request: ")
                          .arg(sign ? QStringLiteral("Sign") : QStringLiteral("Login")) +
                      (!sent.sent ? QStringLiteral("address refused") : errorName(sent.error)),
                  MessageLogger::Warning);
        result.errorCode = kServerRequestFailed;
        return result;
    }
    // Delivery counts as done only when the server confirms it with ServerErrorCode 0; an empty
    // reply without a network error still gives 1193.
    readServerError(result, fromJsonBytes(sent.body));
    if (result.errorCode != 0) {
        logServerError(result, QStringLiteral("Set server %1 result").arg(word));
    }
    return result;
}
