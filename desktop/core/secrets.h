#pragma once
// Wiping of PINs and other secrets, and hexadecimal text to bytes.

#include <QByteArray>
#include <QString>

// Overwrites every character of the string's buffer with '0' in place, without detaching (so
// every QString sharing the buffer reads zeros), then makes the string null. A null string
// stays untouched; characters in static storage are not written, only released.
void wipeString(QString& text);

// The same for bytes: every byte becomes '0' (0x30) in place, then the array is cleared.
void wipeBytes(QByteArray& bytes);

// The UTF-8 form of the text decoded as hexadecimal; characters that are not hex digits are
// skipped ("3F004333" gives 3F 00 43 33).
QByteArray hexToBytes(const QString& text);
