#pragma once
// Stand-in for starting Windows Installer ("msiexec") on a downloaded package. The program is
// the one that the environment variable VELMORA_INSTALLER_PROGRAM names (default "msiexec"); it
// gets its arguments as a list, never through a shell, and is started detached, in the calling
// process's working directory.

#include <QString>
#include <QStringList>

namespace winapi {

inline constexpr const char* kInstallerProgramVariable = "VELMORA_INSTALLER_PROGRAM";

QString installerProgram();

// True when the program was started.
bool startInstallerDetached(const QStringList& arguments);

} // namespace winapi
