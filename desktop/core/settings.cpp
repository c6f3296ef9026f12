#include "core/settings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QStandardPaths>

Settings* Settings::instance_ = nullptr;

namespace {
const QString kOrganisation = QStringLiteral("Velmora Oy");
const QString kOrganisationDomain = QStringLiteral("velmora.fi");
const QString kApplication = QStringLiteral("Velmora ID");
const QString kGlobalApplication = QStringLiteral("VelmoraIDDefaults");
} // namespace

Settings::Settings(const QString& dataDir, QObject* parent)
    : QObject(parent), userSettings_(dataDir + "/VelmoraID.ini", QSettings::IniFormat),
      globalSettings_(QSettings::IniFormat, QSettings::SystemScope, kOrganisation, kGlobalApplication),
      dataDir_(dataDir) {
    defaultErrorlogPath_ = dataDir_ + "/Error.log";
    if (!QFileInfo::exists(globalSettings_.fileName())) {
        qDebug() << "Global settings file does not exist:" << globalSettings_.fileName();
    }
    load();
}

Settings::Settings(const QString& dataDir, bool registerInstance)
    : userSettings_(dataDir + "/VelmoraID.ini", QSettings::IniFormat),
      globalSettings_(QSettings::IniFormat, QSettings::SystemScope, kOrganisation, kGlobalApplication),
      dataDir_(dataDir) {
    // Stored first: what the construction logs reaches the logger, which reads this instance.
    if (registerInstance) {
        instance_ = this;
    }
    defaultErrorlogPath_ = dataDir_ + "/Error.log";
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

void Settings::applyBuiltInDefaults() {
    allowLogging_ = defaultAllowLogging_;
    debugLog_ = defaultDebugLog_;
    errorlogPath_ = defaultErrorlogPath_;
}

void Settings::load() {
    applyBuiltInDefaults();
    allowLogging_ = userSettings_.value("AllowLogging", allowLogging_).toBool();
    debugLog_ = userSettings_.value("DebugLog", debugLog_).toBool();
    errorlogPath_ = userSettings_.value("ErrorlogPath", errorlogPath_).toString();
}

void Settings::setAllowLogging(bool value) {
    if (value == allowLogging_) {
        return;
    }
    allowLogging_ = value;
    userSettings_.setValue("AllowLogging", value);
}

void Settings::setDebugLog(bool value) {
    if (value == debugLog_) {
        return;
    }
    debugLog_ = value;
    userSettings_.setValue("DebugLog", value);
}

void Settings::setErrorlogPath(const QString& value) {
    if (value == errorlogPath_) {
        return;
    }
    errorlogPath_ = value;
    userSettings_.setValue("ErrorlogPath", value);
}
