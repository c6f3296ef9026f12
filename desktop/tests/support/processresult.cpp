#include "support/processresult.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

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

RunResult runServing(const QString& program, const QStringList& arguments, const QByteArray& input,
                     const QProcessEnvironment& environment, int timeoutMs) {
    QProcess process;
    if (!environment.isEmpty()) {
        process.setProcessEnvironment(environment);
    }
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    if (!input.isEmpty()) {
        process.write(input);
    }
    process.closeWriteChannel();
    if (process.state() != QProcess::NotRunning) {
        loop.exec();
    }
    RunResult result;
    if (process.state() != QProcess::NotRunning) {
        ADD_FAILURE() << program.toStdString() << " did not end";
        process.kill();
        process.waitForFinished(10000);
        return result;
    }
    // A program that never started reports a normal exit with code 0.
    const bool started = process.error() != QProcess::FailedToStart;
    result.exitCode = started && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace testenv
