#pragma once
// Every desktop test program runs in a private environment, set up before main: HOME, the XDG
// folders and the platform state root (VELMORA_DESKTOP_ROOT) point into a temporary folder
// that is removed when the program ends. A QCoreApplication exists while the tests run (a
// QApplication on the offscreen platform when the program asks for widgets).

#include <QString>

#include "support/qtprinters.h"

#include <memory>

class QApplication;

namespace testenv {

// The private folder of this test program.
QString root();

// A fresh empty folder under root() for one test.
QString freshFolder(const QString& name);

// Writes text to a file, creating its folder.
void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

// Makes the application object a QApplication, for test programs that show widgets. Call it
// from a static initialiser of the program: `const bool g_widgets = testenv::requireWidgets();`
bool requireWidgets();

// Makes the application object the one the factory builds (the program's own QApplication
// subclass), for test programs that test it; implies widgets. Call it from a static initialiser.
using ApplicationFactory = std::unique_ptr<QApplication> (*)(int& argc, char** argv);
bool requireApplication(ApplicationFactory factory);

} // namespace testenv
