#pragma once

#include "core/cardtype.h"
#include "core/launchcommand.h"
#include "core/versionnumber.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

// A range of local ports, first not above last.
struct PortRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool operator==(const PortRange& other) const = default;
};

// The desktop application's configuration: the current value of every setting, the built-in
// defaults, the user's settings file "VelmoraID.ini" in the data folder and the machine-wide
// defaults "VelmoraIDDefaults" (organisation "Velmora Oy").
class Settings : public QObject {
    Q_OBJECT

public:
    // Opens both files and loads. Tests construct their own; the program uses instance().
    Settings(const QString& dataDir, QObject* parent = nullptr);
    ~Settings() override;

    // The process-wide instance, created on first use.
    static Settings* instance();

    // Reads both files into the current values (bringing the user file up from the
    // machine-wide one when it belongs to another program version).
    void load();
    void applyBuiltInDefaults();
    // "-reset": the built-in defaults into memory and both files.
    void resetToDefaults();
    // "-resetToGlobalSettings": the machine-wide values into the user file, then load.
    void applyGlobalSettings();

    // Files and fixed lists.
    const QList<QPair<QString, QString>>& languages() const { return languages_; }
    const QString& dataDir() const { return dataDir_; }
    QString userSettingsFileName() const;
    QString globalSettingsFileName() const;

    // Current values.
    const VersionNumber& latestVersion() const { return latestVersion_; }
    const QDate& releaseDate() const { return releaseDate_; }
    const QDateTime& releaseCheckTime() const { return releaseCheckTime_; }
    const QString& language() const { return language_; }
    bool notifyUpdate() const { return notifyUpdate_; }
    bool notifyPartialConnection() const { return notifyPartialConnection_; }
    bool showLogin() const { return showLogin_; }
    bool allowLogging() const { return allowLogging_; }
    bool debugLog() const { return debugLog_; }
    const QString& errorlogPath() const { return errorlogPath_; }
    const QString& serverAddress() const { return serverAddress_; }
    bool registerCards() const { return registerCards_; }
    bool installMoivaRoot() const { return installMoivaRoot_; }
    bool installShortcut() const { return installShortcut_; }
    const QString& waitCardTimeout() const { return waitCardTimeout_; }
    const QString& loginAutoRetryCount() const { return loginAutoRetryCount_; }
    const QString& loginLaunchCommand() const { return loginLaunchCommand_; }
    const QList<LaunchCommand>& customLaunchCommands() const { return customLaunchCommands_; }
    const QList<std::uint16_t>& httpServerPorts() const { return httpServerPorts_; }
    const QList<PortRange>& httpServerRandomPorts() const { return httpServerRandomPorts_; }
    int httpsTimeout() const { return httpsTimeout_; }
    int pin1BufferTimeout() const { return pin1BufferTimeout_; }
    bool disableOldTLS() const { return disableOldTLS_; }
    const QString& encryptedCertificatePassword() const { return encryptedCertificatePassword_; }
    int validityPollInterval() const { return validityPollInterval_; }
    bool useInClosedSystem() const { return useInClosedSystem_; }
    bool cleanCertStoreOnCardRemoval() const { return cleanCertStoreOnCardRemoval_; }
    // A copy, safe to take from any thread.
    QSet<QString> excludedReaders() const;
    const QSet<CardType>& excludedCardTypes() const { return excludedCardTypes_; }
    bool startOnBoot() const { return startOnBoot_; }
    const QString& timeStampServer() const { return timeStampServer_; }
    // The base address of the maker's update service, ending with "/".
    const QString& updateServerAddress() const { return updateServerAddress_; }
    // Origins of the web pages that may use the local command interface (scheme://host[:port]);
    // by default the origin of ServerAddress.
    const QStringList& allowedOrigins() const { return allowedOrigins_; }

    // Run-time values, never stored.
    bool showClearLogButton() const { return showClearLogButton_; }
    bool virtualCard() const { return virtualCard_; }
    const QString& simulatorId() const { return simulatorId_; }
    const QString& virtualCardUrl() const { return virtualCardUrl_; }
    void setShowClearLogButton(bool value) { showClearLogButton_ = value; }
    void setVirtualCard(bool value) { virtualCard_ = value; }
    void setSimulatorId(const QString& value) { simulatorId_ = value; }
    void setVirtualCardUrl(const QString& value) { virtualCardUrl_ = value; }

