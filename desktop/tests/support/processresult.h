#pragma once
// The outcome of a helper program that a test runs (openssl, python, the card scripts): a test
// that only looked at exitCode() would take a program that never started (exit code 0) or that
// crashed or hung for a success.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testenv {

// Waits up to timeoutMs for a started process to end. Empty when it ended normally with exit
// code 0; otherwise what went wrong (did not start, did not end in time and was killed, crashed,
// exit code N) with its error output. Use it as EXPECT_EQ(testenv::processFailure(p), "").
QString processFailure(QProcess& process, int timeoutMs = 60000);

struct RunResult {
    int exitCode = -1; // -1 when it did not start, crashed or was killed
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end while this thread's event loop keeps running (the test's own servers
// and dialogs live on it), with input on its standard input and the test's own environment when
// the one given is empty. A program still running after timeoutMs fails the test and is killed.
RunResult runServing(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                     const QProcessEnvironment& environment = {}, int timeoutMs = 60000);

// Runs a program to its end with posix_spawn, for tests whose process has threads of its own
// while it starts a helper (the status observer's worker, Qt's HTTP threads of the virtual-card
// mode). QProcess starts programs with a vfork-like clone, which ThreadSanitizer takes for a fork
// in the parent's own memory: with a second thread alive, the test process then counts as a
// child of a multi-threaded fork, its thread stops being checked and its next thread ends it.
// A program still running after timeoutMs is killed; `failure` says what went wrong, if anything.
struct ProgramResult {
    QString failure; // empty when the program ended normally with exit code 0
    QByteArray out;
};
ProgramResult runProgram(const QString& program, const QStringList& arguments, int timeoutMs = 60000);

} // namespace testenv
