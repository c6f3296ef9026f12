/*
 * PrintTo overloads that GoogleTest finds by argument-dependent lookup, which is why they stand in
 * the global namespace beside the Qt types.
 */
#pragma once
// Readable GoogleTest output for the Qt types that the desktop tests compare.

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Hex keeps unprintable bytes visible: the bytes 1 and 255 print as QByteArray(01ff).
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << "QByteArray(" << bytes.toHex().toStdString() << ")";
}

inline void PrintTo(const QMap<QString, QString>& map, std::ostream* os) {
    *os << "{";
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        *os << "\n  " << it.key().toStdString() << " = [" << it.value().toStdString() << "]";
    }
    *os << "\n}";
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << "[" << list.join("|").toStdString() << "]";
}

inline void PrintTo(const QSet<QString>& set, std::ostream* os) {
    // A QSet has no fixed order; sorting gives equal sets the same text.
    QStringList list(set.begin(), set.end());
    list.sort();
    PrintTo(list, os);
}
