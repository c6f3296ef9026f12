#pragma once
// The client of a federated login or signature: it asks the login or sign server named in the
// page's request for the parameters of the login or signature, and posts the result back. The
// page never sees the data that is signed.

#include "core/outgoingrequest.h"
#include "server/commandparameters.h"
#include "server/drivermessage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

class QNetworkAccessManager;

struct FederatedResult {
    std::int32_t errorCode = 0;
    std::int32_t serverErrorCode = 0;
    QString serverErrorMessage;
    CommandParameters parameters;
};

class FederatedClient {
public:
    static constexpr int kRequestTimeoutMs = 15000;
    // The most of a server's answer that is read; a longer answer is abandoned as it arrives and
    // counts as a failed request.
    static constexpr qint64 kMaxAnswerSize = 1024 * 1024;

    FederatedClient(const CommandParameters& parameters, std::int32_t driverPort,
                    int timeoutMs = kRequestTimeoutMs);
    ~FederatedClient();
    FederatedClient(const FederatedClient&) = delete;
    FederatedClient& operator=(const FederatedClient&) = delete;

    FederatedResult getLoginParameters();
    FederatedResult getSignParameters();
    FederatedResult setLoginResult(const DriverMessage& answer);
    FederatedResult setSignResult(const DriverMessage& answer);

    static void readServerError(FederatedResult& result, const QJsonObject& answer);
    // How a request ended: refused before sending (`sent` false), or with the outcome, the network
    // error (OperationCanceledError at the time-out or past the cap) and the answer.
    struct Answer {
        bool sent = false;
        OutgoingRequest::Outcome outcome = OutgoingRequest::Outcome::Failed;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
    };
    Answer postAndWait(const QUrl& url, const QByteArray& body, int timeoutMs);

    // The parameter request: {"LoginEventID":"<id>","DriverPort":<port>} with the identifier
    // escaped by the JSON writer (the key order is the servers').
    static QByteArray parameterBody(const char* eventKey, const QString& eventId, std::int32_t driverPort);
    // Login and sign servers: https, or http on the loopback interface.
    static bool isAllowedServer(const QUrl& url);

    CommandParameters parameters;
    std::int32_t driverPort = 0;

private:
    FederatedResult getParameters(bool sign);
    FederatedResult setResult(bool sign, const DriverMessage& answer);

    std::unique_ptr<QNetworkAccessManager> networkManager;
    int timeoutMs_ = kRequestTimeoutMs;
};
