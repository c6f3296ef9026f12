#pragma once
// What the desktop's harnesses set up before the first input: HOME, the XDG data and
// configuration folders and the platform root in a temporary folder removed at exit, one
// QCoreApplication, and no log file growing with every input.

#include "core/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <cstdlib>

namespace fuzzenv {

inline void initialise(int* argc, char*** argv) {
    static char pattern[] = "/tmp/velmora-fuzz-XXXXXX";
    if (const char* root = ::mkdtemp(pattern)) {
        std::atexit([] { QDir(QString::fromLocal8Bit(pattern)).removeRecursively(); });
        ::setenv("HOME", root, 1);
        ::setenv("XDG_DATA_HOME", root, 1);
        ::setenv("XDG_CONFIG_HOME", root, 1);
        ::setenv("VELMORA_DESKTOP_ROOT", root, 1);
    }
    static QCoreApplication app(*argc, *argv);
    Settings::instance()->setAllowLogging(false);
}

} // namespace fuzzenv
