#pragma once

#include <QString>

class QLineEdit;

// PIN fields of the dialogs. A QLineEdit's text() shares the field's own buffer, so a PIN is
// handed out as a deep copy, and the field is wiped in place before the dialog goes away.

// A copy of the field's text that shares no buffer with the field.
QString detachedText(const QLineEdit* edit);

// Overwrites the field's text buffer in place and empties the field (which also drops its
// undo history).
void wipeLineEdit(QLineEdit* edit);
