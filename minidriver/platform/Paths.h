// Fixed Windows program-folder paths map under the minidriver's root folder, which tests and
// developers move with VELMORA_MINIDRIVER_ROOT: "C:\Program Files\X" becomes
// "<root>/C/Program Files/X".
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kMinidriverRootVariable = "VELMORA_MINIDRIVER_ROOT";
inline constexpr const char* kDefaultMinidriverRoot = "/var/lib/velmora-id-minidriver";

std::string MinidriverRootFolder();
std::string MapWindowsPath(std::string_view windowsPath);
