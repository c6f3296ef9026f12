/*
 * Runs helper programs and turns the ways they can end badly into a failure text or an exit code
 * of -1. runProgram spawns the program itself, drains two pipes until both close and then reaps
 * the child. runServing and processFailure work over QProcess, the first inside an event loop that
 * goes on serving, the second by blocking. In all three a program that overruns its time limit is
 * killed and then waited for.
 */
#include "support/processresult.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testenv {

namespace {

// Owns both ends of a pipe. -1 marks an end that is closed or was never opened, so an end closed
// early is not closed again by the destructor.
class Pipe {
public:
    Pipe() {
        // Close-on-exec keeps these descriptors out of the child. The copies that dup2 puts on its
        // standard output and error do not inherit the flag and stay open.
        if (::pipe2(fds_, O_CLOEXEC) != 0) {
            fds_[0] = fds_[1] = -1;
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool valid() const { return fds_[0] >= 0; }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int end) {
        if (fds_[end] >= 0) {
            ::close(fds_[end]);
            fds_[end] = -1;
        }
    }
    int fds_[2];
};

// Pairs the init and destroy calls, so that the early returns of runProgram release the actions
// too.
class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Reads the program's output and error output until both end or the deadline passes.
bool readUntilEnd(Pipe& out, Pipe& err, QByteArray& outData, QByteArray& errData, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // poll() skips a negative descriptor, so setting fd to -1 below retires a stream that has
    // ended while the other is still read.
    pollfd fds[2] = {{out.read(), POLLIN, 0}, {err.read(), POLLIN, 0}};
    QByteArray* sinks[2] = {&outData, &errData};
    // Both streams are drained in one loop: a child that filled an unread pipe would block on it
    // and never end the other one.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int left = static_cast<int>(deadline.remainingTime());
        if (left == 0) {
            return false;
        }
        if (::poll(fds, 2, left) < 0 && errno != EINTR) {
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed writer may show up as POLLHUP without POLLIN, so any event leads to a read,
            // which then returns 0 and ends the stream.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
    }
    return true;
}

} // namespace

ProgramResult runProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    ProgramResult result;
    Pipe out;
    Pipe err;
    FileActions actions;
    if (!out.valid() || !err.valid()) {
        result.failure = QStringLiteral("%1 did not start: no pipe").arg(program);
        return result;
    }
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.write(), STDERR_FILENO);
    // These arrays own the bytes that argv points into, so the list has to be complete before argv
    // is filled and must live until the spawn call returns.
    std::vector<QByteArray> words = {program.toLocal8Bit()};
    for (const QString& argument : arguments) {
        words.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& word : words) {
        argv.push_back(word.data());
    }
    // The null pointer marks the end of the argument list for the new program.
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, which is why strerror gets this value and not
    // errno. It takes the program as a path and does not search PATH.
    const int spawned =
        ::posix_spawn(&pid, words.front().constData(), actions.get(), nullptr, argv.data(), environ);
    // The parent must give up its write ends, or the read ends would never report end of file and
    // even a quick program would run into the deadline.
    out.closeWrite();
    err.closeWrite();
    if (spawned != 0) {
        result.failure = QStringLiteral("%1 did not start: %2")
                             .arg(program, QString::fromLocal8Bit(std::strerror(spawned)));
        return result;
    }
    QByteArray errors;
    const bool ended = readUntilEnd(out, err, result.out, errors, timeoutMs);
    if (!ended) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // Reaps the child so that no zombie stays behind; a wait interrupted by a signal is started
    // again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const QString errorText = QString::fromUtf8(errors);
    // Tested before the status, because the SIGKILL sent above would otherwise be reported as a
    // crash with signal 9.
    if (!ended) {
        result.failure =
            QStringLiteral("%1 did not end within %2 ms and was killed").arg(program).arg(timeoutMs);
    } else if (!WIFEXITED(status)) {
        result.failure =
            QStringLiteral("%1 crashed (signal %2): %3").arg(program).arg(WTERMSIG(status)).arg(errorText);
    } else if (WEXITSTATUS(status) != 0) {
        result.failure =
            QStringLiteral("%1 exited with %2: %3").arg(program).arg(WEXITSTATUS(status)).arg(errorText);
    }
    return result;
}

QString processFailure(QProcess& process, int timeoutMs) {
    const QString name = process.program();
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart) {
        return QStringLiteral("%1 did not start: %2").arg(name, process.errorString());
    }
    // waitForFinished() also returns false for a process that had already ended, so the state
    // decides whether it is really late.
    if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
        return QStringLiteral("%1 did not end within %2 ms and was killed").arg(name).arg(timeoutMs);
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    // A failed start may come to light only during the wait above, so it is tested again here,
    // before the exit status is looked at.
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
    // Bytes still queued are written first; then the program sees the end of its input and does
    // not wait for more.
    process.closeWriteChannel();
    // A start that failed at once has already sent its signal, and a loop entered now would sit
    // there until the timer fires.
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
