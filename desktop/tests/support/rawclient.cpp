/*
 * Starts a Python script as a child process and later parses the JSON it prints. The constructor
 * only launches it, so the caller's event loop can go on serving; result() runs a nested loop
 * until the child ends or the time limit passes.
 */
#include "support/rawclient.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

namespace testenv {

namespace {

// Beside this file: every test folder's data folder (VELMORA_TEST_DATA) is tests/<folder>/data.
QString script() {
    return QDir::cleanPath(qEnvironmentVariable("VELMORA_TEST_DATA") +
                           QStringLiteral("/../../support/rawclient.py"));
}

QString python() {
    // The fixed path wins over another python3 that stands earlier in PATH; the bare name is the
    // fallback.
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

} // namespace

RawClient::RawClient(const QStringList& arguments, const QString& runAsUser) {
    const QStringList command = QStringList{python(), script()} + arguments;
    if (runAsUser.isEmpty()) {
        process_.start(command.first(), command.mid(1));
    } else {
        // The "--" ends runuser's own options, so those of the script reach it untouched.
        process_.start(QStringLiteral("runuser"),
                       QStringList{QStringLiteral("-u"), runAsUser, QStringLiteral("--")} + command);
    }
    process_.closeWriteChannel();
}

RawClient::~RawClient() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QJsonObject RawClient::result(int timeoutMs) {
    // A client that has already ended sends no further signal, and the loop would run until the
    // timer.
    if (process_.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process_, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // The late client is left running here; the destructor kills it.
    if (process_.state() != QProcess::NotRunning) {
        ADD_FAILURE() << "rawclient.py did not end within " << timeoutMs << " ms";
        return {};
    }
    const QByteArray out = process_.readAllStandardOutput();
    if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) {
        ADD_FAILURE() << "rawclient.py failed: " << process_.readAllStandardError().toStdString();
    }
    // Output that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(out).object();
}

QJsonObject runRawClient(const QStringList& arguments, int timeoutMs, const QString& runAsUser) {
    RawClient client(arguments, runAsUser);
    return client.result(timeoutMs);
}

} // namespace testenv
