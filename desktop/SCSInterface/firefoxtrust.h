#pragma once
// Makes Firefox trust the local SCS CA: in the certificate database of every profile that the
// Firefox profile index (~/.mozilla/firefox/profiles.ini) lists, earlier copies of the CA are
// deleted and the CA is imported as trusted for TLS servers.

#include <QSslCertificate>
#include <QStringList>

// True when no database needed a password and no import failed. restartRequired is set when a
// legacy database was changed, passwordRequired when a profile has a primary password. Both
// pointers may be null. Without profiles nothing happens and the result is true.
bool configureFirefoxTrust(const QSslCertificate& ca, bool* restartRequired = nullptr,
                           bool* passwordRequired = nullptr);

namespace firefoxtrust {

// The Firefox folder that holds profiles.ini.
QString firefoxFolder();
// The profile folders of the index, as listed (relative paths resolved against the folder).
QStringList profileFolders(const QString& firefoxFolder);

} // namespace firefoxtrust
