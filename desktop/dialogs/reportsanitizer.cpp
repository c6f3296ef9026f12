/*
 * Cleans log text line by line so it can go into a report. A line naming a card command or answer
 * first goes to its masking helper, and the resulting line then passes through both long-run
 * patterns. Lines are only rewritten, not dropped, so the order and number of lines stay as they
 * were.
 */
#include "dialogs/reportsanitizer.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr qsizetype kLongHex = 64;
constexpr qsizetype kLongBase64 = 96;

// Characters 2 and 3 are the instruction byte: for hex "0020008008" that is "20", so everything
// after the marker becomes " [20 *******]". Other instructions, and text too short to hold a
// header start, pass unchanged.
QString maskCommand(const QString& line, qsizetype hexStart) {
    const QString hex = line.mid(hexStart).trimmed();
    if (hex.size() < 4) {
        return line;
    }
    const QString ins = hex.mid(2, 2).toLower();
    if (ins == QLatin1String("20") || ins == QLatin1String("24") || ins == QLatin1String("2c")) {
        return line.left(hexStart) + QStringLiteral(" [") + ins + QStringLiteral(" *******]");
    }
    return line;
}

// The last four digits are the status word: "6A829000" becomes " [2 bytes] 9000", while a bare
// "9000" stays whole.
QString maskAnswer(const QString& line, qsizetype hexStart) {
    const QString hex = line.mid(hexStart).trimmed();
    if (hex.size() <= 4) {
        return line;
    }
    return line.left(hexStart) + QStringLiteral(" [%1 bytes] ").arg((hex.size() - 4) / 2) + hex.right(4);
}

} // namespace

QString sanitizeLogForReport(const QString& log) {
    static const QRegularExpression command(QStringLiteral("APDU command:"));
    static const QRegularExpression answer(QStringLiteral("APDU resp:"));
    static const QRegularExpression longHex(QStringLiteral("[0-9A-Fa-f]{%1,}").arg(kLongHex));
    static const QRegularExpression longBase64(QStringLiteral("[A-Za-z0-9+/]{%1,}={0,2}").arg(kLongBase64));
    QStringList lines = log.split(u'\n');
    for (QString& line : lines) {
        if (const auto match = command.match(line); match.hasMatch()) {
            line = maskCommand(line, match.capturedEnd());
        } else if (const auto match2 = answer.match(line); match2.hasMatch()) {
            line = maskAnswer(line, match2.capturedEnd());
        }
        // Hexadecimal goes first, since Base64 needs 96 characters and would miss a hex run of 64
        // to 95.
        for (const QRegularExpression* pattern : {&longHex, &longBase64}) {
            QString out;
            qsizetype last = 0;
            auto it = pattern->globalMatch(line);
            while (it.hasNext()) {
                const auto m = it.next();
                out += line.mid(last, m.capturedStart() - last);
                out += QStringLiteral("[%1 characters removed]").arg(m.capturedLength());
                last = m.capturedEnd();
            }
            out += line.mid(last);
            line = out;
        }
    }
    return lines.join(u'\n');
}
