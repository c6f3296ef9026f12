#include "dialogs/updateprovisioning.h"

#include "core/messagelogger.h"
#include "server/certificateprovisioning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

void warn(const QString& text) {
    MessageLogger::instance()->log(text, MessageLogger::Warning, true);
}

} // namespace

UpdateProvisioning UpdateProvisioning::load(const QString& path) {
    UpdateProvisioning provisioning;
    if (!QFileInfo::exists(path)) {
        warn(QStringLiteral("Update signing is not provisioned: missing ") + path);
        return provisioning;
    }
    if (!CertificateProvisioning::isPrivateFile(path)) {
        warn(QStringLiteral("Provisioning file is not private to this user and is not used: ") + path);
        return provisioning;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(QStringLiteral("Cannot read the provisioning file: ") + path);
        return provisioning;
    }
    const QString folder = QFileInfo(path).absolutePath();
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const qsizetype equals = line.indexOf('=');
        if (line.trimmed().startsWith('#') || equals < 0) {
            continue;
        }
        const QByteArray name = line.left(equals).trimmed();
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (name == "UpdateTrustAnchor" && !value.isEmpty()) {
            provisioning.trustAnchorPath = QDir::isAbsolutePath(value) ? value : QDir(folder).filePath(value);
        } else if (name == "UpdateSignerSubject") {
            provisioning.signerSubject = value;
        }
    }
    if (!provisioning.isComplete()) {
        warn(QStringLiteral("Update signing is not provisioned in ") + path);
    }
    return provisioning;
}

UpdateProvisioning UpdateProvisioning::loadDefault() {
    return load(CertificateProvisioning::defaultPath());
}
