/*
 * Reads the SCS bundle passphrase from the provisioning file at each call and gives empty text,
 * with a warning, when it cannot be had.
 */
#include "SCSInterface/scsprovisioning.h"

#include "core/messagelogger.h"
#include "core/provisioningfile.h"

QString scsProvisioningPath() {
    return ProvisioningFile::defaultPath();
}

QString bundlePassphrase() {
    const QString path = scsProvisioningPath();
    ProvisioningFile file;
    if (!file.read(path, {QStringLiteral("SCS bundle passphrase is not configured: missing "),
                          QStringLiteral("Provisioning file is not private to this user and is not used: "),
                          QStringLiteral("Cannot read the provisioning file: ")})) {
        return {};
    }
    // An absent line and an empty value both end in the warning below; it names the path alone.
    QString passphrase = file.text("SCSBundlePassphrase");
    if (passphrase.isEmpty()) {
        MessageLogger::instance()->log(QStringLiteral("SCS bundle passphrase is not configured in ") + path,
                                       MessageLogger::Warning, true);
    }
    return passphrase;
}
