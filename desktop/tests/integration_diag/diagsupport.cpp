/*
 * Lets the diagnostics tests run without a real tray, card driver or outside server. makePki has
 * openssl write a CA and a server certificate into a folder, trustCa adds that CA to the
 * process-wide default TLS configuration, and TlsListener serves with the certificate and key from
 * the same folder, so makePki must come first. The fakes record or answer calls from settable
 * fields, and waitFor keeps the event loop turning while a test waits for something to happen.
 */
#include "diagsupport.h"

#include "server/certificatemanager.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

// The dialogs show widgets: the application object is a QApplication.
[[maybe_unused]] const bool g_widgets = testenv::requireWidgets();

namespace diag {

QString FakeTray::replacePortPlaceholder(const QString& text) {
    // Without a port the whole text is given up for an empty one, so no caller gets an address
    // that still holds the placeholder.
    if (ports.isEmpty()) {
        return {};
    }
    QString result = text;
    // The placeholder may come plain or percent-encoded, as in a URL. With ports 5000 and 5001
    // both forms become 5000, as the first port alone counts.
    result.replace(QStringLiteral("{PORT}"), QString::number(ports.first()));
    result.replace(QStringLiteral("%7BPORT%7D"), QString::number(ports.first()));
    return result;
}

DriverMessage* FakeTests::signForLoginTest(const QString& registerNumber, const QString& text,
                                           int hashAlgorithm) {
    calls.append(QStringLiteral("login %1 '%2' %3").arg(registerNumber, text).arg(hashAlgorithm));
    // The hook runs after the call is recorded and before errorCode is read, so a hook that
    // changes errorCode changes the answer to this very call.
    if (during) {
        during();
    }
    auto* message = new DriverMessage;
    message->ErrorCode = errorCode;
    return message;
}

DriverMessage* FakeTests::signForSignatureTest(const QString& registerNumber, const QString& text,
                                               int hashAlgorithm) {
    calls.append(QStringLiteral("sign %1 '%2' %3").arg(registerNumber, text).arg(hashAlgorithm));
    if (during) {
        during();
    }
    auto* message = new DriverMessage;
    message->ErrorCode = errorCode;
    return message;
}

namespace {

// Returns nothing because the fatal assertions leave the function with a plain return, which
// compiles in void functions only.
void openssl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/openssl"), arguments);
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

} // namespace

Pki makePki(const QString& name, const QString& hostName) {
    Pki pki{testenv::freshFolder(name)};
    const QString f = pki.folder;
    // The -nodes option leaves the key unencrypted, so that it can be loaded later without a
    // passphrase.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "30",
             "-subj", "/CN=Diagnostics Test CA", "-keyout", f + "/ca.key", "-out", f + "/ca.pem"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
             "/CN=" + hostName, "-keyout", f + "/server.key", "-out", f + "/server.csr"});
    // The names go in when the CA signs, through this extension file: the request made above
    // carries just the subject.
    testenv::writeFile(f + "/ext.cnf", ("subjectAltName=DNS:" + hostName + ",IP:127.0.0.1\n").toUtf8());
    openssl({"x509", "-req", "-in", f + "/server.csr", "-CA", f + "/ca.pem", "-CAkey", f + "/ca.key",
             "-CAcreateserial", "-days", "30", "-extfile", f + "/ext.cnf", "-out", f + "/server.pem"});
    return pki;
}

void trustCa(const Pki& pki) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(pki.ca()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

TlsListener::TlsListener(const Pki& pki) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate::fromPath(pki.certificate()).value(0));
    QFile keyFile(pki.key());
    keyFile.open(QIODevice::ReadOnly);
    // The algorithm must match the key that makePki generates, an elliptic curve key; QSslKey does
    // not detect it from the data.
    configuration.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    setSslConfiguration(configuration);
    connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                const QByteArray request = socket->readAll();
                if (!request.contains("\r\n\r\n")) {
                    return;
                }
                ++requests;
                const QByteArray body = "{\"DriverVersion\": \"4.1.1.0\"}\n";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    });
    // Port 0 lets the system pick a free port, which port() reports afterwards.
    if (!listen(QHostAddress::LocalHost, 0)) {
        ADD_FAILURE() << "cannot listen: " << errorString().toStdString();
    }
}

QSslCertificate makeBundle(const QString& bundle, int fromDays, int untilDays) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {qEnvironmentVariable("VELMORA_TEST_DATA") + "/makebundle.py", bundle,
                   QString::number(fromDays), QString::number(untilDays)});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The script's certificate is read from a PEM file beside the bundle; value(0) gives a null
    // certificate when that file holds none.
    return QSslCertificate::fromPath(bundle + ".pem").value(0);
}

std::unique_ptr<CertificateManager> builtInBundleManager(const QString& bundle) {
    CertificateManager::Config config;
    config.useInClosedSystem = true;
    config.provisioning.builtInBundlePath = bundle;
    return std::make_unique<CertificateManager>(std::move(config));
}

std::uint16_t closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Read before close, since serverPort returns 0 for a server that no longer listens.
    const std::uint16_t port = server.serverPort();
    server.close();
    return port;
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with a wait of 0 ms.
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

} // namespace diag
