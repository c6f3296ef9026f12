/*
 * Parses a private text file of "Name=value" lines into memory and answers lookups by name. read()
 * checks the file, remembers its folder and adds the entries; value() searches them, and text()
 * and path() build on value(). Until read() has stored an entry, each lookup comes back empty.
 */
#include "core/provisioningfile.h"

#include "core/messagelogger.h"
#include "core/secrets.h"
#include "platform/platformroot.h"
#include "platform/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ProvisioningFile::~ProvisioningFile() {
    for (auto& entry : entries_) {
        wipeBytes(entry.second);
    }
}

QString ProvisioningFile::defaultPath() {
    return winapi::platformRoot() + QStringLiteral("/Program Files/Velmora Oy/Velmora ID/provisioning.conf");
}

bool ProvisioningFile::read(const QString& path, const Warnings& warnings) {
    // Returns false so that each check below can log its warning and leave in one statement.
    const auto warn = [&path](const QString& text) {
        MessageLogger::instance()->log(text + path, MessageLogger::Warning, true);
        return false;
    };
    if (!QFileInfo::exists(path)) {
        return warn(warnings.missing);
    }
    if (!isOwnerOnlyFile(path)) {
        return warn(warnings.notPrivate);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return warn(warnings.unreadable);
    }
    folder_ = QFileInfo(path).absolutePath();
    QByteArray content = file.readAll();
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0 && !line.trimmed().startsWith('#')) {
            // Only the name is trimmed: "Key = a=b" is stored as "Key" with the value " a=b",
            // leading space included.
            entries_.append({line.left(equals).trimmed(), line.mid(equals + 1)});
        }
        wipeBytes(line);
    }
    wipeBytes(content);
    return true;
}

QByteArray ProvisioningFile::value(const char* name) const {
    // Searching from the back makes the last line of a name win.
    for (auto it = entries_.crbegin(); it != entries_.crend(); ++it) {
        if (it->first == name) {
            // A copy of its own: the reader wipes its values in place when it goes.
            return QByteArray(it->second.constData(), it->second.size());
        }
    }
    return {};
}

QString ProvisioningFile::path(const char* name) const {
    const QString value = text(name);
    if (value.isEmpty()) {
        return {};
    }
    // With the file in "C:/conf", "ca/root.pem" becomes "C:/conf/ca/root.pem".
    return QDir::isAbsolutePath(value) ? value : QDir(folder_).filePath(value);
}
