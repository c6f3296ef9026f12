// The login and sign commands ("/login", "/sign") and the contactless password command
// ("/nfclogin") of the command interface.

#include "Card/cardbuffer.h"
#include "Card/certificatequery.h"
#include "core/dialogs/dialogrunners.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/systeminfo.h"
#include "server/cardoperationlock.h"
#include "server/certificatemanager.h"
#include "server/httpinterface.h"
#include "server/smartcardobserver.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QScopeGuard>
#include <QSet>

#include <mutex>

namespace {

// Runs the card commands of the interface: each handler parses its request body, passes the
// parameters through one common path and turns the resulting message into JSON. That path checks
// the parameters and the minimum version, then either asks for a contactless password or signs
// with a card, and finally adds the system and version fields. Card work runs only while the
// process-wide busy lock is held; a request that finds it taken is answered at once with the busy
// code instead of queuing. Failures of card work travel as SCException up to the method that holds
// the lock, which turns them into the code and detail of the answer.
QString upperText(const QJsonValue& value, const QString& fallback) {
    return (value.isString() ? value.toString() : fallback).toUpper();
}

// Names match without regard to case, so "sha256" gives SHA-256. A missing or non-string value and
// an unknown name such as "MD5" both end in SHA-1.
QCryptographicHash::Algorithm digestOf(const QJsonValue& hashAlgorithm) {
    const QString name = upperText(hashAlgorithm, QStringLiteral("SHA1"));
    if (name == QLatin1String("SHA256")) {
        return QCryptographicHash::Sha256;
    }
    if (name == QLatin1String("SHA512")) {
        return QCryptographicHash::Sha512;
    }
    return QCryptographicHash::Sha1;
}

// A decimal integer setting; anything else gives 0.
int settingNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

// The parser decides between the local and the federated form. A federated login ends up in
// processLoginRequest as well, but with the parameters its server hands back, and only the message
// type given to toJson differs here.
QByteArray HttpInterface::login(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parseLogin(body, true);
    if (parameters.command == CommandParameters::CommandType::FederatedLogin) {
        return federatedLogin(parameters).toJson(DriverMessageType::FederatedLogin);
    }
    return processLoginRequest(parameters).toJson(DriverMessageType::Login);
}

QByteArray HttpInterface::sign(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parseSign(body, true);
    if (parameters.command == CommandParameters::CommandType::FederatedSign) {
        return federatedSign(parameters).toJson(DriverMessageType::FederatedSign);
    }
    return processLoginRequest(parameters).toJson(DriverMessageType::Sign);
}

QByteArray HttpInterface::nfcLogin(const QByteArray& body) {
    const CommandParameters parameters = CommandParameters::parseNfcLogin(body);
    return processLoginRequest(parameters).toJson(DriverMessageType::NfcLogin);
}

// Failures come back as a code inside the answer, so the fields below are filled for refused
// requests too. The code starts as InvalidParameter, which is what a request without parameters
// keeps.
DriverMessage HttpInterface::processLoginRequest(const CommandParameters& parameters) {
    DriverMessage answer;
    emit nfcTimeoutChanged(wholeNumber(parameters.NFCTimeout, 10));

    using Type = CommandParameters::CommandType;
    std::int32_t code = SCException::InvalidParameter;
    QString computerName;
    QString user;
    QString remoteClient;
    if (parameters.hasParameters) {
        // An unreadable minimum version is refused just like one newer than this program, before
        // the language changes or any card is touched.
        if (!parameters.MinVersion.isValid() || VersionNumber::current() < parameters.MinVersion) {
            code = SCException::VersionTooOld;
        } else {
            // The language is switched before the card work, because the dialogs opened there show
            // translated text.
            if (!parameters.Language.isEmpty()) {
                setLanguage(parameters.Language);
            }
            if (parameters.command == Type::NfcLogin) {
                answer = askPassword(parameters);
            } else {
                QString systemInfo;
                // The three names are kept in variables outside this branch since they are used
                // twice: inside the text handed to the card for signing and as separate fields of
                // the answer.
                if (parameters.GetSystemInfo) {
                    computerName = QHostInfo::localHostName();
                    user = userName();
                    remoteClient = remoteClientName();
                    systemInfo = systemInformationText(VersionNumber::current().toString(), computerName,
                                                       user, remoteClient);
                }
                // Whatever is neither a contactless nor a plain login is treated as signing here.
                answer = cardLogin(parameters, parameters.command != Type::Login, systemInfo);
                // A notification is tied to the serial number of the card's certificate, which is
                // known only after the card operation succeeded.
                if (answer.ErrorCode == 0 && parameters.NotificationsEnabled &&
                    smartCardObserver != nullptr) {
                    smartCardObserver->addNotification(
                        parameters.NotificationAddress, parameters.NotificationID,
                        answer.certificate.serialNumber(), parameters.NotificationMaxLifeTime,
                        parameters.NotificationPollInterval);
                }
            }
            code = answer.ErrorCode;
        }
    }
    if (parameters.command == Type::Login) {
        answer.OSVersion = osVersion;
        answer.OSVersionCode = osVersionCode;
        answer.OSType = getOSType();
        if (certificateManager != nullptr) {
            const auto validity = certificateManager->certificateValidity();
            answer.SoftwareCertificateBeginTime = validity.first;
            answer.SoftwareCertificateEndTime = validity.second;
        }
    }
    if (parameters.GetSystemInfo) {
        answer.systemInfoRequested = true;
        answer.ComputerName = computerName;
        answer.UserName = user;
        answer.RemoteClientName = remoteClient;
    }
    // This must come after the card work: it puts in the refusal code when no card method ran, and
    // otherwise repeats the code that method returned.
    answer.ErrorCode = code;
    answer.DriverVersion = VersionNumber::current().toString();
    logs::log(QStringLiteral("Command %1 answered with code %2").arg(int(parameters.command)).arg(code),
              MessageLogger::Debug);
    return answer;
}

// Collects the results in local variables that the card buffer fills by reference, and builds the
// answer from them at the end whether or not the operation succeeded. An SCException raised under
// the lock becomes ErrorCode and OSErrorCode and does not reach the caller.
DriverMessage HttpInterface::cardLogin(const CommandParameters& parameters, bool isSign,
                                       const QString& systemInfo) {
    DriverMessage answer;
    const int kind = isSign ? 1 : 0;
    const CertificateQuery query(
        kind, parameters.RegNumber,
        QSet<QString>(parameters.ValidIssuers.begin(), parameters.ValidIssuers.end()), parameters.ReaderMode,
        {}, {});
    const int pinTimeout = wholeNumber(parameters.PINTimeout, 30);
    const QCryptographicHash::Algorithm digest = digestOf(parameters.HashAlgorithm);
    QString pin;
    QByteArray signature;
    CardCertificate certificate;
    QString readerName;
    QString readerMode;
    // Goes in as the system-information text and is passed by reference, so the answer must encode
    // it after signing to return the bytes as the card buffer left them.
    QByteArray signedInfo = systemInfo.toUtf8();
    std::int32_t code = 0;
    QString detail;

    // Checked before the lock is tried, so an empty request never makes another one busy. It
    // applies to a login without PIN too.
    if (parameters.DataToSign.isEmpty()) {
        code = static_cast<std::int32_t>(1190); // nothing to sign
    } else {
        // The lock is declared before the clean-up guard and is therefore released after it: the
        // registration number is cleared while no other card operation can have started. Both also
        // run if an exception of another type leaves this method.
        std::unique_lock<QMutex> lock(cardOperationMutex(), std::try_to_lock);
        if (!lock.owns_lock()) {
            code = SCException::Busy;
        } else {
            // Whatever happens below, the card of this login is forgotten and the PIN wiped.
            const auto cleanUp = qScopeGuard([&] {
                cardBuffer->requestRegNumber.clear();
                wipeString(pin);
            });
            try {
                waitForReaderAndCard(isSign);
                // Without a PIN only the certificate and the reader are chosen. Nothing is signed,
                // so the answer carries an empty Signature.
                if (parameters.command == CommandParameters::CommandType::Login && parameters.SkipPin) {
                    cardBuffer->selectCardByReaderMode(query, pinTimeout, certificate, readerName,
                                                       readerMode);
                } else {
                    const QString notice = serverCertificateNotice(isSign);
                    const QByteArray data = parameters.DataToSign.toUtf8();
                    // An identity card signs in its own form: its keys have no other references.
                    try {
                        cardBuffer->signWithCard(data, query, pin, parameters.TaskDescription, pinTimeout,
                                                 digest, notice, certificate, signature, readerName,
                                                 readerMode, signedInfo, true, 0);
                    } catch (const SCException& e) {
                        // Only a login is tried again, and only for this one code. Signing
                        // failures and other login failures go on to the outer handler.
                        if (e.code() != SCException::CannotSignHash || isSign) {
                            throw;
                        }
                        // False means the attempts were used up or declined, which is reported as
                        // the original failure. A different error thrown during a retry skips this
                        // and reaches the outer handler with its own code.
                        if (!retryLogin(data, query, pin, parameters.TaskDescription, pinTimeout, digest,
                                        notice, certificate, signature, readerName, readerMode, signedInfo)) {
                            throw SCException(SCException::CannotSignHash, QString());
                        }
                    }
                }
            } catch (const SCException& e) {
                code = e.code();
                detail = e.detail();
            }
        }
    }

    if (isSign) {
        answer.IDList = parameters.IDList;
    }
    answer.Signature = QString::fromLatin1(signature.toBase64());
    answer.CertificateData = QString::fromLatin1(certificate.toDer().toBase64());
    if (parameters.GetSystemInfo) {
        answer.SignedInfo = QString::fromLatin1(signedInfo.toBase64());
        answer.CardReaderModel = readerName;
    }
    answer.certificate = certificate;
    answer.ReaderMode = readerMode;
    answer.ErrorCode = code;
    answer.OSErrorCode = detail;
    logs::log(QStringLiteral("Card %1 ended with code %2, signature of %3 bytes")
                  .arg(isSign ? QStringLiteral("signing") : QStringLiteral("login"))
                  .arg(code)
                  .arg(signature.size()),
              MessageLogger::Debug);
    return answer;
}

// Gives the user a chance to connect a reader or card before the login goes on. It reports nothing
// back: a timeout or a cancelled dialog simply returns, and the caller continues with the card
// selection.
void HttpInterface::waitForReaderAndCard(bool isSign) {
    const int seconds = settingNumber(Settings::instance()->waitCardTimeout());
    // Waiting is for logins only and needs a setting from 1 to 120 seconds. "30" waits up to 30
    // seconds, while "0", "121" and "abc" (read as 0) all turn the wait off.
    const bool waitAllowed = seconds >= 1 && seconds <= 120 && !isSign;
    try {
        cardBuffer->updateCardCertificates(isSign ? 1 : 0, 0);
    } catch (const SCException&) {
        // The card choice that follows reports what is missing.
    }
    QString text;
    try {
        const QList<BufferedCardPointer> readers = cardBuffer->readersAndCards();
        if (readers.isEmpty()) {
            text = tr("No readers found!\nPlease connect the reader and the card to your computer to "
                      "continue login.");
        } else {
            for (const BufferedCardPointer& card : readers) {
                // One card with a readable subject name is enough to go on; readers without such a
                // card lead to the second text.
                if (!card->subjectName().isEmpty()) {
                    return;
                }
            }
            text = tr("No cards found!\nPlease connect the card to the reader to continue login.");
        }
    } catch (const SCException&) {
        text = tr(
            "No readers found!\nPlease connect the reader and the card to your computer to continue login.");
    }
    if (!waitAllowed) {
        return;
    }
    try {
        // cardLogin calls this method with the busy lock held, so other card requests are answered
        // as busy for as long as the dialog is open.
        runWaitDialog(text, static_cast<unsigned>(seconds), smartCardObserver, false, true);
    } catch (const SCException& e) {
        if (e.code() == SCException::TimedOut) {
            logs::log(QStringLiteral("Waiting for reader or card timed out!"), MessageLogger::Warning);
        } else if (e.code() == SCException::UserCancelled) {
            logs::log(QStringLiteral("User cancelled the wait for reader or card!"), MessageLogger::Warning);
        }
    }
}

// Returns text only for a login under the built-in certificate bundle when its end date is less
// than two months away or already past; otherwise the string is null.
QString HttpInterface::serverCertificateNotice(bool isSign) const {
    if (isSign || certificateManager == nullptr ||
        certificateManager->currentBundleInfo().fileName !=
            QLatin1String(CertificateManager::kBuiltInFileName)) {
        return QString();
    }
    const QDateTime end = certificateManager->certificateValidity().second;
    // Whole dates are compared. On 10 March the limit is 10 May: an end on 9 May gives the notice,
    // an end on 10 May does not.
    if (end.isNull() || end.date() >= QDate::currentDate().addMonths(2)) {
        return QString();
    }
    return tr("Server certificate expires on %1.").arg(end.toString(Qt::TextDate));
}

// Repeats a login that failed with CannotSignHash. True means an attempt succeeded and the
// reference arguments hold its results; false means giving up; any other SCException code is
// passed on. The PIN is wiped after each attempt and on each way out.
bool HttpInterface::retryLogin(const QByteArray& data, const CertificateQuery& query, QString& pin,
                               const QString& description, int timeoutSeconds,
                               QCryptographicHash::Algorithm hashAlgorithm, const QString& message,
                               CardCertificate& certificate, QByteArray& signature, QString& readerName,
                               QString& readerMode, QByteArray& signedInfo) {
    // Makes the same call as cardLogin, with the same arguments, so a change to one belongs in the
    // other.
    const auto attempt = [&] {
        cardBuffer->signWithCard(data, query, pin, description, timeoutSeconds, hashAlgorithm, message,
                                 certificate, signature, readerName, readerMode, signedInfo, true, 0);
    };
    bool ok = false;
    const qlonglong count = Settings::instance()->loginAutoRetryCount().toLongLong(&ok, 10);
    // The setting selects the mode: a negative number means no retry, a positive one that many
    // attempts without asking, and 0 a question before each attempt. Text that is no number, or
    // one outside the range of int, counts as 0 and so leads to the question.
    const int retries = ok && count >= INT_MIN && count <= INT_MAX ? int(count) : 0;
    if (retries < 0) {
        wipeString(pin);
        return false;
    }
    if (retries > 0) {
        for (int i = 1; i <= retries; ++i) {
            logs::log(QStringLiteral("Login failed with alcor micro reader. Retry attempt %1/%2.")
                          .arg(i)
                          .arg(retries),
                      MessageLogger::Warning);
            try {
                attempt();
                wipeString(pin);
                return true;
            } catch (const SCException& e) {
                // Wiping comes before the code is examined, so that it also happens when the
                // exception is thrown on.
                wipeString(pin);
                if (e.code() != SCException::CannotSignHash) {
                    throw;
                }
            }
        }
        return false;
    }
    // At most three rounds, each started by the user's consent; declining ends the login at once.
    for (int i = 0; i < 3; ++i) {
        if (!askRetry(tr("Login failed while reading the card.\nDo you want to retry login?"))) {
            wipeString(pin);
            return false;
        }
        try {
            attempt();
            wipeString(pin);
            return true;
        } catch (const SCException& e) {
            wipeString(pin);
            if (e.code() != SCException::CannotSignHash) {
                throw;
            }
        }
    }
    return false;
}

// Asks for the contactless password under the busy lock and returns it in derived form together
// with the card's identifier.
DriverMessage HttpInterface::askPassword(const CommandParameters& parameters) {
    DriverMessage answer;
    const QString type = parameters.PasswordType.toUpper();
    // Kind 0 stands for any other password type. The card is still read, but the answer then gets
    // no Password.
    const int kind = type == QLatin1String("NUMERIC") ? 1 : type == QLatin1String("ALPHANUMERIC") ? 2 : 0;
    // A missing name becomes an empty string, which falls through to SHA-256 below. The default
    // therefore differs from the SHA-1 that digestOf gives to logins and signatures.
    const QString derivation = upperText(parameters.HashAlgorithm, QString());
    const int timeoutSeconds = wholeNumber(parameters.Timeout, 30);
    std::int32_t code = 0;
    QString detail;
    QString password;
    QByteArray uid;
    QString readerName;
    {
        // The enclosing block ends the lock as soon as the card has been read; deriving the
        // password does not need it.
        std::unique_lock<QMutex> lock(cardOperationMutex(), std::try_to_lock);
        if (!lock.owns_lock()) {
            code = SCException::Busy;
        } else {
            try {
                cardBuffer->askNfcPassword(kind, timeoutSeconds, password, uid, readerName,
                                           smartCardObserver);
            } catch (const SCException& e) {
                code = e.code();
                detail = e.detail();
            }
        }
    }
    if (kind != 0) {
        // The salt comes first. Salt "ab" and password "1234" give the bytes of "ab1234", returned
        // as they are for "NONE" and otherwise as the lower-case hex digest of those bytes.
        QByteArray input = parameters.Salt.toUtf8() + password.toUtf8();
        if (derivation == QLatin1String("NONE")) {
            answer.Password = QString::fromUtf8(input);
        } else {
            const auto algorithm =
                derivation == QLatin1String("SHA1") ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256;
            answer.Password = QString::fromLatin1(QCryptographicHash::hash(input, algorithm).toHex());
        }
        // The answer already holds its own copy, so wiping the working buffers does not affect it.
        wipeBytes(input);
    }
    wipeString(password);
    answer.CardID = QString::fromLatin1(uid.toHex());
    if (parameters.GetSystemInfo) {
        answer.CardReaderModel = readerName;
    }
    answer.ErrorCode = code;
    answer.OSErrorCode = detail;
    return answer;
}
