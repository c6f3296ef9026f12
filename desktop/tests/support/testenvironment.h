#pragma once
// Every desktop test program runs in a private environment, set up before main: HOME, the XDG
// folders and the platform state root (VELMORA_DESKTOP_ROOT) point into a temporary folder
// that is removed when the program ends. A QCoreApplication exists while the tests run.

#include <QString>

#include "support/qtprinters.h"

namespace testenv {

// The private folder of this test program.
QString root();

// A fresh empty folder under root() for one test.
QString freshFolder(const QString& name);

// Writes text to a file, creating its folder.
void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

} // namespace testenv
