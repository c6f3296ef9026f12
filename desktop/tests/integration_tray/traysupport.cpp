/*
 * Gives the tray tests their surroundings: child processes, a virtual display with a tray, TLS
 * material and port checks. TrayDisplay builds one environment, then starts the X server and
 * trayer as Program objects, polling with waitFor until each one answers. The certificates are
 * made with the openssl tool on the first call of installation() and shared from then on. Waiting
 * blocks the calling thread without running a Qt event loop.
 */
#include "traysupport.h"

#include "SCSInterface/localca.h"
#include "SCSInterface/scsserveridentity.h"
#include "core/settings.h"
#include "server/certificateprovisioning.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTcpServer>
#include <QThread>

#include <sys/stat.h>

#include <iostream>

namespace traytest {

Program::Program(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(program, arguments);
    // A failed start isn't reported here; it shows later through running() or ended(), which is
    // how the TrayDisplay constructor notices a lost trayer.
    process_.waitForStarted(10000);
}

Program::~Program() {
    stop();
}

// May block for up to 15 seconds: ten for a voluntary exit after SIGTERM, five more after the
// kill.
void Program::stop() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
}

// Doesn't kill: after a time-out it returns false with the program still running, and the
// destructor's stop() deals with it.
bool Program::terminateCleanly() {
    process_.terminate();
    return process_.waitForFinished(20000) && process_.exitStatus() == QProcess::NormalExit &&
           process_.exitCode() == 0;
}

// With 200 ms between tries, the default 30 seconds allow about 150 at most. Conditions that
// depend on Qt events delivered to this thread make no progress here.
bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(200);
    }
    return true;
}

TrayDisplay::TrayDisplay() {
    // A display number nobody uses.
    for (int attempt = 0; attempt < 50; ++attempt) {
        display_ = 50 + int(QRandomGenerator::global()->bounded(400));
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display_)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display_))) {
            break;
        }
    }
    // The environment has to be complete before the first Program starts, because a running
    // process doesn't see later changes.
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("DISPLAY", QStringLiteral(":%1").arg(display_));
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    const QString runtime = testenv::freshFolder("run");
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    environment_.insert("XDG_RUNTIME_DIR", runtime);
    server_ = std::make_unique<Program>("Xvfb",
                                        QStringList{QStringLiteral(":%1").arg(display_), "-screen", "0",
                                                    QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                                                    "-nolisten", "tcp"},
                                        environment_);
    // The server is up once it answers a client; trayer started before that gives up.
    if (!waitFor([&] { return run("xdotool", {"getdisplaygeometry"}, environment_).exitCode == 0; })) {
        std::cerr << "Xvfb :" << display_ << " did not come up: " << server_->output().toStdString() << "\n";
        // A constructor can't use gtest's fatal assertions, so failure is reported through ready_,
        // which stays false here with tray_ still null.
        return;
    }
    startTray();
    QString trayLog;
    ready_ = waitFor([&] {
        if (tray_->ended()) { // it gave up all the same (a busy machine): once more
            // The output must be saved first, since startTray replaces the Program that holds it.
            trayLog += tray_->output();
            startTray();
        }
        return !run("xdotool", {"search", "--classname", "panel"}, environment_).out.trimmed().isEmpty();
    });
    if (!ready_) {
        std::cerr << "no tray panel on :" << display_
                  << "; trayer: " << (trayLog + tray_->output()).toStdString() << "\n";
    }
}

void TrayDisplay::startTray() {
    // The new Program is built before the old one is destroyed. On a restart the old trayer has
    // already ended, so two don't compete for the tray.
    tray_ = std::make_unique<Program>(
        "trayer",
        QStringList{"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                    QString::number(kTrayWidth), "--heighttype", "pixel", "--height",
                    QString::number(kTrayHeight), "--transparent", "false", "--SetDockType", "true"},
        environment_);
}

TrayDisplay::~TrayDisplay() {
    // trayer is a client of the X server, so it is stopped while the server still runs.
    tray_.reset();
    server_.reset();
}

QString TrayDisplay::screenshot(const QString& file) const {
    // The result of import is not passed on: the path comes back either way, and a caller learns
    // of a failure by loading the file.
    run("import", {"-window", "root", file}, environment_);
    return file;
}

