#include "core/translator.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace {

// The program's only translator, never destroyed before the process ends.
QTranslator& globalTranslator() {
    static QTranslator* translator = new QTranslator();
    return *translator;
}

} // namespace

bool loadTranslator(const QString& code) {
    const QString resource = QStringLiteral(":/languages/languages_") + code + QStringLiteral(".qm");
    QLocale::setDefault(QLocale(code));
    QTranslator& translator = globalTranslator();
    QCoreApplication::removeTranslator(&translator);
    const bool loaded = translator.load(resource);
    if (loaded) {
        QCoreApplication::installTranslator(&translator);
    }
    return loaded;
}
