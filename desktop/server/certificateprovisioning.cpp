/*
 * Reads the provisioning file into plain fields and opens the signing key and certificate files on
 * demand. load() fills the paths and secrets; the two read methods use the stored paths, so they
 * need a load() first and give empty bytes when no path was set. Their bytes are not kept in the
 * object, so a replaced key file takes effect at the next call.
 */
#include "server/certificateprovisioning.h"

#include "core/messagelogger.h"
#include "core/provisioningfile.h"
#include "platform/privatefile.h"

#include <QFile>

QString CertificateProvisioning::defaultPath() {
    return ProvisioningFile::defaultPath();
}

bool CertificateProvisioning::isPrivateFile(const QString& path) {
    return isOwnerOnlyFile(path);
}

CertificateProvisioning CertificateProvisioning::load(const QString& path) {
    CertificateProvisioning provisioning;
    ProvisioningFile file;
    if (!file.read(path, {QStringLiteral("Certificate provisioning file is missing: "),
                          QStringLiteral(
                              "Certificate provisioning file is not private to this user and is not used: "),
                          QStringLiteral("Cannot read the certificate provisioning file: ")})) {
        return provisioning;
    }
    provisioning.builtInBundlePath = file.path("BuiltInBundle");
    provisioning.builtInBundlePassphrase = file.text("BuiltInBundlePassphrase");
    provisioning.signingKeyPath = file.path("RequestSigningKey");
    provisioning.signingCertificatePath = file.path("RequestSigningCertificate");
    provisioning.desKey = file.value("CertificatePasswordKey");
    provisioning.desIv = file.value("CertificatePasswordIV");
    // Means that the file was read, not that every name in it had a value: the fields are not
    // inspected here.
    provisioning.loaded = true;
    return provisioning;
}
QByteArray CertificateProvisioning::readSigningKey() const {
    // Checked at each call, so a key file opened up to other users after load() is refused.
    if (signingKeyPath.isEmpty() || !isPrivateFile(signingKeyPath)) {
        logs::warning(QStringLiteral("The request-signing key is missing or not private to this user."));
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
