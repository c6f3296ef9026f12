/*
 * Gives a test settings files in a folder of its own, with ways to write them, open them and read
 * them back through a second, independent INI parser. setUserSettings works instead on the running
 * Settings instance: it edits that instance's file and then has it load again.
 */
#include "support/settingsfixture.h"

#include "core/versionnumber.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>

namespace testenv {

// setPath() acts on the whole process but not on QSettings objects that already exist, so this
// object has to be made before the settings that should use its folder.
SettingsFiles::SettingsFiles() : folder_(freshFolder("settings")) {
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, folder_ + "/etc");
}

QString SettingsFiles::globalFile() const {
    // QSettings looks for a system-scope file at organisation/application.ini below the path set
    // in the constructor.
    return folder_ + "/etc/Velmora Oy/VelmoraIDDefaults.ini";
}

void SettingsFiles::writeUser(const QByteArray& ini) const {
    writeFile(userFile(), ini);
}

void SettingsFiles::writeGlobal(const QByteArray& ini) const {
    writeFile(globalFile(), ini);
}

std::unique_ptr<Settings> SettingsFiles::open() const {
    return std::make_unique<Settings>(dataDir());
}

QMap<QString, QString> SettingsFiles::readWithConfigParser(const QString& file) {
    // Strict mode rejects duplicate keys and sections. Setting optionxform to str keeps the case
    // of the keys, which configparser would otherwise lower, as in "currentversion".
    static const char* script = R"(
import configparser, json, sys
parser = configparser.ConfigParser(interpolation=None, strict=True)
parser.optionxform = str
with open(sys.argv[1], encoding="utf-8") as f:
    parser.read_file(f)
print(json.dumps({"sections": parser.sections(), "General": dict(parser["General"]) if parser.has_section("General") else {}}))
)";
    QProcess python;
    python.start("python3", {"-c", script, file});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        ADD_FAILURE() << "configparser failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    const QJsonObject result = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    if (result["sections"].toVariant().toStringList() != QStringList{"General"}) {
        ADD_FAILURE() << "unexpected sections in " << file.toStdString();
    }
    QMap<QString, QString> values;
    const QJsonObject general = result["General"].toObject();
    for (auto it = general.begin(); it != general.end(); ++it) {
        values.insert(it.key(), it.value().toString());
    }
    return values;
}

void setUserSettings(const QList<QPair<QString, QVariant>>& values) {
    Settings* settings = Settings::instance();
    {
        QSettings file(settings->userSettingsFileName(), QSettings::IniFormat);
        file.setValue(QStringLiteral("CurrentVersion"), VersionNumber::currentText());
        for (const auto& [key, value] : values) {
            if (value.isValid()) {
                file.setValue(key, value);
            } else {
                file.remove(key);
            }
        }
        // Puts the changes on disk before load() is called.
        file.sync();
    }
    settings->load();
}

} // namespace testenv
