#include "core/launchcommand.h"

#include "core/messagelogger.h"

#include <QStringList>

QString LaunchCommand::encodeList(const QList<LaunchCommand>& commands) {
    if (commands.isEmpty()) {
        return {};
    }
    QStringList entries;
    for (const LaunchCommand& c : commands) {
        entries.append(c.id + "*" + c.title + "*" + c.command + "*" + c.url);
    }
    return QString::fromLatin1(entries.join('|').toUtf8().toBase64());
}

QList<LaunchCommand> LaunchCommand::decodeList(const QString& stored) {
    QList<LaunchCommand> commands;
    const QString text = QString::fromUtf8(QByteArray::fromBase64(stored.toUtf8()));
    const QStringList entries = text.split('|', Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const QStringList fields = entry.split('*', Qt::KeepEmptyParts);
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
