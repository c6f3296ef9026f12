/*
 * Gives out a field's text through QString's pointer-and-length constructor, which fills a new
 * buffer instead of sharing one.
 */
#include "core/dialogs/secretfield.h"

#include "core/secrets.h"

#include <QLineEdit>

QString detachedText(const QLineEdit* edit) {
    const QString shown = edit->text();
    return QString(shown.constData(), shown.size());
}

void wipeLineEdit(QLineEdit* edit) {
    if (edit == nullptr) {
        return;
    }
    QString shared = edit->text();
    wipeString(shared);
    edit->setText(QString());
}
