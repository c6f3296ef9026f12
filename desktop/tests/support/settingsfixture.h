#pragma once
// Settings over a fresh pair of settings files per test.

#include "core/settings.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>

namespace testenv {

class SettingsFiles {
public:
    // A fresh folder: the data folder (user file) and the machine-wide folder.
    SettingsFiles();

    QString dataDir() const { return folder_ + "/data"; }
    QString userFile() const { return dataDir() + "/VelmoraID.ini"; }
    QString globalFile() const;

    void writeUser(const QByteArray& ini) const;
    void writeGlobal(const QByteArray& ini) const;

    std::unique_ptr<Settings> open() const;

    // The files read back with Python's configparser: key -> value of the [General] section.
    static QMap<QString, QString> readWithConfigParser(const QString& file);

private:
    QString folder_;
};

// Writes values into the user settings file of the running settings (with this version as
// "CurrentVersion"; an invalid value removes its key) and has the settings load them.
void setUserSettings(const QList<QPair<QString, QVariant>>& values);

} // namespace testenv
