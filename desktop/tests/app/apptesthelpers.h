#pragma once
// Helpers of the tray application's tests: a private runtime folder for the single-instance
// socket, a recording launch program, and a running instance played by a thread.

#include "support/settingsfixture.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QThread;

namespace apptest {

// Points XDG_RUNTIME_DIR at a fresh private folder (mode 0700) and returns it.
QString privateRuntimeFolder();

// Waits until nobody listens on these loopback ports (other programs on the machine may be
// testing servers on them); false when they stay taken for about two minutes.
bool waitForFreePorts(const QList<std::uint16_t>& ports);
// A loopback port that was free a moment ago.
std::uint16_t freePort();
using testenv::setUserSettings;

// A shell script that writes the number of its arguments and then each argument on a line of
// its own to the record file.
struct Recorder {
    QString program;
    QString recordFile;
};
Recorder makeRecorder();
// Waits until the recorder has written its file (or about 20 s have passed) and returns its
// lines; empty when it never ran.
QStringList waitForRecord(const Recorder& recorder);

// Plays a running instance on another thread: listens under localServerName() and serves
// `connections` single-instance connections, answering with the given port.
class InstanceStub {
public:
    InstanceStub(std::uint16_t port, int connections = 1);
    ~InstanceStub();
    bool listening() const { return listening_; }

private:
    std::atomic<bool> listening_{false};
    std::atomic<bool> ready_{false};
    QThread* thread_ = nullptr;
};

// Records the URLs handed to QDesktopServices for one scheme (instead of opening them).
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit UrlRecorder(const QString& scheme);
    ~UrlRecorder() override;
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }

private:
    QString scheme_;
};

// A loopback HTTP server for post addresses: answers the n-th request with the n-th status line
// of the list (the last one once the list runs out) and keeps the bodies of the requests.
class PostServer {
public:
    explicit PostServer(const QList<QByteArray>& statuses);
    ~PostServer();
    // A post address that sends the port as JSON.
    QString address() const;
    // The "port" of each request's JSON body, in the order they came.
    QStringList ports() const;
    QList<QByteArray> bodies;

private:
    void read(QTcpSocket* socket);

    QList<QByteArray> statuses_;
    std::unique_ptr<QTcpServer> server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

} // namespace apptest
