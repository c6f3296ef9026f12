#pragma once
// What the installer check of the software updater trusts, provisioned with the installation in
// the provisioning file (ProvisioningFile, owner-only), never built in:
//   UpdateTrustAnchor=<PEM file of the code-signing root; relative to the provisioning file>
//   UpdateSignerSubject=<the maker's subject as the signature check prints it, "/C=FI/O=.../CN=...">

#include <QString>

struct UpdateProvisioning {
    QString trustAnchorPath;
    QString signerSubject;

    bool isComplete() const { return !trustAnchorPath.isEmpty() && !signerSubject.isEmpty(); }

    // Reads the file; a missing or shared file gives empty values and a warning in the log.
    static UpdateProvisioning load(const QString& path);
    static UpdateProvisioning loadDefault();
};
