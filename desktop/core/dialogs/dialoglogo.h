#pragma once

class QLabel;
class QString;
class QWidget;

// The logo label at the foot of the PIN dialogs: the picture at a tenth of its size.
QLabel* createDialogLogo(const QString& resource, QWidget* parent);
