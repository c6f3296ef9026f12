/*
 * Turns the JSON bodies of commands into CommandParameters and builds the URLs of a federated
 * login or signing. parseObject reads the body, then the command's parser picks its keys by name;
 * the NFC login and the local sign parsers start from parseLoginJson and overwrite what differs.
 * Many wrong types fall back to null text, 0 or an empty list, while refused values throw
 * SCException through fail(), so no half-filled result reaches the caller. The URL methods need a
 * parse that took the matching federated branch.
 */
#include "server/commandparameters.h"

#include "core/messagelogger.h"
#include "core/scexception.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// 1188: the core's code list has no name for it yet.
constexpr auto kInvalidReaderMode = static_cast<SCException::InternalErrorCode>(1188);

// Used when the body has no command text of its own or an empty one.
const QString kDefaultLoginInitialization = QStringLiteral("/User/GetServerLoginParameters");
const QString kDefaultLoginResult = QStringLiteral("/User/SetServerLoginResult");
const QString kDefaultSignInitialization = QStringLiteral("/User/GetServerSignParameters");
const QString kDefaultSignResult = QStringLiteral("/User/SetServerSignResult");

// Carries the code alone, with an empty message. It never returns, so the callers need no result
// for a refused value.
[[noreturn]] void fail(SCException::InternalErrorCode code) {
    throw SCException(code, QString());
}

// A body that is not a JSON object reads as an empty object.
QJsonObject parseObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return {};
    }
    return document.object();
}

// The key's JSON string; every other type and an absent key give the null text.
QString text(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// The text arrives as Base64 of UTF-8: "SGVsbG8=" gives "Hello". An absent key or another type
// gives an empty text, and characters outside the Base64 alphabet are skipped, not refused.
QString decodeTaskDescription(const QJsonObject& object) {
    return QString::fromUtf8(
        QByteArray::fromBase64(text(object, QStringLiteral("TaskDescription")).toUtf8()));
}

// toInt accepts whole numbers in the int range only: 30 gives 30, but 2.5 falls back to 0, and so
// does the string "30", which is no JSON number.
std::int32_t integerOfNumber(const QJsonValue& value) {
    return value.isDouble() ? value.toInt(0) : 0;
}

QStringList issuers(const QJsonArray& array) {
    QStringList list;
    for (const QJsonValue& element : array) {
        // An element of another type keeps its place as a null text, so the list is as long as the
        // array: ["A", 5] gives two entries.
        list.append(element.isString() ? element.toString() : QString());
    }
    return list;
}

// With the type check an absent key is the empty list and any type but an array fails.
QStringList validIssuers(const QJsonObject& object, bool checkType) {
    const QJsonValue value = object.value(QStringLiteral("ValidIssuers"));
    if (value.isArray()) {
        return issuers(value.toArray());
    }
    // JSON null is a value, not an absent key, so with the check "ValidIssuers": null fails just
    // as a string does.
    if (checkType && !value.isUndefined()) {
        fail(SCException::InvalidParameter);
    }
    return {};
}

// A server text without a scheme is taken as an https address.
QUrl serverUrl(const QString& value) {
    QUrl url(value, QUrl::TolerantMode);
    if (!value.startsWith(QLatin1String("https://")) && url.authority().isEmpty()) {
        url = QUrl(QStringLiteral("https://") + value, QUrl::TolerantMode);
    }
    return url;
}

QUrl withCommand(QUrl server, const QString& command) {
    server.setPath(command.startsWith(QLatin1Char('/')) ? command : QLatin1Char('/') + command,
                   QUrl::DecodedMode);
    return server;
}

QString orDefault(const QString& value, const QString& fallback) {
    return value.isEmpty() ? fallback : value;
}

} // namespace

