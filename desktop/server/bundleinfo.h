#pragma once

#include <QString>

// One PKCS #12 bundle as the certificate manager addresses it.
struct BundleInfo {
    QString fileName;
    // The text whose UTF-8 bytes open the bundle. Never logged.
    QString password;
    QString path;
};