namespace {

void openssl(const QStringList& arguments) {
    const Result result = run("openssl", arguments);
    // ASSERT_EQ needs a void function. It marks the test as failed and leaves only this helper, so
    // makeInstallation goes on to its next step.
    ASSERT_EQ(result.exitCode, 0) << arguments.join(' ').toStdString() << ": " << result.err.toStdString();
}

// The steps build on each other: the CA signs the server's request, the signed certificate goes
// into the bundle, and the provisioning file names that bundle with its passphrase.
Installation makeInstallation() {
    Installation made;
    const QString pki = testenv::freshFolder("command-pki");
    const QString ca = pki + "/ca";
    // "-nodes" leaves the key unencrypted, so the signing step below doesn't stop to ask for a
    // passphrase.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             ca + ".key", "-out", ca + ".pem", "-days", "400", "-subj", "/CN=Tray test command CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    const QString server = pki + "/server";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             server + ".key", "-out", server + ".csr", "-subj", "/CN=localhost"});
    // The extensions are given at signing, because openssl x509 doesn't copy them from the request
    // by default. Both names are listed because TLS clients match a host name against DNS entries
    // and an address against IP entries.
    testenv::writeFile(pki + "/server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                            "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    openssl({"x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
             "-CAcreateserial", "-days", "400", "-extfile", pki + "/server.ext", "-out", server + ".pem"});
    // Base 36 uses only digits and lower-case letters, so the value needs no escaping on the
    // command line or in the provisioning file. Each 64-bit number gives up to 13 characters, 26
    // together.
    const QByteArray passphrase = QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
                                  QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    // The CA certificate is packed too, so the bundle holds the whole chain beside the key.
    openssl({"pkcs12", "-export", "-inkey", server + ".key", "-in", server + ".pem", "-certfile", ca + ".pem",
             "-out", pki + "/bundle.pfx", "-passout", "pass:" + QString::fromLatin1(passphrase)});
    made.commandCaPem = ca + ".pem";
    made.serverPem = server + ".pem";
    made.serverKey = server + ".key";

    // The installation's provisioning file, owner-only.
    const QString provisioning = CertificateProvisioning::defaultPath();
    QDir().mkpath(QFileInfo(provisioning).path());
    const QByteArray scsPassphrase = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    // The first passphrase must be the one that the bundle was just exported with; the SCS one is
    // drawn separately.
    testenv::writeFile(provisioning, "BuiltInBundle=" + QFile::encodeName(pki) + "/bundle.pfx\n" +
                                         "BuiltInBundlePassphrase=" + passphrase + "\n" +
                                         "SCSBundlePassphrase=" + scsPassphrase + "\n");
    QFile::setPermissions(provisioning, QFile::ReadOwner | QFile::WriteOwner);

    // The local SCS CA, as "-installSCSCA" makes it.
    SCSServerIdentity identity;
    generateLocalCa(identity);
    const QString scsCa = pki + "/scsca.pem";
    const QByteArray caFile = testenv::readFile(localca::caCertificatePath());
    QSslCertificate certificate(caFile, QSsl::Pem);
    // Parsing in the wrong format gives a null certificate, so DER is tried second. toPem() below
    // then writes PEM whichever format was read.
    if (certificate.isNull()) {
        certificate = QSslCertificate(caFile, QSsl::Der);
    }
    // EXPECT instead of ASSERT, because this function returns a value.
    EXPECT_FALSE(certificate.isNull());
    testenv::writeFile(scsCa, certificate.toPem());
    made.scsCaPem = scsCa;
    return made;
}

} // namespace

const Installation& installation() {
    // A function-local static is initialised once, on the first call, even with several threads,
    // and the reference stays valid until the program exits.
    static const Installation made = makeInstallation();
    return made;
}

bool waitForFreePorts(const QList<std::uint16_t>& ports) {
    return waitFor(
        [&] {
            bool free = true;
            for (const std::uint16_t port : ports) {
                QTcpServer probe;
                // Listening succeeds only on a port that nobody holds. After the first busy port,
                // "free &&" skips the remaining probes of this round. Each probe closes at the end
                // of its iteration, so nothing stays reserved when this returns.
                free = free && probe.listen(QHostAddress::LocalHost, port);
            }
            return free;
        },
        120000);
}

std::uint16_t freePort() {
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, so the number was free a moment
    // ago but isn't held for the caller; 0 means that listening failed.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

QStringList listeningSockets() {
    QStringList sockets;
    // "-H" drops the header line, which would otherwise be split like a socket.
    const QString text = QString::fromUtf8(run("ss", {"-ltnH"}).out);
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() >= 4) {
            sockets.append(fields.at(3));
        }
    }
    return sockets;
}

} // namespace traytest
