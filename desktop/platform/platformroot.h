#pragma once
// The folder under which the desktop's stand-ins for Windows services keep their state
// (event log, registry hives, system information overrides).
//
// The environment variable VELMORA_DESKTOP_ROOT names the folder; tests point it at a
// temporary folder. Without it the folder is "VelmoraID-platform" in the user's generic
// data location (~/.local/share on Linux).

#include <QString>

namespace winapi {

inline constexpr const char* kPlatformRootVariable = "VELMORA_DESKTOP_ROOT";

// The state root, without a trailing separator. Read at each call, so a test can move it.
QString platformRoot();

// platformRoot() + "/" + relative; the folder of the result is created when missing.
QString platformPath(const QString& relative);

} // namespace winapi
