/*
 * Loads the trust anchor path and the signer subject for the installer check from one provisioning
 * file; an object is returned on every path, so callers tell a usable one by isComplete().
 */
#include "dialogs/updateprovisioning.h"

#include "core/messagelogger.h"
#include "core/provisioningfile.h"

UpdateProvisioning UpdateProvisioning::load(const QString& path) {
    UpdateProvisioning provisioning;
    ProvisioningFile file;
    if (!file.read(path, {QStringLiteral("Update signing is not provisioned: missing "),
                          QStringLiteral("Provisioning file is not private to this user and is not used: "),
                          QStringLiteral("Cannot read the provisioning file: ")})) {
        return provisioning;
    }
    provisioning.trustAnchorPath = file.path("UpdateTrustAnchor");
    provisioning.signerSubject = file.text("UpdateSignerSubject");
    // One filled value is not enough: with an anchor but no subject the warning is logged and the
    // half-filled object is still returned.
    if (!provisioning.isComplete()) {
        MessageLogger::instance()->log(QStringLiteral("Update signing is not provisioned in ") + path,
                                       MessageLogger::Warning, true);
    }
    return provisioning;
}

UpdateProvisioning UpdateProvisioning::loadDefault() {
    return load(ProvisioningFile::defaultPath());
}
