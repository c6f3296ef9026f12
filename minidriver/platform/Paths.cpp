/*
 * Rewrites Windows paths as paths under a root folder that is read from the environment on each
 * call.
 */
#include "Paths.h"

#include <cstdlib>

std::string MinidriverRootFolder() {
    const char* root = std::getenv(kMinidriverRootVariable);
    // An empty variable counts as unset.
    if (root == nullptr || *root == '\0') {
        return kDefaultMinidriverRoot;
    }
    return root;
}

std::string MapWindowsPath(std::string_view windowsPath) {
    std::string mapped = MinidriverRootFolder();
    // Avoids a double slash at the join.
    if (!mapped.empty() && mapped.back() == '/') {
        mapped.pop_back();
    }
    mapped += '/';
    // "C:" becomes the folder "C"; every backslash a slash.
    for (char c : windowsPath) {
        if (c == ':') {
            continue;
        }
        mapped += c == '\\' ? '/' : c;
    }
    return mapped;
}
