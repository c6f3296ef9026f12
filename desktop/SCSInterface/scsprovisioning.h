#pragma once
// The passphrase of the SCS server bundle "scscert.pfx". It is provisioned with the
// installation, never part of the program: the line "SCSBundlePassphrase=<text>" in the
// installation's provisioning file, which must belong to the user and be readable by nobody
// else. The value is never logged.

#include <QString>

// "provisioning.conf" in the program folder under the platform root.
QString scsProvisioningPath();

// The passphrase; empty (with a warning) when the file is missing, not private or has no
// such line.
QString bundlePassphrase();