CommandParameters CommandParameters::parseLoginJson(const QJsonObject& object, bool federatedAllowed) {
    CommandParameters p;
    p.command = CommandType::Login;
    // Counts any key, known or not. An unreadable body arrives here as an empty object and gives
    // false, without an error.
    p.hasParameters = !object.isEmpty();
    p.MinVersion = VersionNumber(text(object, QStringLiteral("MinVersion")));

    // Only a string selects the federated form; a LoginServer of another type is ignored and the
    // local fields are read. The federated branch returns early, so ReaderMode and ValidIssuers
    // are not checked there.
    if (federatedAllowed && object.value(QStringLiteral("LoginServer")).isString()) {
        p.command = CommandType::FederatedLogin;
        const QString server = text(object, QStringLiteral("LoginServer"));
        p.LoginServer = serverUrl(server);
        // An invalid address or a missing event ID is only logged; parsing goes on and the caller
        // gets the result.
        if (!p.LoginServer.isValid()) {
            logs::log(QStringLiteral("Invalid LoginServer value ") + server, MessageLogger::Debug);
        }
        p.LoginServerEventID = text(object, QStringLiteral("LoginServerEventID"));
        if (p.LoginServerEventID.isNull()) {
            logs::log(QStringLiteral("LoginServerEventID missing "), MessageLogger::Debug);
        }
        p.LoginServerInitializationCommand = orDefault(
            text(object, QStringLiteral("LoginServerInitializationCommand")), kDefaultLoginInitialization);
        p.LoginServerResultCommand =
            orDefault(text(object, QStringLiteral("LoginServerResultCommand")), kDefaultLoginResult);
        return p;
    }

    // Only the string "1" switches this on; the number 1 and true do not. SkipPin follows the same
    // rule.
    p.GetSystemInfo = text(object, QStringLiteral("GetSystemInfo")) == QLatin1String("1");
    p.Language = text(object, QStringLiteral("Language"));
    // Kept as a raw JSON value, like the two timeouts below: no type is refused here, and an
    // absent key stays Undefined.
    p.HashAlgorithm = object.value(QStringLiteral("HashAlgorithm"));
    p.SkipPin = text(object, QStringLiteral("SkipPin")) == QLatin1String("1");
    p.TaskDescription = decodeTaskDescription(object);
    p.DataToSign = text(object, QStringLiteral("DataToSign"));
    p.RegNumber = text(object, QStringLiteral("RegNumber"));
    p.PINTimeout = object.value(QStringLiteral("PINTimeout"));

    // The comparison is case-sensitive, so "nfc" is refused. An absent key and a value that is not
    // a string read as null text and therefore mean Normal.
    const QString mode = text(object, QStringLiteral("ReaderMode"));
    if (mode == QLatin1String("NFC")) {
        p.ReaderMode = std::int32_t(ReaderMode::NFC);
    } else if (mode.isEmpty() || mode == QLatin1String("Normal")) {
        p.ReaderMode = std::int32_t(ReaderMode::Normal);
    } else if (mode == QLatin1String("NormalOrNFC")) {
        p.ReaderMode = std::int32_t(ReaderMode::NormalOrNFC);
    } else {
        fail(kInvalidReaderMode);
    }

    p.NFCTimeout = object.value(QStringLiteral("NFCTimeout"));
    p.ValidIssuers = validIssuers(object, true);
    // Must be the JSON value true; "true" and 1 leave notifications off, and then the other
    // notification keys are not read.
    p.NotificationsEnabled = object.value(QStringLiteral("NotificationsEnabled")) == QJsonValue(true);
    if (p.NotificationsEnabled) {
        p.NotificationAddress = text(object, QStringLiteral("NotificationAddress"));
        p.NotificationID = text(object, QStringLiteral("NotificationID"));
        p.NotificationMaxLifeTime = integerOfNumber(object.value(QStringLiteral("NotificationMaxLifeTime")));
        p.NotificationPollInterval =
            integerOfNumber(object.value(QStringLiteral("NotificationPollInterval")));
    }
    return p;
}

CommandParameters CommandParameters::parseSignJson(const QJsonObject& object, bool federatedAllowed) {
    // Tested before the login parser runs, so a SignServer string wins over a LoginServer in the
    // same body.
    if (federatedAllowed && object.value(QStringLiteral("SignServer")).isString()) {
        CommandParameters p;
        p.command = CommandType::FederatedSign;
        p.hasParameters = !object.isEmpty();
        p.MinVersion = VersionNumber(text(object, QStringLiteral("MinVersion")));
        const QString server = text(object, QStringLiteral("SignServer"));
        p.SignServer = serverUrl(server);
        if (!p.SignServer.isValid()) {
            logs::log(QStringLiteral("Invalid SignServer value ") + server, MessageLogger::Warning);
        }
        p.SignServerEventID = text(object, QStringLiteral("SignServerEventID"));
        if (p.SignServerEventID.isNull()) {
            // "missin" is the intended spelling of this text; keep it.
            logs::log(QStringLiteral("SignServerEventID missin"), MessageLogger::Warning);
        }
        p.SignServerInitializationCommand = orDefault(
            text(object, QStringLiteral("SignServerInitializationCommand")), kDefaultSignInitialization);
        p.SignServerResultCommand =
            orDefault(text(object, QStringLiteral("SignServerResultCommand")), kDefaultSignResult);
        return p;
    }

    // A local signing shares the login keys and their checks, so a bad ReaderMode or ValidIssuers
    // fails here too. The assignments below must follow this call, which sets the command to a
    // login and takes GetSystemInfo from the body.
    CommandParameters p = parseLoginJson(object, federatedAllowed);
    p.hasParameters = !object.isEmpty();
    p.MinVersion = VersionNumber(text(object, QStringLiteral("MinVersion")));
    p.command = CommandType::Sign;
    p.GetSystemInfo = false;
    p.IDList = object.value(QStringLiteral("IDList"));
    // The login parser returns before this field when it takes its LoginServer branch; decoding
    // here fills it in both cases.
    p.TaskDescription = decodeTaskDescription(object);
    return p;
}

