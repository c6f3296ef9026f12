#pragma once
// The outcome of a helper program that a test runs (openssl, python, the card scripts): a test
// that only looked at exitCode() would take a program that never started (exit code 0) or that
// crashed or hung for a success.

#include <QProcess>
#include <QString>

namespace testenv {

// Waits up to timeoutMs for a started process to end. Empty when it ended normally with exit
// code 0; otherwise what went wrong (did not start, did not end in time and was killed, crashed,
// exit code N) with its error output. Use it as EXPECT_EQ(testenv::processFailure(p), "").
QString processFailure(QProcess& process, int timeoutMs = 60000);

} // namespace testenv
