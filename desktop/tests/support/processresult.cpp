#include "support/processresult.h"

namespace testenv {

QString processFailure(QProcess& process, int timeoutMs) {
    const QString name = process.program();
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart) {
        return QStringLiteral("%1 did not start: %2").arg(name, process.errorString());
    }
    if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
        return QStringLiteral("%1 did not end within %2 ms and was killed").arg(name).arg(timeoutMs);
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (process.error() == QProcess::FailedToStart) {
        return QStringLiteral("%1 did not start: %2").arg(name, process.errorString());
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        return QStringLiteral("%1 crashed (%2): %3").arg(name, process.errorString(), errors);
    }
    if (process.exitCode() != 0) {
        return QStringLiteral("%1 exited with %2: %3").arg(name).arg(process.exitCode()).arg(errors);
    }
    return {};
}

} // namespace testenv
