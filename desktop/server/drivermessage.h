#pragma once
// The answer record of the card commands of the local HTTPS command interface, and the JSON
// byte helpers that the command interface, the SCS interface and the partner-service clients
// share.

#include "Card/cardcertificate.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstdint>

// Chooses the JSON form of a record; the values are those of CommandParameters::CommandType for
// the same commands. Any other value gives the common form.
enum class DriverMessageType : std::uint32_t {
    Login = 1,
    NfcLogin = 2,
    FederatedLogin = 3,
    FederatedSign = 4,
    Sign = 5,
};

class DriverMessage {
public:
    DriverMessage() = default;

    void swap(DriverMessage& other) noexcept;

    QJsonObject toJsonObject(DriverMessageType type) const;
    QByteArray toJson(DriverMessageType type) const;

    std::int32_t ErrorCode = 0;
    QString OSErrorCode;
    QString Signature;
    QString CertificateData;
    QString DriverVersion;
    QString OSVersion;
    QString OSVersionCode;
    QString OSType;
    QString ComputerName;
    QString UserName;
    QString RemoteClientName;
    QString SignedInfo;
    // The card certificate the command used; never written to JSON.
    CardCertificate certificate;
    QDateTime SoftwareCertificateBeginTime;
    QDateTime SoftwareCertificateEndTime;
    QJsonValue IDList;
    QString Password;
    QString CardID;
    QString CardReaderModel;
    std::int32_t ServerErrorCode = 0;
    QString ServerErrorMessage;
    bool systemInfoRequested = false;
    QString ReaderMode;

private:
    void writeCommonFields(QJsonObject& object) const;
    void writeServerError(QJsonObject& object) const;
    void writeLoginFields(QJsonObject& object) const;
    void writeSignFields(QJsonObject& object) const;
    void writePasswordFields(QJsonObject& object) const;
};

inline void swap(DriverMessage& a, DriverMessage& b) noexcept {
    a.swap(b);
}

// The object in the JSON writer's indented form: members in ascending key order, four blanks of
// indentation, a line feed after the closing brace.
QByteArray toJsonBytes(const QJsonObject& object);
// The top-level object of the bytes; anything else, invalid JSON included, gives an empty object.
QJsonObject fromJsonBytes(const QByteArray& bytes);