CommandParameters CommandParameters::parseLogin(const QByteArray& body, bool federatedAllowed) {
    return parseLoginJson(parseObject(body), federatedAllowed);
}

CommandParameters CommandParameters::parseSign(const QByteArray& body, bool federatedAllowed) {
    return parseSignJson(parseObject(body), federatedAllowed);
}

CommandParameters CommandParameters::parseNfcLogin(const QByteArray& body) {
    const QJsonObject object = parseObject(body);
    // A LoginServer string is always honoured here, but the command set afterwards is NfcLogin in
    // either case.
    CommandParameters p = parseLoginJson(object, true);
    p.command = CommandType::NfcLogin;
    p.PasswordType = text(object, QStringLiteral("PasswordType"));
    p.Salt = text(object, QStringLiteral("Salt"));
    p.Timeout = object.value(QStringLiteral("Timeout"));
    return p;
}

CommandParameters CommandParameters::parseForwardMessage(const QByteArray& body) {
    const QJsonObject object = parseObject(body);
    CommandParameters p;
    p.command = CommandType::ForwardMessage;
    // Counts keys without looking at their names. EventID, ContentType and Data alone give false,
    // yet they pass the check below; a fourth key such as Timeout makes it true.
    p.hasParameters = object.size() >= 4;
    // EventID and ContentType must be non-empty strings. Data need only be present: an empty
    // string passes, and a value of another type reads as null text.
    if (text(object, QStringLiteral("EventID")).isEmpty() ||
        text(object, QStringLiteral("ContentType")).isEmpty() || !object.contains(QStringLiteral("Data"))) {
        fail(SCException::InvalidParameter);
    }
    p.MinVersion = VersionNumber(text(object, QStringLiteral("MinVersion")));
    p.Address = text(object, QStringLiteral("Address"));
    p.EventID = text(object, QStringLiteral("EventID"));
    p.ContentType = object.value(QStringLiteral("ContentType"));
    p.Data = text(object, QStringLiteral("Data"));
    p.Timeout = object.value(QStringLiteral("Timeout"));
    return p;
}

CommandParameters CommandParameters::parsePingCard(const QByteArray& body) {
    const QJsonObject object = parseObject(body);
    CommandParameters p;
    p.command = CommandType::PingCard;
    p.hasParameters = !object.isEmpty();
    p.MinVersion = VersionNumber(text(object, QStringLiteral("MinVersion")));
    // Without the type check a ValidIssuers that is not an array counts as no list, where
    // parseGetCards and the local login refuse it.
    p.ValidIssuers = validIssuers(object, false);
    p.RegNumber = text(object, QStringLiteral("RegNumber"));
    return p;
}

CommandParameters CommandParameters::parseGetCards(const QByteArray& body) {
    const QJsonObject object = parseObject(body);
    CommandParameters p;
    p.command = CommandType::GetCards;
    p.hasParameters = !object.isEmpty();
    p.MinVersion = VersionNumber(text(object, QStringLiteral("MinVersion")));
    p.ValidIssuers = validIssuers(object, true);
    return p;
}

CommandParameters CommandParameters::parseActivate(const QByteArray& body) {
    const QJsonObject object = parseObject(body);
    CommandParameters p;
    p.command = CommandType::Activate;
    p.hasParameters = !object.isEmpty();
    p.MinVersion = VersionNumber(text(object, QStringLiteral("MinVersion")));
    p.RegNumber = text(object, QStringLiteral("RegNumber"));
    p.PINTimeout = object.value(QStringLiteral("PINTimeout"));
    p.Language = text(object, QStringLiteral("Language"));
    return p;
}

CommandParameters CommandParameters::parsePing(const QByteArray& body) {
    CommandParameters p;
    p.command = CommandType::Ping;
    try {
        // Unlike the login parser this takes the number 1 as well as the string "1". An absent key
        // is neither, so it gives false.
        const QJsonValue value = parseObject(body).value(QStringLiteral("GetSystemInfo"));
        p.GetSystemInfo = (value.isString() && value.toString() == QLatin1String("1")) ||
                          (value.isDouble() && value.toDouble() == 1.0);
    } catch (...) {
        logs::log(QStringLiteral("Cannot parse GetSystemInfo parameter from PING-command."),
                  MessageLogger::Warning);
        p.GetSystemInfo = false;
    }
    return p;
}

QUrl CommandParameters::loginInitializationUrl() const {
    return withCommand(LoginServer, LoginServerInitializationCommand);
}

QUrl CommandParameters::loginResultUrl() const {
    return withCommand(LoginServer, LoginServerResultCommand);
}

// The sign members are set only in the SignServer branch of parseSignJson; a local signing leaves
// them at their defaults.
QUrl CommandParameters::signInitializationUrl() const {
    return withCommand(SignServer, SignServerInitializationCommand);
}

QUrl CommandParameters::signResultUrl() const {
    return withCommand(SignServer, SignServerResultCommand);
}
