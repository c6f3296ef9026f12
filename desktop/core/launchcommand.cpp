/*
 * Flattens launch commands into one text and rebuilds them from it. The text carries no field
 * names, so encodeList and decodeList must agree on the separators and the field order.
 */
#include "core/launchcommand.h"

#include "core/messagelogger.h"

#include <QStringList>

namespace {

const QChar kEntrySeparator = u'|';
const QChar kFieldSeparator = u'*';

} // namespace

QChar LaunchCommand::storedSeparator() const {
    // Each field is searched for both separators before the next field: id "a*b" with title "c|d"
    // gives "*".
    for (const QString* field : {&id, &title, &command, &url}) {
        for (const QChar separator : {kEntrySeparator, kFieldSeparator}) {
            if (field->contains(separator)) {
                return separator;
            }
        }
    }
    return {};
}

QString LaunchCommand::encodeList(const QList<LaunchCommand>& commands) {
    if (commands.isEmpty()) {
        return {};
    }
    QStringList entries;
    for (const LaunchCommand& c : commands) {
        // The title comes before the command here, unlike in the struct; decodeList reads the
        // fields by these positions.
        entries.append(c.id + kFieldSeparator + c.title + kFieldSeparator + c.command + kFieldSeparator +
                       c.url);
    }
    return QString::fromLatin1(entries.join(kEntrySeparator).toUtf8().toBase64());
}

QList<LaunchCommand> LaunchCommand::decodeList(const QString& stored) {
    QList<LaunchCommand> commands;
    const QString text = QString::fromUtf8(QByteArray::fromBase64(stored.toUtf8()));
    // An empty text yields no entries, and so no error line.
    const QStringList entries = text.split(kEntrySeparator, Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        // Empty fields must count: "a*b**c" is a complete entry with an empty command.
        const QStringList fields = entry.split(kFieldSeparator, Qt::KeepEmptyParts);
        if (fields.size() != 4) {
            MessageLogger::instance()->log("invalid params in LaunchCommands: " + entry,
                                           MessageLogger::Error);
            continue;
        }
        LaunchCommand command;
        command.id = fields[0];
        command.title = fields[1];
        command.command = fields[2];
        command.url = fields[3];
        commands.append(command);
    }
    return commands;
}
