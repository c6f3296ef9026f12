#pragma once
// What the PIN dialog of an SCS signature shows of the request's content, in the translation
// context of SCSInterface.

#include <QByteArray>
#include <QString>

// A "digest" as its hash algorithm and hexadecimal value; content that is readable text as that
// text; any other bytes as their number.
QString describeScsContent(const QByteArray& content, const QString& contentType, const QString& hashName);
