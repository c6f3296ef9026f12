// The program entry of VelmoraID.

#include "app/myapp.h"
#include "app/startup.h"
#include "core/dialogs/dialogcardinteraction.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "core/translator.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QTextStream out(stdout);

    // Qt loads its plug-ins only from the program's folder and Qt's own installed plug-in
    // folder (where this platform keeps them), never from folders the environment names.
    QString applicationDir;
    {
        QCoreApplication probe(argc, argv);
        applicationDir = QCoreApplication::applicationDirPath();
    }
    QCoreApplication::setLibraryPaths({applicationDir, QLibraryInfo::path(QLibraryInfo::PluginsPath)});

    MyApp app(argc, argv);
    installMessageHandler();
    // The card operations ask their questions through the program's dialogs.
    setCardInteraction(&DialogCardInteraction::instance());
    loadTranslator(Settings::instance()->language());

    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromUtf8(argv[i]);
    }
    return runStartup(arguments, out);
}
