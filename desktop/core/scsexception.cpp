/*
 * Turns a numeric status into an exception with a readable message and into the JSON object
 * reported for it. Both constructors and toJson() rest on the status: reasonText() supplies the
 * words, and the number decides between "ok" and "failed".
 */
#include "core/scsexception.h"

SCSException::SCSException(std::int32_t status) : status_(status), message_(reasonText(status)) {}

SCSException::SCSException(std::int32_t status, const QString& text)
    : status_(status), message_(reasonText(status) + ": " + text) {}

void SCSException::raise() const {
    throw *this;
}

SCSException* SCSException::clone() const {
    return new SCSException(*this);
}

QString SCSException::reasonText(std::int32_t status) {
    switch (status) {
    case 200:
        return QStringLiteral("OK");
    case 400:
        return QStringLiteral("Bad request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 413:
        return QStringLiteral("Request Entity Too Large");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    default:
        // A status without a case still gets a message: 404 with the text "x" reads "Unknown: x".
        return QStringLiteral("Unknown");
    }
}

QJsonObject SCSException::toJson(const SCSException& exception) {
    // Only 200 counts as "ok"; another success code such as 201 would be reported as "failed".
    return QJsonObject{{"reasonText", exception.message()},
                       {"reasonCode", exception.status()},
                       {"status", exception.status() == 200 ? "ok" : "failed"}};
}
