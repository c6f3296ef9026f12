/*
 * Replaces the given CA in the certificate databases of the Firefox profiles.
 * configureFirefoxTrust drives the work: profileFolders turns profiles.ini into folders, the
 * database files that exist in them are collected, and each path is then opened, cleared of the
 * old copy and refilled through its own NssProfileDatabase. Trouble with one database does not
 * stop the others; the outcomes gather in flags that are reported after the loop.
 */
#include "SCSInterface/firefoxtrust.h"

#include "SCSInterface/nssprofiledatabase.h"
#include "core/messagelogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace firefoxtrust {

QString firefoxFolder() {
    return QDir::homePath() + QStringLiteral("/.mozilla/firefox");
}

QStringList profileFolders(const QString& folder) {
    QFile index(folder + QStringLiteral("/profiles.ini"));
    if (!index.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList folders;
    QString path;
    bool relative = true;
    bool inProfile = false;
    // Closes the section read so far. Under /home/u/.mozilla/firefox, Path=ab.default gives
    // /home/u/.mozilla/firefox/ab.default, while IsRelative=0 takes the path as it stands.
    // Cleaning comes before the duplicate test, so two spellings of one folder count once. The
    // reset keeps a section from inheriting its predecessor's values.
    const auto flush = [&] {
        if (inProfile && !path.isEmpty()) {
            const QString resolved = relative ? QDir(folder).filePath(path) : path;
            const QString clean = QDir::cleanPath(resolved);
            if (!folders.contains(clean)) {
                folders.append(clean);
            }
        }
        path.clear();
        relative = true;
    };
    for (const QByteArray& raw : index.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Must run before inProfile changes, because flush judges the finished section by that
            // flag.
            flush();
            inProfile = line.startsWith(QLatin1String("[Profile"), Qt::CaseInsensitive);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips lines outside a profile section, lines without an equals sign and lines with
        // nothing before it.
        if (!inProfile || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Path")) {
            path = value;
        } else if (key == QLatin1String("IsRelative")) {
            relative = value != QLatin1String("0");
        }
    }
    // The last section has no header after it to trigger the flush.
    flush();
    return folders;
}

} // namespace firefoxtrust

bool configureFirefoxTrust(const QSslCertificate& ca, bool* restartRequired, bool* passwordRequired) {
    logs::information(QStringLiteral("Adding certificate ") +
                      ca.subjectInfo(QSslCertificate::CommonName).value(0));
    const QString folder = firefoxtrust::firefoxFolder();
    QStringList databases;
    for (const QString& profile : firefoxtrust::profileFolders(folder)) {
        // A profile that holds both the current and the legacy database contributes both paths.
        for (const char* name : {"cert9.db", "cert8.db"}) {
            const QString path = profile + QLatin1Char('/') + QLatin1String(name);
            if (QFileInfo(path).isFile()) {
                databases.append(path);
            }
        }
    }
    if (databases.isEmpty()) {
        logs::information(QStringLiteral("Warning: no firefox profiles found in path ") +
                          QDir(folder).absolutePath());
    }

    bool restart = false;
    bool passwordNeeded = false;
    bool allAdded = true;
    const QByteArray der = ca.toDer();
    for (const QString& path : databases) {
        NssProfileDatabase database;
        database.open(path);
        if (!database.isOpened()) {
            database.close();
            continue;
        }
        logs::information(QStringLiteral("Removing possibly existing certificate from ") + path);
        database.removeCertificate(der);
        // A database that needs a password gets no import; the loop goes on, and the final result
        // becomes false.
        if (database.isPasswordRequired()) {
            logs::information(QStringLiteral("Password required to modify profile ") + path);
            database.close();
            passwordNeeded = true;
            continue;
        }
        if (!database.addTrustedCa(der)) {
            logs::information(QStringLiteral("Failed to add certificate to profile ") + path);
            allAdded = false;
        }
        restart = restart || database.isLegacyFormat();
        database.close();
    }
    if (restartRequired != nullptr) {
        *restartRequired = restart;
    }
    if (passwordRequired != nullptr) {
        *passwordRequired = passwordNeeded;
    }
    return !passwordNeeded && allAdded;
}
