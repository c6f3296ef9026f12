/*
 * Supplies replacements for what the program meets outside itself: a runtime folder, loopback
 * ports, a program to launch, a running instance, a URL opener and an HTTP server. The runtime
 * folder has to be set before an InstanceStub is made or a program is started, because the
 * socket's place follows from the environment. InstanceStub answers from its own thread, even
 * while the test blocks; PostServer works through signals and needs a running event loop.
 * makeRecorder and waitForRecord share one file, whose appearance tells that the launch took
 * place.
 */
#include "app/apptesthelpers.h"

#include "core/localserver.h"
#include "core/settings.h"
#include "support/testenvironment.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

namespace apptest {

QString privateRuntimeFolder() {
    const QString folder = testenv::freshFolder(QStringLiteral("run"));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Changes this process's environment, so programs started afterwards with the system
    // environment look for the socket in the same folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    return folder;
}

bool waitForFreePorts(const QList<std::uint16_t>& ports) {
    QDeadlineTimer deadline(120000);
    for (;;) {
        bool free = true;
        for (const std::uint16_t port : ports) {
            QTcpServer probe;
            // A port counts as free when it can be bound. The probe closes at the end of its turn,
            // so no port is still held on return.
            free = free && probe.listen(QHostAddress::LocalHost, port);
        }
        if (free) {
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(500);
    }
}

std::uint16_t freePort() {
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, so the number is not reserved; 0
    // means that listening failed.
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

Recorder makeRecorder() {
    const QString folder = testenv::freshFolder(QStringLiteral("recorder"));
    Recorder recorder{folder + QStringLiteral("/record.sh"), folder + QStringLiteral("/record.txt")};
    // The script writes a .tmp file and renames it, so the record file does not appear half
    // written; waitForRecord reads it as soon as it exists.
    testenv::writeFile(
        recorder.program,
        QByteArrayLiteral("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > "
                          "\"$0.tmp\" && mv \"$0.tmp\" \"") +
            QFile::encodeName(recorder.recordFile) + "\"\n");
    QFile::setPermissions(recorder.program,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return recorder;
}

QStringList waitForRecord(const Recorder& recorder) {
    QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(recorder.recordFile) && !deadline.hasExpired()) {
        QThread::msleep(50);
    }
    const QString text = QString::fromUtf8(testenv::readFile(recorder.recordFile));
    // The closing newline leaves an empty last part: a record of "1" and "a" splits into "1", "a"
    // and "", and the last is dropped. Empty text becomes an empty list the same way.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

InstanceStub::InstanceStub(std::uint16_t port, int connections) {
    thread_ = QThread::create([this, port, connections] {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(localServerName());
        // Set before ready_, which the constructor waits for, so listening() is settled once the
        // object exists.
        listening_ = server.listen(localServerName());
        ready_ = true;
        for (int i = 0; listening_ && i < connections; ++i) {
            if (!server.waitForNewConnection(20000)) {
                break;
            }
            QLocalSocket* socket = serveSingleInstanceConnection(&server, [port] { return port; });
            if (socket != nullptr) {
                // The connection is served from the event loop: run one until it has closed.
                QEventLoop served;
                QObject::connect(socket, &QObject::destroyed, &served, &QEventLoop::quit);
                QTimer::singleShot(20000, &served, &QEventLoop::quit);
                served.exec();
            }
        }
    });
    thread_->start();
    while (!ready_) {
        QThread::msleep(5);
    }
}

InstanceStub::~InstanceStub() {
    // The thread uses this object's members and must end before they go. If fewer clients come
    // than announced, this blocks until the 20 s wait for a connection runs out.
    thread_->wait();
    delete thread_;
}

UrlRecorder::UrlRecorder(const QString& scheme) : scheme_(scheme) {
    QDesktopServices::setUrlHandler(scheme, this, "open");
}

UrlRecorder::~UrlRecorder() {
    QDesktopServices::unsetUrlHandler(scheme_);
}

PostServer::PostServer(const QList<QByteArray>& statuses)
    : statuses_(statuses), server_(std::make_unique<QTcpServer>()) {
    server_->listen(QHostAddress::LocalHost, 0);
    QObject::connect(server_.get(), &QTcpServer::newConnection, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

PostServer::~PostServer() = default;

QString PostServer::address() const {
    return QStringLiteral("http://127.0.0.1:%1/port?port={PORT}&type=json").arg(server_->serverPort());
}

QStringList PostServer::ports() const {
    QStringList ports;
    for (const QByteArray& body : bodies) {
        ports << QJsonDocument::fromJson(body).object().value(QStringLiteral("port")).toString();
    }
    return ports;
}

void PostServer::read(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // A request may arrive in pieces: the buffer grows over several calls until the blank line and
    // then the announced body length are there.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    qsizetype length = 0;
    for (const QByteArray& line : buffer.left(end).split('\n')) {
        if (line.toLower().startsWith("content-length:")) {
            length = line.mid(15).trimmed().toLongLong();
        }
    }
    if (buffer.size() < end + 4 + length) {
        return;
    }
    bodies.append(buffer.mid(end + 4, length));
    buffer.clear();
    // The body was just appended, so size - 1 is this request's index. With two statuses the third
    // request has index 2 and gets the last one; the list must not be empty.
    const QByteArray status = statuses_.value(bodies.size() - 1, statuses_.last());
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

} // namespace apptest
