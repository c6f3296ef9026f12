#pragma once
// The parsed request of the local HTTPS command interface, and the parameters that a login or
// sign server returns to the federated client.

#include "core/versionnumber.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

class CommandParameters {
public:
    // Values 1 to 5 are the DriverMessageType values of the answers of these commands.
    enum class CommandType : std::int32_t {
        GetCards = 0,
        Login = 1,
        NfcLogin = 2,
        FederatedLogin = 3,
        FederatedSign = 4,
        Sign = 5,
        PingCard = 6,
        Activate = 7,
        ForwardMessage = 8,
        Ping = 9,
    };
    // The names are the texts of the request key "ReaderMode". The field ReaderMode below hides
    // this name as a type: outside the class write `enum CommandParameters::ReaderMode`.
    enum class ReaderMode : std::int32_t { Normal = 0, NFC = 1, NormalOrNFC = 2 };

    CommandParameters() = default;

    // Each parser throws SCException InvalidParameter (1020) or InvalidReaderMode (1188) for a
    // request it cannot use.
    static CommandParameters parsePing(const QByteArray& body);
    static CommandParameters parseActivate(const QByteArray& body);
    static CommandParameters parseForwardMessage(const QByteArray& body);
    static CommandParameters parseNfcLogin(const QByteArray& body);
    static CommandParameters parsePingCard(const QByteArray& body);
    static CommandParameters parseGetCards(const QByteArray& body);
    static CommandParameters parseLogin(const QByteArray& body, bool federatedAllowed);
    static CommandParameters parseSign(const QByteArray& body, bool federatedAllowed);
    // federatedAllowed is false for the parameters that a login or sign server returns, so that
    // a server's answer never starts another federated exchange.
    static CommandParameters parseLoginJson(const QJsonObject& object, bool federatedAllowed);
    static CommandParameters parseSignJson(const QJsonObject& object, bool federatedAllowed);

    // The server URL with its path replaced by the command.
    QUrl loginInitializationUrl() const;
    QUrl loginResultUrl() const;
    QUrl signInitializationUrl() const;
    QUrl signResultUrl() const;

    VersionNumber MinVersion;
    QStringList ValidIssuers;
    bool GetSystemInfo = false;
    QString Language;
    QString PasswordType;
    QJsonValue HashAlgorithm;
    QString Salt;
    QJsonValue Timeout;
    QJsonValue PINTimeout;
    QString DataToSign;
    QJsonValue IDList;
    QString RegNumber;
    bool NotificationsEnabled = false;
    QString NotificationAddress;
    QString NotificationID;
    std::int32_t NotificationMaxLifeTime = 0;  // minutes
    std::int32_t NotificationPollInterval = 0; // minutes
    CommandType command = CommandType::GetCards;
    QString Address;
    QString EventID;
    QJsonValue ContentType;
    QString Data;
    QString TaskDescription;
    bool SkipPin = false;
    bool hasParameters = false;
    QUrl LoginServer;
    QString LoginServerEventID;
    QString LoginServerInitializationCommand;
    QString LoginServerResultCommand;
    std::int32_t ReaderMode = std::int32_t(ReaderMode::Normal);
    QJsonValue NFCTimeout;
    QUrl SignServer;
    QString SignServerEventID;
    QString SignServerInitializationCommand;
    QString SignServerResultCommand;
};
