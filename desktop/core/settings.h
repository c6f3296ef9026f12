#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

// The desktop application's configuration: the current values, their built-in defaults and
// the two settings files (the user's "VelmoraID.ini" and the machine-wide defaults).
class Settings : public QObject {
    Q_OBJECT

public:
    Settings(const QString& dataDir, QObject* parent = nullptr);
    ~Settings() override;

    // The process-wide instance, created on first use.
    static Settings* instance();

    void load();
    void applyBuiltInDefaults();

    const QString& dataDir() const { return dataDir_; }
    QString userSettingsFileName() const;
    QString globalSettingsFileName() const;

    bool allowLogging() const { return allowLogging_; }
    bool debugLog() const { return debugLog_; }
    const QString& errorlogPath() const { return errorlogPath_; }

    void setAllowLogging(bool value);
    void setDebugLog(bool value);
    void setErrorlogPath(const QString& value);

private:
    Settings(const QString& dataDir, bool registerInstance);

    bool allowLogging_ = false;
    bool debugLog_ = false;
    QString errorlogPath_;

    QSettings userSettings_;
    QSettings globalSettings_;
    QString dataDir_;

    bool defaultAllowLogging_ = true;
    bool defaultDebugLog_ = false;
    QString defaultErrorlogPath_;

    static Settings* instance_;
};
