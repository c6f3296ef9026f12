#include "core/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

Settings* Settings::instance_ = nullptr;

namespace {

const QString kOrganisation = QStringLiteral("Velmora Oy");
const QString kOrganisationDomain = QStringLiteral("velmora.fi");
const QString kApplication = QStringLiteral("Velmora ID");
const QString kGlobalApplication = QStringLiteral("VelmoraIDDefaults");
const QString kUserFileName = QStringLiteral("/VelmoraID.ini");
const QString kServerAddress = QStringLiteral("https://lumo.velmora.fi/");
const QString kUpdateServerAddress = QStringLiteral("https://update.velmora.fi/");
const QString kAddLaunch = QStringLiteral("ADDLAUNCH=");

// One text of items separated by ",", double quotes removed, empty items dropped.
QStringList portItems(const QString& text) {
    QString cleaned = text;
    cleaned.remove('"');
    return cleaned.split(',', Qt::SkipEmptyParts);
}

bool toPort(const QString& text, std::uint16_t& port) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 0 || value > 65535) {
        return false;
    }
    port = std::uint16_t(value);
    return true;
}

// An empty result means: no item at all, the built-in list stays.
bool parsePorts(const QString& text, QList<std::uint16_t>& ports) {
    const QStringList items = portItems(text);
    if (items.isEmpty()) {
        return false;
    }
    ports.clear();
    for (const QString& item : items) {
        std::uint16_t port = 0;
        if (toPort(item, port)) {
            ports.append(port);
        }
    }
    return true;
}

bool parsePortRanges(const QString& text, QList<PortRange>& ranges) {
    const QStringList items = portItems(text);
    if (items.isEmpty()) {
        return false;
    }
    ranges.clear();
    for (const QString& item : items) {
        const QStringList parts = item.split('-', Qt::SkipEmptyParts);
        std::uint16_t a = 0;
        std::uint16_t b = 0;
        if (parts.size() == 1 && toPort(parts[0], a)) {
            ranges.append({a, a});
        } else if (parts.size() == 2 && toPort(parts[0], a) && toPort(parts[1], b)) {
            ranges.append({std::min(a, b), std::max(a, b)});
        }
    }
    return true;
}

bool inRange(const QString& text, int low, int high) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok && value >= low && value <= high;
}

QStringList sortedList(const QSet<QString>& set) {
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

const QMap<QString, CardType>& cardTypeMap() {
    static const QMap<QString, CardType> map{
        {QStringLiteral("ORGANISAATIOKORTTI"), OrganisationCard},
        {QStringLiteral("ORGANISATION CARD"), OrganisationCard},
        {QStringLiteral("ORGANISATIONSKORT"), OrganisationCard},
        {QStringLiteral("AMMATTIKORTTI"), ProfessionalCard},
        {QStringLiteral("PROFESSIONAL CARD"), ProfessionalCard},
        {QStringLiteral("YRKESKORT"), ProfessionalCard},
        {QStringLiteral("HENKILOSTOKORTTI"), PersonnelCard},
        {QStringLiteral("PERSONNEL CARD"), PersonnelCard},
        {QStringLiteral("PERSONALKORT"), PersonnelCard},
        {QStringLiteral("HENKILOKORTTI"), IdentityCard},
        {QStringLiteral("IDENTITY CARD"), IdentityCard},
        {QStringLiteral("IDENTITETSKORT"), IdentityCard},
        {QStringLiteral("TOIMIJAKORTTI"), OperatorCard},
        {QStringLiteral("OPERATOR CARD"), OperatorCard},
        {QStringLiteral("AKTORSKORT"), OperatorCard},
        {QStringLiteral("EI TUETTU"), NotSupported},
        {QStringLiteral("NOT SUPPORTED"), NotSupported},
        {QString::fromUtf8("ST\u00d6DS INTE"), NotSupported},
    };
    return map;
}

// The origin (scheme, host and any port) of the partner service's address.
QStringList defaultOrigins(const QString& serverAddress) {
    const QUrl url(serverAddress);
    if (!url.isValid() || url.host().isEmpty()) {
        return {};
    }
    QString origin = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
    if (url.port() != -1) {
        origin += QLatin1Char(':') + QString::number(url.port());
    }
    return {origin};
}

} // namespace

