// The command interface object, its status, card-listing and activation commands, the tray's
// PIN and activation actions, and the login and signature tests of the diagnostics.

#include "server/httpinterface.h"

#include "Card/cardbuffer.h"
#include "Card/certificatequery.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/systeminfo.h"
#include "server/cardoperationlock.h"

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <mutex>

namespace {

// 1195 is the code in the answer of versionInfo, 1140 the one in notOwnerResponse.
constexpr auto kUnknownCommand = static_cast<SCException::InternalErrorCode>(1195);
constexpr auto kNotProcessOwner = static_cast<SCException::InternalErrorCode>(1140);

// The lock of every card operation of the command interface; only ever tried, never waited
// for (a blocking lock on the main thread would stop the event loop the dialogs run in).
QMutex g_cardOperationMutex;

// Duplicates collapse, and an empty list gives an empty set.
QSet<QString> issuerSet(const QStringList& issuers) {
    return QSet<QString>(issuers.begin(), issuers.end());
}

} // namespace

// Hands out the one mutex itself, so that card work started elsewhere competes with the commands
// here. Take it with a try, as this file does.
QMutex& cardOperationMutex() {
    return g_cardOperationMutex;
}

// Accepts only a JSON number without a fraction that fits an int. 30 gives 30, while 2.5, the
// string "30", a missing key and 3000000000 (above INT_MAX) give the fallback.
int wholeNumber(const QJsonValue& value, int fallback) {
    if (!value.isDouble()) {
        return fallback;
    }
    const double number = value.toDouble();
    if (number != double(qint64(number)) || number < INT_MIN || number > INT_MAX) {
        return fallback;
    }
    return int(number);
}

HttpInterface::HttpInterface(CertificateManager* certificateManager, CardBuffer* cardBuffer,
                             SmartCardObserver* smartCardObserver, QObject* parent)
    : QObject(parent), cardBuffer(cardBuffer), smartCardObserver(smartCardObserver),
      version(VersionNumber::current()), osVersion(getOSVersion()), osVersionCode(getOSVersionCode()),
      certificateManager(certificateManager) {}

HttpInterface::~HttpInterface() = default;

// Probes the lock and releases it at once, so the result holds only for that moment and reserves
// nothing; a command must still try the lock itself. The mutex is not recursive, so a call from
// within a running card operation also gives true.
bool HttpInterface::cardOperationInProgress() {
    if (!g_cardOperationMutex.try_lock()) {
        return true;
    }
    g_cardOperationMutex.unlock();
    return false;
}

void HttpInterface::setLanguage(const QString& text) {
    // An unchanged language emits nothing, so repeated requests with the same language do not
    // trigger the listeners again.
    if (text == language) {
        return;
    }
    // Stored before the signal, so a slot that reads the language back sees the new one.
    language = text;
    emit LanguageChanged(language);
}

QString HttpInterface::userName() {
    QByteArray name = qgetenv("USERNAME");
    // An unset variable and an empty one look the same here, and both fall through to USER.
    if (name.isEmpty()) {
        name = qgetenv("USER");
    }
    return QString::fromLatin1(name);
}

QString HttpInterface::remoteClientName() {
    // Sessions here have no remote-desktop client name to report.
    return QString();
}

