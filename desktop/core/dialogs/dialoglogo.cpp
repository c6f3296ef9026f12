/*
 * Makes the logo label for a dialog; if the picture cannot be loaded, the label is still returned,
 * without a picture.
 */
#include "core/dialogs/dialoglogo.h"

#include <QLabel>
#include <QPixmap>
#include <QString>

QLabel* createDialogLogo(const QString& resource, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("logoLabel"));
    const QPixmap picture(resource);
    if (!picture.isNull()) {
        // Integer division: 400 by 125 gives a box of 40 by 12, which the picture fits with its
        // proportions kept.
        label->setPixmap(picture.scaled(picture.width() / 10, picture.height() / 10, Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation));
    }
    return label;
}
