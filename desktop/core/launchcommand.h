#pragma once

#include <QList>
#include <QString>

// A custom launch command: what a launch request with this id opens or runs.
struct LaunchCommand {
    QString id;
    QString command;
    QString url;
    QString title;

    bool operator==(const LaunchCommand& other) const = default;

    // The separator of the stored form ("|" between entries, "*" between fields) that a field
    // holds, in the order id, title, command, url; a null character when none does. The stored
    // form escapes nothing, so such a command would not come back as it was.
    QChar storedSeparator() const;

    // The stored form of a list: "id*title*command*url" entries joined by "|", as UTF-8 in
    // padded Base64. An empty list gives an empty text.
    static QString encodeList(const QList<LaunchCommand>& commands);
    // The reverse; an entry without exactly four fields is dropped with an error line in the log.
    static QList<LaunchCommand> decodeList(const QString& stored);
};