// Joined by hand to keep this key order and the blank after each comma; QJsonObject would sort the
// keys and put CardReaderModel first. CardReaderModel is written as an empty string whatever the
// arguments are.
QString HttpInterface::systemInformationText(const QString& driverVersion, const QString& computerName,
                                             const QString& user, const QString& remoteClient) {
    // Wrapping the value in an array lets the JSON writer quote and escape it, and mid() cuts the
    // brackets off again. The value PC1 becomes "ComputerName":"PC1". The key is not escaped, so
    // it must be a plain literal.
    const auto member = [](const char* key, const QString& value) {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QLatin1Char('"') + QLatin1String(key) + QLatin1String("\":") +
               QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    return QLatin1Char('{') + member("DriverVersion", driverVersion) + QLatin1String(", ") +
           member("ComputerName", computerName) + QLatin1String(", ") + member("UserName", user) +
           QLatin1String(", ") + member("RemoteClientName", remoteClient) + QLatin1String(", ") +
           member("CardReaderModel", QString()) + QLatin1Char('}');
}

// A missing or fractional value counts as 30 seconds and gives 30000. Whole numbers are limited to
// 1 up to kMaxTimeoutSeconds, so 0 gives 1000.
int HttpInterface::timeoutMs(const QJsonValue& timeout) {
    const int seconds = std::clamp(wholeNumber(timeout, 30), 1, kMaxTimeoutSeconds);
    return seconds * 1000;
}

// The body is not parsed, so even a malformed request gets this answer.
QByteArray HttpInterface::notOwnerResponse(const QByteArray& body) {
    Q_UNUSED(body)
    return toJsonBytes(QJsonObject{{QStringLiteral("DriverVersion"), version.toString()},
                                   {QStringLiteral("ErrorCode"), kNotProcessOwner}});
}

// Gives the driver version with code 1195 whatever the body holds, as compact text on one line
// rather than in the indented form of the other answers.
QByteArray HttpInterface::versionInfo(const QByteArray& body) {
    Q_UNUSED(body)
    return (QStringLiteral("{\"DriverVersion\":\"") + version.toString() +
            QStringLiteral("\",\"ErrorCode\":") + QString::number(kUnknownCommand) + QLatin1Char('}'))
        .toUtf8();
}

// Needs neither the card lock nor a version test, so it answers while a card operation is running.
// The answer has no ErrorCode; a body that cannot be parsed leaves as the parser's exception.
QByteArray HttpInterface::ping(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parsePing(body);
    QJsonObject answer{{QStringLiteral("DriverVersion"), version.toString()}};
    if (parameters.GetSystemInfo) {
        answer.insert(QStringLiteral("UserName"), userName());
        answer.insert(QStringLiteral("ComputerName"), QHostInfo::localHostName());
        answer.insert(QStringLiteral("RemoteClientName"), remoteClientName());
    }
    return toJsonBytes(answer);
}

namespace {

// The gate and frame of the three card commands: parameters, version, the busy lock, the card
// work and the code with its detail. `beforeLock` runs after the version test.
template <class Work, class BeforeLock>
QJsonObject cardCommand(const CommandParameters& parameters, const VersionNumber& version, Work work,
                        BeforeLock beforeLock) {
    // This code stands when the request carried no parameters, because the whole block below is
    // then skipped.
    std::int32_t code = SCException::InvalidParameter;
    QString detail;
    if (parameters.hasParameters) {
        // A missing or unreadable minimum version is refused like one that is too high. A driver
        // equal to the minimum passes, since only a lower version fails.
        if (!parameters.MinVersion.isValid() || version < parameters.MinVersion) {
            code = SCException::VersionTooOld;
        } else {
            // Runs even if the card then turns out to be busy, so its effect stays although the
            // command answers Busy.
            beforeLock();
            // Held for the whole of the card work and released before the answer is built. A
            // second command arriving meanwhile, even through a nested event loop on this thread,
            // gets Busy at once.
            std::unique_lock<QMutex> lock(g_cardOperationMutex, std::try_to_lock);
            if (!lock.owns_lock()) {
                code = SCException::Busy;
            } else {
                try {
                    // The code becomes 0 only after the work has returned. An SCException becomes
                    // the code and detail of the answer; other exceptions leave the function, and
                    // the lock is released on the way out.
                    work();
                    code = 0;
                } catch (const SCException& e) {
                    code = e.code();
                    detail = e.detail();
                }
            }
        }
    }
    QJsonObject answer{{QStringLiteral("DriverVersion"), version.toString()},
                       {QStringLiteral("ErrorCode"), code}};
    if (!detail.isEmpty()) {
        answer.insert(QStringLiteral("OSErrorCode"), detail);
    }
    MessageLogger::instance()->log(
        QStringLiteral("Card command %1 answered with code %2").arg(int(parameters.command)).arg(code),
        MessageLogger::Debug, true);
    return answer;
}

} // namespace

QByteArray HttpInterface::pingCard(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parsePingCard(body);
    const QJsonObject answer = cardCommand(
        parameters, version,
        [&] {
            const QSet<QString> issuers = issuerSet(parameters.ValidIssuers);
            cardBuffer->updateCardCertificates(0, 0);
            // The list found is not used: the command answers 0 unless this call or the update
            // before it throws an SCException.
            cardBuffer->certificatesOfKind(0, parameters.RegNumber, issuers);
        },
        [] {});
    return toJsonBytes(answer);
}

QByteArray HttpInterface::getCards(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parseGetCards(body);
    // Declared outside the work so that the lambda can fill it and the list can still be added
    // after cardCommand has returned.
    QJsonArray cards;
    QJsonObject answer = cardCommand(
        parameters, version,
        [&] {
            const QSet<QString> issuers = issuerSet(parameters.ValidIssuers);
            cardBuffer->updateCardCertificates(0, 0);
            for (const CardCertificate& certificate : cardBuffer->certificatesOfKind(0, QString(), issuers)) {
                // The certificate goes out as Base64 of its DER bytes, since JSON has no binary
                // type.
                cards.append(QJsonObject{{QStringLiteral("RegNumber"), certificate.serialNumber()},
                                         {QStringLiteral("LastName"), certificate.surname()},
                                         {QStringLiteral("FirstName"), certificate.givenName()},
                                         {QStringLiteral("CertificateData"),
                                          QString::fromLatin1(certificate.toDer().toBase64())}});
            }
        },
        [] {});
    // Added after failures too, so the page finds the key in a Busy answer as well, with an empty
    // array.
    answer.insert(QStringLiteral("Cards"), cards);
    return toJsonBytes(answer);
}

QByteArray HttpInterface::activate(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parseActivate(body);
    const QJsonObject answer = cardCommand(
        parameters, version,
        [&] {
            // A PINTimeout that is missing or not a whole number becomes 30.
            cardBuffer->activateCard(parameters.RegNumber, wholeNumber(parameters.PINTimeout, 30), false);
        },
        [&] {
            // Set before the card work, so that the language is already in place when the
            // activation starts. An empty value keeps the current language.
            if (!parameters.Language.isEmpty()) {
                setLanguage(parameters.Language);
            }
        });
    return toJsonBytes(answer);
}

template <class Work>
void HttpInterface::runSlot(Work work) {
    // A tray action has no caller waiting for an answer, so when another card operation is running
    // it simply does nothing.
    std::unique_lock<QMutex> lock(g_cardOperationMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    // Nothing may escape from here, because Qt does not support exceptions passing from a slot
    // through its event loop.
    try {
        work();
    } catch (...) {
        // The card buffer has shown the failure to the user already.
    }
}

void HttpInterface::activateCard() {
    runSlot([this] { cardBuffer->activateCard(QString(), 0, true); });
}

void HttpInterface::changePin1() {
    // The card buffer counts PINs from 0: PIN 1 is 0 and PIN 2 is 1, here and in the unlock
    // actions.
    runSlot([this] { cardBuffer->changePin(0); });
}

void HttpInterface::changePin2() {
    runSlot([this] { cardBuffer->changePin(1); });
}

void HttpInterface::unlockPin1() {
    runSlot([this] { cardBuffer->unlockPin(0); });
}

void HttpInterface::unlockPin2() {
    runSlot([this] { cardBuffer->unlockPin(1); });
}

// The record is allocated for the caller, who owns it and must delete it; no pointer to it is kept
// here. The login test uses kind 0, the signature test kind 1.
DriverMessage* HttpInterface::signForLoginTest(const QString& regNumber, const QString& text,
                                               int hashAlgorithm) {
    return new DriverMessage(signForTest(0, regNumber, text, hashAlgorithm));
}

DriverMessage* HttpInterface::signForSignatureTest(const QString& regNumber, const QString& text,
                                                   int hashAlgorithm) {
    return new DriverMessage(signForTest(1, regNumber, text, hashAlgorithm));
}

DriverMessage HttpInterface::signForTest(int kind, const QString& regNumber, const QString& text,
                                         int hashAlgorithm) {
    DriverMessage result;
    const auto query = [&] { return CertificateQuery(kind, regNumber, {}, 2, {}, {}); };
    const auto hash = static_cast<QCryptographicHash::Algorithm>(hashAlgorithm);
    try {
        CardCertificate certificate;
        QString readerName;
        // Must run before the signing loop, which works with the certificate and reader name
        // passed here and with the kind of card returned.
        const auto card = cardBuffer->selectCard(query(), 30, certificate, readerName, true);
        const bool identityCard = card->isIdentityCard();
        // Only the signature test on an identity card signs twice, with i being 0 and then 1; the
        // login test and other cards sign once.
        const int signatures = kind == 1 && identityCard ? 2 : 1;
        for (int i = 0; i < signatures; ++i) {
            // Fresh in each round, so no PIN or signature carries over to the next one. The
            // signature itself is not returned: the record reports only the outcome and the reader
            // mode.
            QString pin;
            QByteArray signature;
            QString readerMode;
            QByteArray signedInfo;
            cardBuffer->signWithCard(text.toUtf8(), query(), pin, QString(), 20, hash, QString(), certificate,
                                     signature, readerName, readerMode, signedInfo, identityCard, i);
            result.ReaderMode = readerMode;
            result.ErrorCode = 0;
        }
    } catch (const SCException& e) {
        const QString code = QString::number(e.code());
        if (kind == 0) {
            logs::error(QStringLiteral("signData failed, errorcode:") + code);
            logs::error(QStringLiteral("error code:") + code);
            logs::error(QStringLiteral("external error code:") + e.detail());
        } else {
            logs::error(QStringLiteral("signData failed, error code: ") + code);
            logs::error(QStringLiteral("error code: ") + code);
            logs::error(QStringLiteral("error code: ") + e.detail());
        }
        // A failure is returned in the record instead of being thrown on. If the second signature
        // fails, this code replaces the 0 of the first, while ReaderMode keeps the first round's
        // value.
        result.ErrorCode = e.code();
        result.OSErrorCode = e.detail();
    }
    return result;
}
