#pragma once
// What the tray tests share: programs started and stopped by the test, a virtual X server with a
// tray host, and the installation the program needs for its servers (the command server's TLS
// bundle, the SCS bundle passphrase and local CA) in the test's private folders.

#include "support/processresult.h"
#include "support/settingsfixture.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

namespace traytest {

// A program of the test; terminated (then killed) when the object goes.
class Program {
public:
    Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);
    ~Program();
    void stop();
    bool running() const { return process_.state() == QProcess::Running; }
    // True once the program has ended (checked without an event loop).
    bool ended() { return process_.state() == QProcess::NotRunning || process_.waitForFinished(0); }
    // SIGTERM; true when the program ended by itself with exit code 0.
    bool terminateCleanly();
    qint64 pid() const { return process_.processId(); }
    QString output() { return QString::fromUtf8(process_.readAll()); }

private:
    QProcess process_;
};

using Result = testenv::RunResult;
// Runs a program to its end (or the time-out) and returns its outputs; the environment is the
// test's own when empty.
inline Result run(const QString& program, const QStringList& arguments,
                  const QProcessEnvironment& environment = {}, int timeoutMs = 60000) {
    return testenv::runServing(program, arguments, {}, environment, timeoutMs);
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000);

// Xvfb on a free display number with trayer docked at the bottom right.
class TrayDisplay {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    static constexpr int kTrayWidth = 120;
    static constexpr int kTrayHeight = 32;

    TrayDisplay();
    ~TrayDisplay();
    bool ready() const { return ready_; }
    // The test's environment with DISPLAY, the xcb platform and a private runtime folder.
    const QProcessEnvironment& environment() const { return environment_; }
    QString screenshot(const QString& file) const;

private:
    int display_ = 0;
    bool ready_ = false;
    QProcessEnvironment environment_;
    std::unique_ptr<Program> server_;
    std::unique_ptr<Program> tray_;
    void startTray();
};

// The installation in the test's private root: a test CA and a command-server bundle signed by
// it (localhost and 127.0.0.1), the provisioning file with the bundle's and the SCS bundle's
// passphrases, and the local SCS CA. Made once per test program.
struct Installation {
    QString commandCaPem; // the CA of the command server's certificate
    QString scsCaPem;     // the local SCS CA
    QString serverPem;    // the command server's certificate (localhost, 127.0.0.1) and its key
    QString serverKey;
};
const Installation& installation();

using testenv::setUserSettings;

// Waits until nobody listens on these loopback ports; false after about two minutes.
bool waitForFreePorts(const QList<std::uint16_t>& ports);
std::uint16_t freePort();

// The listening TCP sockets ("127.0.0.1:53952", ...) as `ss -ltn` shows them.
QStringList listeningSockets();

} // namespace traytest