    // Setters: each writes its key to the user file at once.
    void setLanguage(const QString& value);
    void setNotifyUpdate(bool value);
    void setNotifyPartialConnection(bool value);
    void setShowLogin(bool value);
    void setCleanCertStoreOnCardRemoval(bool value);
    void setAllowLogging(bool value);
    void setDebugLog(bool value);
    void setStartOnBoot(bool value);
    void setTimeStampServer(const QString& value);
    void setUpdateServerAddress(const QString& value);
    void setErrorlogPath(const QString& value);
    void setWaitCardTimeout(const QString& value);
    void setLoginAutoRetryCount(const QString& value);
    void setEncryptedCertificatePassword(const QString& value);
    void setValidityPollInterval(int value);
    void setUseInClosedSystem(bool value);
    void setLatestVersion(const VersionNumber& value);
    void setReleaseDate(const QDate& value);
    void setReleaseCheckTime(const QDateTime& value);
    void setLoginLaunchCommand(const QString& value);
    void setCustomLaunchCommands(const QList<LaunchCommand>& value);
    void setExcludedReaders(const QSet<QString>& value);
    void setExcludedCardTypes(const QSet<CardType>& value);

    // Launch commands and ports.
    LaunchCommand findLaunchCommand(const QString& id) const;
    int randomPortCount() const;
    std::uint16_t randomPortAt(int index) const;

    // Card types and reader names.
    static QString normalizeReaderName(const QString& name);
    static QString cardTypeToString(CardType type);
    static CardType cardTypeFromString(const QString& name);
    static QStringList cardTypeNames(const QSet<CardType>& types);
    static QSet<CardType> cardTypesFromNames(const QStringList& names);

private:
    Settings(const QString& dataDir, bool registerInstance);
    void construct();
    void writeUser(const QString& key, const QVariant& value);

    // The stored settings, each key written once: what load(), resetToDefaults(),
    // applyGlobalSettings() do with it, its built-in value in stored form and how a stored value
    // becomes the current one (settings.cpp).
    struct Key;
    static const QList<Key>& keys();

    // A setter's common part: a changed value becomes current and goes to the user file.
    template <typename Member, typename Value>
    void update(Member& member, const Value& value, const char* key) {
        if (value != member) {
            member = value;
            writeUser(QString::fromLatin1(key), value);
        }
    }

    const QList<QPair<QString, QString>> languages_;

    VersionNumber latestVersion_;
    QDate releaseDate_;
    QDateTime releaseCheckTime_;
    QString language_;
    bool notifyUpdate_ = false;
    bool notifyPartialConnection_ = false;
    bool showLogin_ = false;
    // Read by the logger from any thread.
    std::atomic<bool> allowLogging_ = false;
    std::atomic<bool> debugLog_ = false;
    QString errorlogPath_;
    QString serverAddress_;
    bool registerCards_ = false;
    bool installMoivaRoot_ = false;
    bool installShortcut_ = false;
    QString waitCardTimeout_;
    QString loginAutoRetryCount_;
    QString loginLaunchCommand_;
    QList<LaunchCommand> customLaunchCommands_;
    QList<std::uint16_t> httpServerPorts_;
    QList<PortRange> httpServerRandomPorts_;
    int httpsTimeout_ = 0;
    int pin1BufferTimeout_ = 0;
    bool disableOldTLS_ = false;
    QString encryptedCertificatePassword_;
    int validityPollInterval_ = 0;
    bool useInClosedSystem_ = false;
    bool cleanCertStoreOnCardRemoval_ = false;
    QSet<QString> excludedReaders_;
    QSet<CardType> excludedCardTypes_;
    bool startOnBoot_ = false;
    QString timeStampServer_;
    QString updateServerAddress_;
    QStringList allowedOrigins_;

    QSettings userSettings_;
    QSettings globalSettings_;

    const QString dateFormat_ = QStringLiteral("yyyy-MM-dd");
    const QString dateTimeFormat_ = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QString dataDir_;
    QString customLaunchCommandsText_;

    // Built-in defaults.
    struct Defaults {
        QString language;
        bool notifyUpdate = true;
        bool notifyPartialConnection = true;
        bool showLogin = true;
        bool allowLogging = true;
        bool debugLog = false;
        QString errorlogPath;
        QString serverAddress;
        bool registerCards = true;
        bool installMoivaRoot = true;
        bool installShortcut = false;
        QString waitCardTimeout;
        QString loginAutoRetryCount;
        QList<std::uint16_t> httpServerPorts;
        QList<PortRange> httpServerRandomPorts;
        int httpsTimeout = 1500;
        int pin1BufferTimeout = 0;
        bool disableOldTLS = false;
        int validityPollInterval = 10;
        bool useInClosedSystem = false;
        bool cleanCertStoreOnCardRemoval = true;
        QSet<QString> excludedReaders;
        QSet<CardType> excludedCardTypes;
        bool startOnBoot = true;
        QString timeStampServer;
        QString updateServerAddress;
    } defaults_;

    bool showClearLogButton_ = false;
    bool virtualCard_ = false;
    QString simulatorId_;
    QString virtualCardUrl_;

    mutable QMutex excludedReadersMutex_;

    static Settings* instance_;
};
