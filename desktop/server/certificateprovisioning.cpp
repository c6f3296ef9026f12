#include "server/certificateprovisioning.h"

#include "core/messagelogger.h"
#include "platform/platformroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void warn(const QString& text) {
    MessageLogger::instance()->log(text, MessageLogger::Warning, true);
}

QString resolve(const QString& folder, const QString& value) {
    if (value.isEmpty()) {
        return {};
    }
    return QDir::isAbsolutePath(value) ? value : QDir(folder).filePath(value);
}

} // namespace

QString CertificateProvisioning::defaultPath() {
    return winapi::platformRoot() + QStringLiteral("/Program Files/Velmora Oy/Velmora ID/provisioning.conf");
}

bool CertificateProvisioning::isPrivateFile(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

CertificateProvisioning CertificateProvisioning::load(const QString& path) {
    CertificateProvisioning provisioning;
    if (!QFileInfo::exists(path)) {
        warn(QStringLiteral("Certificate provisioning file is missing: ") + path);
        return provisioning;
    }
    if (!isPrivateFile(path)) {
        warn(QStringLiteral("Certificate provisioning file is not private to this user and is not used: ") +
             path);
        return provisioning;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(QStringLiteral("Cannot read the certificate provisioning file: ") + path);
        return provisioning;
    }
    const QString folder = QFileInfo(path).absolutePath();
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#')) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray name = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1);
        if (name == "BuiltInBundle") {
            provisioning.builtInBundlePath = resolve(folder, QString::fromUtf8(value));
        } else if (name == "BuiltInBundlePassphrase") {
            provisioning.builtInBundlePassphrase = QString::fromUtf8(value);
        } else if (name == "RequestSigningKey") {
            provisioning.signingKeyPath = resolve(folder, QString::fromUtf8(value));
        } else if (name == "RequestSigningCertificate") {
            provisioning.signingCertificatePath = resolve(folder, QString::fromUtf8(value));
        } else if (name == "CertificatePasswordKey") {
            provisioning.desKey = value;
        } else if (name == "CertificatePasswordIV") {
            provisioning.desIv = value;
        }
    }
    provisioning.loaded = true;
    return provisioning;
}

QByteArray CertificateProvisioning::readSigningKey() const {
    if (signingKeyPath.isEmpty() || !isPrivateFile(signingKeyPath)) {
        warn(QStringLiteral("The request-signing key is missing or not private to this user."));
        return {};
    }
    QFile file(signingKeyPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

QByteArray CertificateProvisioning::readSigningCertificate() const {
    QFile file(signingCertificatePath);
    if (signingCertificatePath.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}
