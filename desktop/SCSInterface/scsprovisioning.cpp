#include "SCSInterface/scsprovisioning.h"

#include "core/messagelogger.h"
#include "platform/platformroot.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void warn(const QString& text) {
    MessageLogger::instance()->log(text, MessageLogger::Warning, true);
}

bool isPrivateFile(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

} // namespace

QString scsProvisioningPath() {
    return winapi::platformRoot() + QStringLiteral("/Program Files/Velmora Oy/Velmora ID/provisioning.conf");
}

QString bundlePassphrase() {
    const QString path = scsProvisioningPath();
    QFile file(path);
    if (!file.exists()) {
        warn(QStringLiteral("SCS bundle passphrase is not configured: missing ") + path);
        return {};
    }
    if (!isPrivateFile(path)) {
        warn(QStringLiteral("Provisioning file is not private to this user and is not used: ") + path);
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        warn(QStringLiteral("Cannot read the provisioning file: ") + path);
        return {};
    }
    static const QByteArray name = "SCSBundlePassphrase";
    QString passphrase;
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const qsizetype equals = line.indexOf('=');
        if (line.trimmed().startsWith('#') || equals < 0 || line.left(equals).trimmed() != name) {
            continue;
        }
        passphrase = QString::fromUtf8(line.mid(equals + 1));
    }
    if (passphrase.isEmpty()) {
        warn(QStringLiteral("SCS bundle passphrase is not configured in ") + path);
    }
    return passphrase;
}
