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

QString catalogueName(const QString& code) {
    return QStringLiteral(":/languages/languages_") + code + QStringLiteral(".qm");
}

} // namespace

bool loadTranslator(const QString& code) {
    const QString resource = catalogueName(code);
    // Tried first on its own, so that a catalogue that does not load leaves the translation in
    // use (and its locale) as they are.
    if (QTranslator candidate; !candidate.load(resource)) {
        return false;
    }
    QLocale::setDefault(QLocale(code));
    QTranslator& translator = globalTranslator();
    QCoreApplication::removeTranslator(&translator);
    const bool loaded = translator.load(resource);
    if (loaded) {
        QCoreApplication::installTranslator(&translator);
    }
    return loaded;
}
