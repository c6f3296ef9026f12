#pragma once
// Stand-ins for the Windows command-line tools that the diagnostics run: "nslookup" and
// "tracert". On Linux the same questions are answered by getent(1) (the system resolver, as
// applications see it), host(1) (a query sent to one given DNS server) and tracepath(8) (the
// route). The tools are started with an argument list from an absolute path, never through a
// shell, and only with a host name that passed isHostName.

#include <QString>
#include <QStringList>

#include <stdexcept>

class QProcess;

namespace nettools {

// A tool that cannot be run: a missing program or an argument that is not a host name.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// A host name or an address literal that may be given to a tool: 1 to 253 characters, no
// leading "-", no blanks or control characters, and only letters, digits, ".", "-", "_" and
// ":" (IPv6 literals).
bool isHostName(const QString& text);

// The first of the candidates that exists and is executable; empty when none is.
QString findProgram(const QStringList& candidates);

struct ToolCommand {
    QString program; // absolute path
    QStringList arguments;
};

// "nslookup host": the system resolver's answer. Throws ToolError.
ToolCommand nameLookup(const QString& host);
// "nslookup host server": a DNS query to one server. Throws ToolError.
ToolCommand nameLookupAt(const QString& host, const QString& server);
// "tracert host". Throws ToolError.
ToolCommand routeTrace(const QString& host);

// Runs the command on the given process object, waits up to timeoutMs for its end and returns
// its standard output so far, read as UTF-8. A command still running after the wait is killed
// (and reaped), so no tool outlives the report. Throws ToolError when it cannot be started.
QString runTool(QProcess& process, const ToolCommand& command, int timeoutMs);

} // namespace nettools
