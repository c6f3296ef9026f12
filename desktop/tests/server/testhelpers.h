#pragma once
// Helpers of the server tests: a connected socket pair, the tail of the application log, test
// data files and a Python helper process.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLocalSocket>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace servertest {

// Two connected local stream sockets: `reader` is the device under test, `write` and
// `closeWriter` act on the peer end directly.
class SocketPair {
public:
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    QLocalSocket& reader() { return reader_; }
    void write(const QByteArray& bytes);
    void closeWriter();

private:
    QLocalSocket reader_;
    int peer_ = -1;
};

// What the application log gained since construction. Turns logging on (debug lines too).
class LogTail {
public:
    LogTail();
    QString text() const;

private:
    QString file_;
    qint64 start_ = 0;
};

// A file under the test data folder (VELMORA_TEST_DATA).
QString dataPath(const QString& name);
QByteArray readData(const QString& name);

// Runs the Qt event loop until the condition holds or the generous deadline passes; false at the
// deadline, which the caller must check (a wait that only ends at its deadline proves nothing).
[[nodiscard]] bool waitFor(const std::function<bool()>& condition, int deadlineMs = 30000);
// Runs the Qt event loop for the given while, for tests that assert that nothing arrives.
void settle(int milliseconds);

// The Debian Python, which carries python3-cryptography.
QString python();

// A Python helper started with arguments; it prints one line (for example its port) when ready.
// Stopped by its own process id when destroyed.
class PythonProcess {
public:
    PythonProcess(const QString& script, const QStringList& arguments);
    ~PythonProcess();
    // The first line that the helper printed, empty when it ended without one.
    QString readyLine() const { return readyLine_; }
    QString errors();

private:
    QProcess process_;
    QString readyLine_;
};

// Runs a Python helper to its end; returns its exit code.
int runPython(const QString& script, const QStringList& arguments, QByteArray* output = nullptr);

// The test PKI (makepki.py), made once per test run (VELMORA_TEST_PKI, a ctest fixture) or, for a
// program started without it, once per program; the folder that holds it.
QString testPki();
// Makes Qt's default TLS configuration trust the test CA (and nothing else is changed).
void trustTestCa();

// The JSON lines that a Python helper appended to a file.
QList<QJsonObject> jsonLines(const QString& file);

} // namespace servertest
