#pragma once

#include <QException>
#include <QJsonObject>
#include <QString>

#include <cstdint>

// A failure of the SCS signing interface, with an HTTP-like status.
class SCSException : public QException {
public:
    // The message is the status's reason text.
    explicit SCSException(std::int32_t status);
    // The message is the reason text, ": " and the text.
    SCSException(std::int32_t status, const QString& text);
    ~SCSException() override = default;

    void raise() const override;
    SCSException* clone() const override;

    std::int32_t status() const { return status_; }
    const QString& message() const { return message_; }

    static QString reasonText(std::int32_t status);
    // The SCS error object: "reasonText", "reasonCode" and "status" ("ok" or "failed").
    static QJsonObject toJson(const SCSException& exception);

private:
    std::int32_t status_;
    QString message_;
};
