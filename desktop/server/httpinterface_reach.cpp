// Federated login and signing and the forward-message command: not connected yet.

#include "core/scexception.h"
#include "server/httpinterface.h"

DriverMessage HttpInterface::federatedLogin(const CommandParameters& parameters) {
    return federated(parameters, false);
}

DriverMessage HttpInterface::federatedSign(const CommandParameters& parameters) {
    return federated(parameters, true);
}

DriverMessage HttpInterface::federated(const CommandParameters& parameters, bool isSign) {
    Q_UNUSED(parameters)
    Q_UNUSED(isSign)
    DriverMessage answer;
    answer.ErrorCode = 1191;
    return answer;
}

QByteArray HttpInterface::forwardMessage(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parseForwardMessage(body);
    return toJsonBytes(QJsonObject{{QStringLiteral("Data"), QString()},
                                   {QStringLiteral("ErrorCode"), SCException::ForwardConnectFailed},
                                   {QStringLiteral("EventID"), parameters.EventID}});
}
