/*
 * Turns a host name into a command line for a lookup or route tool and runs it. The functions that
 * build commands check the names first, then search the candidate paths, and throw ToolError if
 * either step fails. The resulting ToolCommand goes to runTool, which uses the caller's QProcess
 * and does not check the arguments again.
 */
#include "platform/networktools.h"

#include <QFileInfo>
#include <QProcess>

namespace nettools {

namespace {

ToolCommand command(const QStringList& candidates, const QString& name, const QStringList& arguments) {
    const QString program = findProgram(candidates);
    if (program.isEmpty()) {
        throw ToolError(QStringLiteral("The tool %1 is not installed (looked for %2).")
                            .arg(name, candidates.join(QStringLiteral(", "))));
    }
    return {program, arguments};
}

void requireHostName(const QString& host) {
    if (!isHostName(host)) {
        throw ToolError(QStringLiteral("Not a host name: refused to pass it to a tool."));
    }
}

} // namespace

bool isHostName(const QString& text) {
    // A leading "-" would make the tool read the name as an option.
    if (text.isEmpty() || text.size() > 253 || text.startsWith(u'-')) {
        return false;
    }
    for (const QChar c : text) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_' || c == u':';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

QString findProgram(const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // A relative candidate is skipped, since its meaning would depend on the current folder.
        // The order of the list decides when several programs exist.
        if (info.isAbsolute() && info.isFile() && info.isExecutable()) {
            return info.absoluteFilePath();
        }
    }
    return {};
}

ToolCommand nameLookup(const QString& host) {
    requireHostName(host);
    return command({QStringLiteral("/usr/bin/getent"), QStringLiteral("/bin/getent")},
                   QStringLiteral("getent"), {QStringLiteral("ahosts"), host});
}

ToolCommand nameLookupAt(const QString& host, const QString& server) {
    requireHostName(host);
    // The server becomes an argument of the tool as well, so it must meet the same rule as the
    // host.
    requireHostName(server);
    // Two tries of two seconds each: a server that does not answer ends the query quickly.
    return command(
        {QStringLiteral("/usr/bin/host"), QStringLiteral("/bin/host")}, QStringLiteral("host"),
        {QStringLiteral("-W"), QStringLiteral("2"), QStringLiteral("-R"), QStringLiteral("2"), host, server});
}

ToolCommand routeTrace(const QString& host) {
    requireHostName(host);
    return command({QStringLiteral("/usr/bin/tracepath"), QStringLiteral("/bin/tracepath"),
                    QStringLiteral("/usr/sbin/tracepath"), QStringLiteral("/sbin/tracepath")},
                   QStringLiteral("tracepath"), {QStringLiteral("-n"), host});
}

QString runTool(QProcess& process, const ToolCommand& tool, int timeoutMs) {
    process.setProgram(tool.program);
    process.setArguments(tool.arguments);
    // Error output stays out of the returned text, because only standard output is read below.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs)) {
        throw ToolError(
            QStringLiteral("%1 could not be started: %2").arg(tool.program, process.errorString()));
    }
    // The result is not needed, as the state below tells whether the tool still runs. Starting and
    // finishing have separate waits: with timeoutMs 3000 they can take 6 seconds together, plus up
    // to 5 for the end after a kill.
    process.waitForFinished(timeoutMs);
    // Output is taken before the kill, so a tool that ran out of time still yields what it had
    // printed by then.
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return output;
}

} // namespace nettools
