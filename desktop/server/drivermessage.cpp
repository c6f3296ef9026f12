/*
 * Turns the record of a finished card command into the JSON answer, and provides the JSON byte
 * helpers shared with the other interfaces. A caller fills the public fields and then asks for the
 * form of one command; the type alone decides which fields appear, so filled fields outside that
 * form are silently left out. The federated forms carry only the codes and the server's error
 * text, while the other forms start from the common fields and add those of their command. The
 * writers change only the object passed to them, so one record can be written in several forms.
 */
#include "server/drivermessage.h"

#include <QJsonDocument>

#include <utility>

namespace {

// A null time gives an empty string, so the key stays in the answer with the value "". The hours
// run from 00 to 23, as in "2030-01-31 23:59:59".
QString formatTime(const QDateTime& time) {
    return time.isNull() ? QString() : time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

// Exchanges the records field by field, so a field added to the class must be added here too, or
// it stays behind with its old record.
void DriverMessage::swap(DriverMessage& other) noexcept {
    using std::swap;
    // The using declaration hides the one-argument member swap, which these calls would otherwise
    // find, and still lets a type's own swap be chosen.
    swap(ErrorCode, other.ErrorCode);
    swap(OSErrorCode, other.OSErrorCode);
    swap(Signature, other.Signature);
    swap(CertificateData, other.CertificateData);
    swap(DriverVersion, other.DriverVersion);
    swap(OSVersion, other.OSVersion);
    swap(OSVersionCode, other.OSVersionCode);
    swap(OSType, other.OSType);
    swap(ComputerName, other.ComputerName);
    swap(UserName, other.UserName);
    swap(RemoteClientName, other.RemoteClientName);
    swap(SignedInfo, other.SignedInfo);
    swap(certificate, other.certificate);
    swap(SoftwareCertificateBeginTime, other.SoftwareCertificateBeginTime);
    swap(SoftwareCertificateEndTime, other.SoftwareCertificateEndTime);
    swap(IDList, other.IDList);
    swap(Password, other.Password);
    swap(CardID, other.CardID);
    swap(CardReaderModel, other.CardReaderModel);
    swap(ServerErrorCode, other.ServerErrorCode);
    swap(ServerErrorMessage, other.ServerErrorMessage);
    swap(systemInfoRequested, other.systemInfoRequested);
    swap(ReaderMode, other.ReaderMode);
}

QJsonObject DriverMessage::toJsonObject(DriverMessageType type) const {
    QJsonObject object;
    object.insert(QStringLiteral("ErrorCode"), ErrorCode);
    // The federated forms end here, before the common fields, so neither DriverVersion nor
    // OSErrorCode appears in them.
    if (type == DriverMessageType::FederatedLogin || type == DriverMessageType::FederatedSign) {
        writeServerError(object);
        return object;
    }
    writeCommonFields(object);
    switch (type) {
    case DriverMessageType::Login:
        writeLoginFields(object);
        break;
    case DriverMessageType::Sign:
        writeSignFields(object);
        break;
    case DriverMessageType::NfcLogin:
        writePasswordFields(object);
        break;
    default:
        break;
    }
    return object;
}

QByteArray DriverMessage::toJson(DriverMessageType type) const {
    return toJsonBytes(toJsonObject(type));
}

void DriverMessage::writeCommonFields(QJsonObject& object) const {
    object.insert(QStringLiteral("DriverVersion"), DriverVersion);
    if (!OSErrorCode.isEmpty()) {
        object.insert(QStringLiteral("OSErrorCode"), OSErrorCode);
    }
    // When system information was requested the key is written even if the model is empty;
    // otherwise it is absent.
    if (systemInfoRequested) {
        object.insert(QStringLiteral("CardReaderModel"), CardReaderModel);
    }
}

void DriverMessage::writeServerError(QJsonObject& object) const {
    // Code 0 means that the server reported no error; a message without a code is then dropped as
    // well.
    if (ServerErrorCode == 0) {
        return;
    }
    object.insert(QStringLiteral("ServerErrorCode"), ServerErrorCode);
    if (!ServerErrorMessage.isEmpty()) {
        object.insert(QStringLiteral("ServerErrorMessage"), ServerErrorMessage);
    }
}

void DriverMessage::writeLoginFields(QJsonObject& object) const {
    object.insert(QStringLiteral("OSVersion"), OSVersion);
    object.insert(QStringLiteral("OSVersionCode"), OSVersionCode);
    object.insert(QStringLiteral("OSType"), OSType);
    object.insert(QStringLiteral("SoftwareCertificateBeginTime"), formatTime(SoftwareCertificateBeginTime));
    object.insert(QStringLiteral("SoftwareCertificateEndTime"), formatTime(SoftwareCertificateEndTime));
    // These describe the computer and the user, so they leave the driver only on request.
    if (systemInfoRequested) {
        object.insert(QStringLiteral("ComputerName"), ComputerName);
        object.insert(QStringLiteral("UserName"), UserName);
        object.insert(QStringLiteral("RemoteClientName"), RemoteClientName);
        object.insert(QStringLiteral("SignedInfo"), SignedInfo);
    }
    object.insert(QStringLiteral("CertificateData"), CertificateData);
    object.insert(QStringLiteral("Signature"), Signature);
    object.insert(QStringLiteral("ReaderMode"), ReaderMode);
}

void DriverMessage::writeSignFields(QJsonObject& object) const {
    // An undefined value (a request without the key) is written as null.
    object.insert(QStringLiteral("IDList"), IDList.isUndefined() ? QJsonValue() : IDList);
    object.insert(QStringLiteral("CertificateData"), CertificateData);
    object.insert(QStringLiteral("Signature"), Signature);
    object.insert(QStringLiteral("ReaderMode"), ReaderMode);
}

void DriverMessage::writePasswordFields(QJsonObject& object) const {
    object.insert(QStringLiteral("Password"), Password);
    object.insert(QStringLiteral("CardID"), CardID);
}

QByteArray toJsonBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QJsonObject fromJsonBytes(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}
