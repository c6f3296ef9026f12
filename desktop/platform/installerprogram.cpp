/*
 * Looks the program up at each start, treats an empty variable as unset, and launches it without
 * waiting for it.
 */
#include "platform/installerprogram.h"

#include <QProcess>

namespace winapi {

QString installerProgram() {
    const QString configured = qEnvironmentVariable(kInstallerProgramVariable);
    return configured.isEmpty() ? QStringLiteral("msiexec") : configured;
}

bool startInstallerDetached(const QStringList& arguments) {
    return QProcess::startDetached(installerProgram(), arguments, QString());
}

} // namespace winapi