Settings::Settings(const QString& dataDir, QObject* parent) : Settings(dataDir, false) {
    setParent(parent);
    if (!QFileInfo::exists(globalSettingsFileName())) {
        qDebug() << "Global settings file does not exist:" << globalSettingsFileName();
    }
}

Settings::Settings(const QString& dataDir, bool registerInstance)
    : languages_{{QStringLiteral("en"), QStringLiteral("English")},
                 {QStringLiteral("fi"), QStringLiteral("suomi")},
                 {QStringLiteral("sv"), QStringLiteral("svenska")}},
      userSettings_(dataDir + kUserFileName, QSettings::IniFormat),
      globalSettings_(QSettings::IniFormat, QSettings::SystemScope, kOrganisation, kGlobalApplication),
      dataDir_(dataDir) {
    // Stored first: what loading logs reaches the logger, which reads this instance.
    if (registerInstance) {
        instance_ = this;
    }
    construct();
}

void Settings::construct() {
    // The user file can hold the encrypted certificate password: owner-only from the start.
    // Qt keeps the permissions of an existing file when it rewrites it.
    const QString userFile = dataDir_ + kUserFileName;
    QDir().mkpath(dataDir_);
    if (!QFileInfo::exists(userFile)) {
        QFile file(userFile);
        if (file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            file.close();
        }
    } else {
        QFile::setPermissions(userFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    defaults_.language = QStringLiteral("en");
    defaults_.errorlogPath = dataDir_ + "/Error.log";
    defaults_.serverAddress = kServerAddress;
    defaults_.updateServerAddress = kUpdateServerAddress;
    defaults_.waitCardTimeout = QStringLiteral("0");
    defaults_.loginAutoRetryCount = QStringLiteral("0");
    defaults_.httpServerPorts = {44304, 54984, 64007};
    defaults_.httpServerRandomPorts = {{49152, 65535}};

    load();
}

Settings::~Settings() {
    if (instance_ == this) {
        instance_ = nullptr;
    }
}

Settings* Settings::instance() {
    if (instance_ != nullptr) {
        return instance_;
    }
    QCoreApplication::setOrganizationName(kOrganisation);
    QCoreApplication::setOrganizationDomain(kOrganisationDomain);
    QCoreApplication::setApplicationName(kApplication);
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    auto* settings = new Settings(dataDir, true);
    // Reported once the instance exists, so the logger that this message creates finds it.
    if (!QFileInfo::exists(settings->globalSettingsFileName())) {
        qDebug() << "Global settings file does not exist:" << settings->globalSettingsFileName();
    }
    return settings;
}

QString Settings::userSettingsFileName() const {
    return userSettings_.fileName();
}

QString Settings::globalSettingsFileName() const {
    return globalSettings_.fileName();
}

void Settings::writeUser(const QString& key, const QVariant& value) {
    userSettings_.setValue(key, value);
    userSettings_.sync();
}

void Settings::applyBuiltInDefaults() {
    language_ = defaults_.language;
    errorlogPath_ = defaults_.errorlogPath;
    serverAddress_ = defaults_.serverAddress;
    waitCardTimeout_ = defaults_.waitCardTimeout;
    loginAutoRetryCount_ = defaults_.loginAutoRetryCount;
    timeStampServer_ = defaults_.timeStampServer;
    updateServerAddress_ = defaults_.updateServerAddress;
    allowedOrigins_ = defaultOrigins(defaults_.serverAddress);

    notifyUpdate_ = defaults_.notifyUpdate;
    notifyPartialConnection_ = defaults_.notifyPartialConnection;
    showLogin_ = defaults_.showLogin;
    allowLogging_ = defaults_.allowLogging;
    debugLog_ = defaults_.debugLog;
    disableOldTLS_ = defaults_.disableOldTLS;
    registerCards_ = defaults_.registerCards;
    installMoivaRoot_ = defaults_.installMoivaRoot;
    installShortcut_ = defaults_.installShortcut;
    cleanCertStoreOnCardRemoval_ = defaults_.cleanCertStoreOnCardRemoval;
    startOnBoot_ = defaults_.startOnBoot;

    loginLaunchCommand_.clear();
    customLaunchCommandsText_.clear();
    encryptedCertificatePassword_.clear();
    customLaunchCommands_.clear();

    httpServerPorts_ = defaults_.httpServerPorts;
    httpServerRandomPorts_ = defaults_.httpServerRandomPorts;
    {
        QMutexLocker locker(&excludedReadersMutex_);
        excludedReaders_ = defaults_.excludedReaders;
    }
    excludedCardTypes_ = defaults_.excludedCardTypes;

    httpsTimeout_ = defaults_.httpsTimeout;
    pin1BufferTimeout_ = defaults_.pin1BufferTimeout;
    validityPollInterval_ = defaults_.validityPollInterval;
    useInClosedSystem_ = defaults_.useInClosedSystem;
    virtualCard_ = false;
}

void Settings::load() {
    QSettings& user = userSettings_;
    QSettings& global = globalSettings_;
    const QString programVersion = VersionNumber::currentText();

    if (user.value("CurrentVersion", QString()).toString() != programVersion) {
        const bool keepOld = global.value("KeepOldSettings", false).toBool();
        const QStringList userKeys = user.allKeys();
        bool addLaunchApplied = false;
        for (const QString& key : global.allKeys()) {
            if (keepOld && userKeys.contains(key)) {
                continue;
            }
            const QVariant value = global.value(key);
            if (key == "Command" && addLaunchApplied) {
                continue;
            }
            if (key == "LaunchCommand" && value.toString().startsWith(kAddLaunch)) {
                user.setValue("LaunchCommand", QString());
                user.setValue("Command", value.toString().mid(kAddLaunch.size()));
                addLaunchApplied = true;
                continue;
            }
            user.setValue(key, value);
        }
        user.setValue("CurrentVersion", programVersion);
        user.sync();
    }

    applyBuiltInDefaults();

    latestVersion_ = VersionNumber(user.value("LatestVersion", QString()).toString());
    releaseDate_ = QDate::fromString(user.value("ReleaseDate", QString()).toString(), dateFormat_);
    releaseCheckTime_ =
        QDateTime::fromString(user.value("ReleaseCheckTime", QString()).toString(), dateTimeFormat_);

    const QString language = user.value("language", language_).toString();
    for (const auto& entry : languages_) {
        if (entry.first == language) {
            language_ = language;
        }
    }

    notifyUpdate_ = user.value("NotifyUpdate", notifyUpdate_).toBool();
    notifyPartialConnection_ = user.value("NotifyPartialConnection", notifyPartialConnection_).toBool();
    showLogin_ = user.value("ShowLogin", showLogin_).toBool();
    allowLogging_ = user.value("AllowLogging", allowLogging_.load()).toBool();
    debugLog_ = user.value("DebugLog", debugLog_.load()).toBool();
    errorlogPath_ = user.value("ErrorlogPath", errorlogPath_).toString();

    const QString waitCardTimeout = user.value("WaitCardTimeout", waitCardTimeout_).toString();
    waitCardTimeout_ = inRange(waitCardTimeout, 1, 120) ? waitCardTimeout : QStringLiteral("0");
    const QString retryCount = user.value("LoginAutoRetryCount", loginAutoRetryCount_).toString();
    loginAutoRetryCount_ = inRange(retryCount, 1, 5) ? retryCount : QStringLiteral("0");

    serverAddress_ = defaults_.serverAddress;

    registerCards_ = user.value("RegisterCards", registerCards_).toBool();
    installMoivaRoot_ = user.value("InstallMoivaRoot", installMoivaRoot_).toBool();
    installShortcut_ = user.value("InstallShortcut", installShortcut_).toBool();

    loginLaunchCommand_ =
        QString::fromUtf8(QByteArray::fromBase64(user.value("LaunchCommand", QString()).toString().toUtf8()));
    customLaunchCommandsText_ = user.value("Command", customLaunchCommandsText_).toString();

    disableOldTLS_ = user.value("DisableOldTLS", disableOldTLS_).toBool();
    encryptedCertificatePassword_ =
        user.value("EncryptedCertificatePassword", encryptedCertificatePassword_).toString();
    validityPollInterval_ = user.value("ValidityPollInterval", validityPollInterval_).toInt();
    useInClosedSystem_ = user.value("UseInClosedSystem", useInClosedSystem_).toBool();
    cleanCertStoreOnCardRemoval_ =
        user.value("CleanCertStoreOnCardRemoval", cleanCertStoreOnCardRemoval_).toBool();

    {
        const QStringList readers = user.value("ExcludedReaders", QStringList()).toStringList();
        QMutexLocker locker(&excludedReadersMutex_);
        excludedReaders_ = QSet<QString>(readers.begin(), readers.end());
    }
    excludedCardTypes_ = cardTypesFromNames(user.value("ExcludedCardTypes", QStringList()).toStringList());

    startOnBoot_ = user.value("startOnBoot", startOnBoot_).toBool();
    timeStampServer_ = user.value("timeStampServer", timeStampServer_).toString();
    updateServerAddress_ = user.value("UpdateServerAddress", updateServerAddress_).toString();

    customLaunchCommands_ =
        LaunchCommand::decodeList(user.value("Command", customLaunchCommandsText_).toString());

    if (user.contains("AllowedOrigins")) {
        allowedOrigins_ = user.value("AllowedOrigins").toStringList();
    } else if (global.contains("AllowedOrigins")) {
        allowedOrigins_ = global.value("AllowedOrigins").toStringList();
    }

    parsePorts(user.value("HttpServerPort").toString(), httpServerPorts_);
    parsePortRanges(user.value("HttpServerRandomPorts").toString(), httpServerRandomPorts_);

    bool ok = false;
    const int httpsTimeout = user.value("HttpsTimeout").toInt(&ok);
    if (ok) {
        httpsTimeout_ = httpsTimeout;
    }
    const int pinTimeout = user.value("Pin1BufferTimeout").toInt(&ok);
    if (ok) {
        pin1BufferTimeout_ = std::clamp(pinTimeout, 0, 3600);
    }
}

void Settings::resetToDefaults() {
    latestVersion_ = VersionNumber();
    releaseDate_ = QDate();
    releaseCheckTime_ = QDateTime();
    applyBuiltInDefaults();

    const QString programVersion = VersionNumber::currentText();
    const QStringList noReaders = sortedList(excludedReaders());
    const QStringList noCardTypes = cardTypeNames(excludedCardTypes_);

    QSettings& user = userSettings_;
    user.setValue("CurrentVersion", programVersion);
    user.setValue("LatestVersion", QString());
    user.setValue("ReleaseDate", QString());
    user.setValue("ReleaseCheckTime", QString());
    user.setValue("language", language_);
    user.setValue("NotifyUpdate", notifyUpdate_);
    user.setValue("NotifyPartialConnection", notifyPartialConnection_);
    user.setValue("ShowLogin", showLogin_);
    user.setValue("AllowLogging", allowLogging_.load());
    user.setValue("DebugLog", debugLog_.load());
    user.setValue("ErrorlogPath", errorlogPath_);
    user.setValue("WaitCardTimeout", waitCardTimeout_);
    user.setValue("LoginAutoRetryCount", loginAutoRetryCount_);
    user.setValue("CleanCertStoreOnCardRemoval", cleanCertStoreOnCardRemoval_);
    user.setValue("ExcludedReaders", noReaders);
    user.setValue("ExcludedCardTypes", noCardTypes);
    user.setValue("startOnBoot", startOnBoot_);
    user.setValue("timeStampServer", timeStampServer_);
    // Not stored: the built-in address applies until the user saves another one.
    user.remove("UpdateServerAddress");
    user.setValue("ServerAddress", serverAddress_);
    user.setValue("RegisterCards", registerCards_);
    user.setValue("InstallMoivaRoot", installMoivaRoot_);
    user.setValue("InstallShortcut", installShortcut_);
    user.setValue("LaunchCommand", QString());
    user.setValue("Command", QString());
    user.setValue("HttpServerPort", QString());
    user.setValue("HttpsTimeout", httpsTimeout_);
    user.setValue("Pin1BufferTimeout", pin1BufferTimeout_);
    user.setValue("DisableOldTLS", disableOldTLS_);
    user.setValue("EncryptedCertificatePassword", QString());
    user.sync();

    // Without administrator rights this write fails, silently; the user file is reset anyway.
    QSettings& global = globalSettings_;
    global.setValue("CurrentVersion", programVersion);
    global.setValue("KeepOldSettings", false);
    global.setValue("language", language_);
    global.setValue("NotifyUpdate", notifyUpdate_);
    global.setValue("NotifyPartialConnection", notifyPartialConnection_);
    global.setValue("ShowLogin", showLogin_);
    global.setValue("AllowLogging", allowLogging_.load());
    global.setValue("DebugLog", debugLog_.load());
    global.setValue("WaitCardTimeout", waitCardTimeout_);
    global.setValue("LoginAutoRetryCount", loginAutoRetryCount_);
    global.setValue("CleanCertStoreOnCardRemoval", cleanCertStoreOnCardRemoval_);
    global.setValue("ExcludedReaders", noReaders);
    global.setValue("ExcludedCardTypes", noCardTypes);
    global.setValue("startOnBoot", startOnBoot_);
    global.setValue("timeStampServer", timeStampServer_);
    global.setValue("ServerAddress", serverAddress_);
    global.setValue("RegisterCards", registerCards_);
    global.setValue("InstallMoivaRoot", installMoivaRoot_);
    global.setValue("InstallShortcut", installShortcut_);
    global.setValue("LaunchCommand", loginLaunchCommand_);
    global.setValue("Command", customLaunchCommandsText_);
    global.setValue("DisableOldTLS", disableOldTLS_);
    global.setValue("Pin1BufferTimeout", pin1BufferTimeout_);
    global.setValue("EncryptedCertificatePassword", encryptedCertificatePassword_);
    global.setValue("ValidityPollInterval", validityPollInterval_);
    global.setValue("UseInClosedSystem", useInClosedSystem_);
    global.sync();
}

void Settings::applyGlobalSettings() {
    QSettings& user = userSettings_;
    QSettings& global = globalSettings_;
    const auto copy = [&](const QString& key, const QVariant& fallback) {
        user.setValue(key, global.value(key, fallback));
    };

    copy("CurrentVersion", VersionNumber::currentText());
    user.setValue("LatestVersion", QString());
    user.setValue("ReleaseDate", QString());
    user.setValue("ReleaseCheckTime", QString());

    copy("language", defaults_.language);
    copy("NotifyUpdate", defaults_.notifyUpdate);
    copy("NotifyPartialConnection", defaults_.notifyPartialConnection);
    copy("ShowLogin", defaults_.showLogin);
    copy("AllowLogging", defaults_.allowLogging);
    copy("DebugLog", defaults_.debugLog);
    copy("ErrorlogPath", defaults_.errorlogPath);
    copy("WaitCardTimeout", defaults_.waitCardTimeout);
    copy("LoginAutoRetryCount", defaults_.loginAutoRetryCount);
    copy("CleanCertStoreOnCardRemoval", defaults_.cleanCertStoreOnCardRemoval);
    copy("ExcludedReaders", QStringList());
    copy("ExcludedCardTypes", QStringList());

    copy("startOnBoot", defaults_.startOnBoot);
    copy("timeStampServer", defaults_.timeStampServer);
    user.remove("UpdateServerAddress");
    if (global.contains("UpdateServerAddress")) {
        user.setValue("UpdateServerAddress", global.value("UpdateServerAddress"));
    }
    user.setValue("ServerAddress", defaults_.serverAddress);

    copy("RegisterCards", defaults_.registerCards);
    copy("InstallMoivaRoot", defaults_.installMoivaRoot);
    copy("InstallShortcut", defaults_.installShortcut);
    copy("LaunchCommand", QString());
    copy("Command", QString());
    copy("Pin1BufferTimeout", 0);
    copy("DisableOldTLS", defaults_.disableOldTLS);
    copy("HttpServerPort", QString());
    copy("HttpServerRandomPorts", QString());
    copy("EncryptedCertificatePassword", QString());
    copy("ValidityPollInterval", 10);
    copy("UseInClosedSystem", false);
    user.sync();

    load();
}

QSet<QString> Settings::excludedReaders() const {
    QMutexLocker locker(&excludedReadersMutex_);
    return excludedReaders_;
}

// Setters -------------------------------------------------------------------------------------

void Settings::setLanguage(const QString& value) {
    if (value != language_) {
        language_ = value;
        writeUser("language", value);
    }
}

void Settings::setNotifyUpdate(bool value) {
    if (value != notifyUpdate_) {
        notifyUpdate_ = value;
        writeUser("NotifyUpdate", value);
    }
}

void Settings::setNotifyPartialConnection(bool value) {
    if (value != notifyPartialConnection_) {
        notifyPartialConnection_ = value;
        writeUser("NotifyPartialConnection", value);
    }
}

void Settings::setShowLogin(bool value) {
    if (value != showLogin_) {
        showLogin_ = value;
        writeUser("ShowLogin", value);
    }
}

void Settings::setCleanCertStoreOnCardRemoval(bool value) {
    if (value != cleanCertStoreOnCardRemoval_) {
        cleanCertStoreOnCardRemoval_ = value;
        writeUser("CleanCertStoreOnCardRemoval", value);
    }
}

void Settings::setAllowLogging(bool value) {
    if (value != allowLogging_) {
        allowLogging_ = value;
        writeUser("AllowLogging", value);
    }
}

void Settings::setDebugLog(bool value) {
    if (value != debugLog_) {
        debugLog_ = value;
        writeUser("DebugLog", value);
    }
}

void Settings::setStartOnBoot(bool value) {
    if (value != startOnBoot_) {
        startOnBoot_ = value;
        writeUser("startOnBoot", value);
    }
}

void Settings::setTimeStampServer(const QString& value) {
    if (value != timeStampServer_) {
        timeStampServer_ = value;
        writeUser("timeStampServer", value);
    }
}

void Settings::setUpdateServerAddress(const QString& value) {
    if (value != updateServerAddress_) {
        updateServerAddress_ = value;
        writeUser("UpdateServerAddress", value);
    }
}

void Settings::setErrorlogPath(const QString& value) {
    if (value != errorlogPath_) {
        errorlogPath_ = value;
        writeUser("ErrorlogPath", value);
    }
}

void Settings::setWaitCardTimeout(const QString& value) {
    const QString text = value.isEmpty() ? QStringLiteral("0") : value;
    if (text != waitCardTimeout_) {
        waitCardTimeout_ = text;
        writeUser("WaitCardTimeout", text);
    }
}

void Settings::setLoginAutoRetryCount(const QString& value) {
    const QString text = value.isEmpty() ? QStringLiteral("0") : value;
    if (text != loginAutoRetryCount_) {
        loginAutoRetryCount_ = text;
        writeUser("LoginAutoRetryCount", text);
    }
}

void Settings::setEncryptedCertificatePassword(const QString& value) {
    encryptedCertificatePassword_ = value;
    writeUser("EncryptedCertificatePassword", value);
}

void Settings::setValidityPollInterval(int value) {
    validityPollInterval_ = value;
    writeUser("ValidityPollInterval", value);
}

void Settings::setUseInClosedSystem(bool value) {
    useInClosedSystem_ = value;
    writeUser("UseInClosedSystem", value);
}

void Settings::setLatestVersion(const VersionNumber& value) {
    if (!(value == latestVersion_)) {
        latestVersion_ = value;
        writeUser("LatestVersion", value.toString());
    }
}

void Settings::setReleaseDate(const QDate& value) {
    if (value != releaseDate_) {
        releaseDate_ = value;
        writeUser("ReleaseDate", value.toString(dateFormat_));
    }
}

void Settings::setReleaseCheckTime(const QDateTime& value) {
    if (value != releaseCheckTime_) {
        releaseCheckTime_ = value;
        writeUser("ReleaseCheckTime", value.toString(dateTimeFormat_));
    }
}

void Settings::setLoginLaunchCommand(const QString& value) {
    if (value != loginLaunchCommand_) {
        loginLaunchCommand_ = value;
        writeUser("LaunchCommand", QString::fromLatin1(value.toUtf8().toBase64()));
    }
}

void Settings::setCustomLaunchCommands(const QList<LaunchCommand>& value) {
    const QString encoded = LaunchCommand::encodeList(value);
    if (encoded == customLaunchCommandsText_) {
        return;
    }
    writeUser("Command", encoded);
    customLaunchCommandsText_ = encoded;
    customLaunchCommands_ = value;
}

void Settings::setExcludedReaders(const QSet<QString>& value) {
    QSet<QString> trimmed;
    for (const QString& name : value) {
        trimmed.insert(name.trimmed());
    }
    {
        QMutexLocker locker(&excludedReadersMutex_);
        if (trimmed == excludedReaders_) {
            return;
        }
        excludedReaders_ = trimmed;
    }
    writeUser("ExcludedReaders", sortedList(trimmed));
}

void Settings::setExcludedCardTypes(const QSet<CardType>& value) {
    if (value != excludedCardTypes_) {
        excludedCardTypes_ = value;
        writeUser("ExcludedCardTypes", cardTypeNames(value));
    }
}

// Launch commands, ports, card types and reader names ------------------------------------------

LaunchCommand Settings::findLaunchCommand(const QString& id) const {
    for (const LaunchCommand& command : customLaunchCommands_) {
        if (command.id == id) {
            return command;
        }
    }
    return {};
}

int Settings::randomPortCount() const {
    int count = 0;
    for (const PortRange& range : httpServerRandomPorts_) {
        count += int(range.last) - int(range.first) + 1;
    }
    return count;
}

std::uint16_t Settings::randomPortAt(int index) const {
    if (index < 0) {
        return 0;
    }
    for (const PortRange& range : httpServerRandomPorts_) {
        const int size = int(range.last) - int(range.first) + 1;
        if (index < size) {
            return std::uint16_t(range.first + index);
        }
        index -= size;
    }
    return 0;
}

QString Settings::normalizeReaderName(const QString& name) {
    // Each thread matches with its own compiled expression.
    thread_local const QRegularExpression trailingNumber(QStringLiteral("\\s+\\d*$"));
    QString result = name;
    result.remove(trailingNumber);
    return result;
}

QString Settings::cardTypeToString(CardType type) {
    const auto& map = cardTypeMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value() == type) {
            return it.key();
        }
    }
    qDebug() << "No string representation for card type" << int(type);
    return QStringLiteral("NOT SUPPORTED");
}

CardType Settings::cardTypeFromString(const QString& name) {
    const auto& map = cardTypeMap();
    const auto it = map.constFind(name.toUpper());
    if (it == map.cend()) {
        qDebug() << "Card type" << name << "not supported";
        return NotSupported;
    }
    return it.value();
}

QStringList Settings::cardTypeNames(const QSet<CardType>& types) {
    QStringList names;
    for (CardType type : types) {
        names.append(cardTypeToString(type));
    }
    return names;
}

QSet<CardType> Settings::cardTypesFromNames(const QStringList& names) {
    QSet<CardType> types;
    for (const QString& name : names) {
        types.insert(cardTypeFromString(name.trimmed()));
    }
    return types;
}
