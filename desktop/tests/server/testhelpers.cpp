/*
 * Backs the server tests with scratch sockets, log excerpts, data files, Python helpers and a
 * throwaway PKI. Failures are mostly reported through gtest's ADD_FAILURE and then answered with
 * an empty or negative value, so a test goes on after a broken helper unless it checks the result.
 * Waiting is done by polling with the Qt event loop running, because the objects under test live
 * in the test's own thread. The PKI folder is worked out once per process and shared by everything
 * that asks for it.
 */
#include "testhelpers.h"

#include "core/messagelogger.h"
#include "core/settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

#include "support/processresult.h"
#include "support/testenvironment.h"

#include <sys/socket.h>
#include <unistd.h>

namespace servertest {

SocketPair::SocketPair() {
    int fds[2] = {-1, -1};
    // SOCK_CLOEXEC keeps both ends out of programs started meanwhile; an inherited copy of the
    // peer end would stop the reader from seeing the end of the stream after closeWriter().
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ADD_FAILURE() << "socketpair failed";
        return;
    }
    // The QLocalSocket takes over its end, while the peer end stays a plain descriptor that
    // closeWriter() has to close.
    reader_.setSocketDescriptor(fds[0]);
    peer_ = fds[1];
}

SocketPair::~SocketPair() {
    closeWriter();
}

void SocketPair::write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A stream socket may take only part of the bytes, so the loop goes on from where the last
        // write stopped.
        const ssize_t written = ::write(peer_, data, size_t(left));
        if (written <= 0) {
            ADD_FAILURE() << "write to the socket pair failed";
            return;
        }
        data += written;
        left -= written;
    }
}

void SocketPair::closeWriter() {
    if (peer_ >= 0) {
        ::close(peer_);
        // The -1 makes a second call harmless: the destructor calls this again after a test has
        // closed the writer itself, and by then the number could belong to another descriptor.
        peer_ = -1;
    }
}

LogTail::LogTail() {
    Settings::instance()->setAllowLogging(true);
    Settings::instance()->setDebugLog(true);
    file_ = MessageLogger::instance()->fileName();
    // The size is 0 when the log does not exist yet, so text() then returns the whole file.
    start_ = QFileInfo(file_).size();
}

QString LogTail::text() const {
    QFile file(file_);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    file.seek(start_);
    return QString::fromUtf8(file.readAll());
}

QString dataPath(const QString& name) {
    return QString::fromLocal8Bit(qgetenv("VELMORA_TEST_DATA")) + QLatin1Char('/') + name;
}

QByteArray readData(const QString& name) {
    QFile file(dataPath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing test data " << name.toStdString();
        return {};
    }
    return file.readAll();
}

bool waitFor(const std::function<bool()>& condition, int deadlineMs) {
    QDeadlineTimer deadline(deadlineMs);
    // The condition is tested before the deadline, so one that already holds returns true without
    // running any events, and one met in the last round still counts.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Handles events for at most about 20 ms a round; the short sleep below keeps an idle wait
        // from using a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void settle(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

QString python() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

PythonProcess::PythonProcess(const QString& script, const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(python(), QStringList{dataPath(script)} + arguments);
    if (!process_.waitForStarted(30000)) {
        ADD_FAILURE() << "cannot start " << script.toStdString();
        return;
    }
    QDeadlineTimer deadline(60000);
    // Ends at the first full line, at the helper's exit or after 60 seconds; the one-second slices
    // let the exit and the deadline be noticed.
    while (!process_.canReadLine() && process_.state() == QProcess::Running && !deadline.hasExpired()) {
        process_.waitForReadyRead(1000);
    }
    readyLine_ = QString::fromUtf8(process_.readLine()).trimmed();
    if (readyLine_.isEmpty()) {
        ADD_FAILURE() << script.toStdString() << " did not start: " << errors().toStdString();
    }
}

PythonProcess::~PythonProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
}

QString PythonProcess::errors() {
    return QString::fromUtf8(process_.readAllStandardError());
}

int runPython(const QString& script, const QStringList& arguments, QByteArray* output) {
    QProcess process;
    process.start(python(), QStringList{dataPath(script)} + arguments);
    const QString failure = testenv::processFailure(process, 120000);
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
    }
    if (!failure.isEmpty()) {
        ADD_FAILURE() << script.toStdString() << ": " << failure.toStdString();
        // Never 0 on a failure: an exit code of 3 comes back as 3, while a crash, or a failure
        // despite exit code 0, gives -1.
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() != 0 ? process.exitCode()
                                                                                       : -1;
    }
    return 0;
}

QString testPki() {
    // The initializer of a static local runs once, so later calls return the same folder without
    // running makepki.py again.
    static const QString folder = [] {
        // Made once per test run by the ctest fixture; a program started by hand makes its own.
        const QString shared = qEnvironmentVariable("VELMORA_TEST_PKI");
        if (!shared.isEmpty() && QFileInfo::exists(shared + QStringLiteral("/ca.pem"))) {
            return shared;
        }
        const QString path = testenv::freshFolder(QStringLiteral("pki"));
        runPython(QStringLiteral("makepki.py"), {path});
        return path;
    }();
    return folder;
}

void trustTestCa() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(testPki() + QStringLiteral("/ca.pem"));
    // Leaves only this function when it fails; the calling test carries on without the CA.
    ASSERT_EQ(ca.size(), 1);
    // Fixtures call this for each test, and the check keeps the CA from being added again every
    // time.
    if (!configuration.caCertificates().contains(ca.front())) {
        configuration.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
}

QList<QJsonObject> jsonLines(const QString& file) {
    QList<QJsonObject> lines;
    QFile in(file);
    // A file that is not there yet reads as no lines, so a count of requests starts at zero.
    if (!in.open(QIODevice::ReadOnly)) {
        return lines;
    }
    for (const QByteArray& line : in.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
            // A line that is not a JSON object is still added, as an empty object, so the count
            // matches the non-blank lines.
            lines.append(QJsonDocument::fromJson(line).object());
        }
    }
    return lines;
}

} // namespace servertest
