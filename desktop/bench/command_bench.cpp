// Command server latency: POST /ping and POST /login (PIN1 from the card buffer's cache, so no
// dialog) against a simulated card, each over a fresh TLS connection as browsers make them, and
// the share of the TLS handshake in them, beside openssl s_server with the same certificate
// and key. Reports medians and ratios; not a test.
//
//   command_bench RUNS BUNDLE PASSPHRASE CERT_PEM KEY_PEM
// The card buffer sees the cards of PCSCLITE_CSOCK_NAME; PIN1 of the first card is "1234".

#include "Card/cardbuffer.h"
#include "Card/certificatequery.h"
#include "core/settings.h"
#include "server/certificatemanager.h"
#include "server/httpinterface.h"
#include "server/httpserver.h"
#include "server/smartcardobserver.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both times count from the same start, so totalMs includes handshakeMs. If ok is false the times
// are not to be used; Series::add drops them.
struct Sample {
    double handshakeMs = 0;
    double totalMs = 0;
    bool ok = false;
};

// One request over a fresh connection: the handshake's time and the whole exchange's.
Sample exchange(quint16 port, const QByteArray& request) {
    Sample sample;
    QSslSocket socket;
    // Neither server's certificate is checked, so the handshake completes whatever certificate the
    // bench was given.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    const auto start = Clock::now();
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // A failed or timed-out handshake returns the sample with ok still false, so it counts as a
    // failure and not as a time of 0 ms.
    if (!socket.waitForEncrypted(30000)) {
        return sample;
    }
    const auto encrypted = Clock::now();
    socket.write(request);
    QByteArray answer;
    // Reads until the headers and the announced body are in. With the blank line at index 80 and a
    // length of 20, that is 80 + 4 + 20 = 104 bytes. Without a Content-Length the end of the
    // headers is enough. The loop also ends when the peer closes or 60 seconds pass without data.
    while (socket.waitForReadyRead(60000)) {
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0) {
            continue;
        }
        const qsizetype at = answer.indexOf("Content-Length: ");
        // 16 is the length of "Content-Length: ". If the header starts at 17 and its line ends at
        // 35, the digits are the 35 - 17 - 16 = 2 characters from 33.
        const qsizetype length =
            at < 0 ? 0 : answer.mid(at + 16, answer.indexOf("\r\n", at) - at - 16).toLongLong();
        if (at < 0 || answer.size() >= end + 4 + length) {
            break;
        }
    }
    answer += socket.readAll();
    const auto done = Clock::now();
    sample.handshakeMs = std::chrono::duration<double, std::milli>(encrypted - start).count();
    sample.totalMs = std::chrono::duration<double, std::milli>(done - start).count();
    sample.ok = answer.startsWith("HTTP/1");
    return sample;
}

// Takes a copy, so sorting leaves the caller's series in order. With an even count it gives the
// upper of the two middle values: 1, 2, 3, 4 gives 3. An empty series gives 0, which the ratios in
// main test for before dividing.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Failed exchanges are only counted, so they never shift a median, and the two vectors keep the
// same length.
struct Series {
    std::vector<double> handshake;
    std::vector<double> total;
    int failed = 0;
    void add(const Sample& s) {
        if (!s.ok) {
            ++failed;
            return;
        }
        handshake.push_back(s.handshakeMs);
        total.push_back(s.totalMs);
    }
};

// Content-Length is the body's size in bytes, as body is a QByteArray; the server needs it to know
// where the request ends.
QByteArray post(const QByteArray& path, const QByteArray& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Listening on port 0 lets the system choose a free port. The probe closes when the function
// returns, which releases the port for s_server to bind.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, because the platform plugin is chosen there.
    // With it the bench needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 6) {
        std::fprintf(stderr, "usage: command_bench RUNS BUNDLE PASSPHRASE CERT_PEM KEY_PEM\n");
        return 2;
    }
    // Text that is not a number converts to 0, so it gives the minimum of three runs, as does any
    // smaller number.
    const int runs = std::max(3, QString::fromLocal8Bit(argv[1]).toInt());
    const QString bundle = QString::fromLocal8Bit(argv[2]);
    const QString passphrase = QString::fromLocal8Bit(argv[3]);
    const QString certificatePem = QString::fromLocal8Bit(argv[4]);
    const QString keyPem = QString::fromLocal8Bit(argv[5]);

    Settings* settings = Settings::instance();
    {
        // The values must be on disk before settings->load() below, hence the sync() and the
        // block. They stay in the user's settings file after the run.
        QSettings file(settings->userSettingsFileName(), QSettings::IniFormat);
        file.setValue("CurrentVersion", VersionNumber::currentText());
        file.setValue("Pin1BufferTimeout", 3600);
        file.setValue("HttpsTimeout", 30000);
        file.setValue("AllowLogging", false);
        file.sync();
    }
    settings->load();

    const QString provisioning = QDir::temp().filePath(QStringLiteral("command-bench-provisioning.conf"));
    {
        // The passphrase goes through a file created for its owner only. The block closes the
        // file, and so flushes it, before CertificateProvisioning::load reads it; it is removed
        // right after that.
        QFile file(provisioning);
        file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write("BuiltInBundle=" + bundle.toUtf8() + "\nBuiltInBundlePassphrase=" + passphrase.toUtf8() +
                   "\n");
    }
    CertificateManager::Config config;
    config.useInClosedSystem = true;
    config.provisioning = CertificateProvisioning::load(provisioning);
    config.localDataDir = QDir::tempPath();
    config.clock = [] { return QDateTime::currentDateTimeUtc(); };
    QFile::remove(provisioning);

    // The order matters: locals are destroyed in reverse, so the server goes before the command
    // interface, and that before the certificates, observer and buffer whose addresses it was
    // given.
    CardBuffer buffer;
    SmartCardObserver observer(&buffer);
    CertificateManager certificates(std::move(config));
    HttpInterface commandInterface(&certificates, &buffer, &observer);
    HttpServer server(&commandInterface, &certificates);
    // Port 0 again lets the system choose; the client thread reads the number back with
    // serverPort().
    if (!server.listenOnPort(0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }

    // PIN1 into the cache: the logins below sign without asking.
    {
        QString pin = QStringLiteral("1234");
        CardCertificate certificate;
        QByteArray signature;
        QString reader;
        QString mode;
        QByteArray info;
        try {
            // Only the side effect on the buffer counts here: the certificate, signature and other
            // outputs are dropped. Any exception ends the bench, since the /login figures would
            // mean nothing without a working card.
            buffer.signWithCard("warm-up", CertificateQuery(0, QString(), {}, 2, {}, {}), pin, QString(), 30,
                                QCryptographicHash::Sha256, QString(), certificate, signature, reader, mode,
                                info, false, 0);
        } catch (...) {
            std::fprintf(stderr, "the card did not sign the warm-up\n");
            return 1;
        }
    }

    const quint16 sslPort = freePort();
    QProcess sServer;
    // With -www s_server answers a GET with a status page, so the comparison also covers a request
    // and its answer, not just a handshake.
    sServer.start(QStringLiteral("openssl"), {"s_server", "-quiet", "-accept", QString::number(sslPort),
                                              "-cert", certificatePem, "-key", keyPem, "-www"});
    // start() does not wait until s_server listens. This pause gives it time to; a connection made
    // too early would be counted in peer.failed.
    QThread::msleep(500);

    const QByteArray version = VersionNumber::currentText().toUtf8();
    Series ping;
    Series login;
    Series peer;
    // exchange() blocks, while the server's objects live in the main thread and need its event
    // loop. The requests therefore run in a thread of their own; made from the main thread they
    // would wait for a server that cannot run. Only this thread touches the three series until
    // wait() returns.
    QThread* client = QThread::create([&] {
        const quint16 port = server.serverPort();
        for (int i = 0; i < runs; ++i) {
            // Taking the three kinds in turn spreads slow changes in the machine's load over all
            // the series alike.
            ping.add(exchange(port, post("/ping", "{}")));
            login.add(exchange(
                port, post("/login", "{\"MinVersion\":\"" + version +
                                         "\",\"DataToSign\":\"bench\",\"HashAlgorithm\":\"SHA256\"}")));
            peer.add(exchange(sslPort, "GET / HTTP/1.0\r\n\r\n"));
        }
    });
    // Connected before start(), so that the end of even a very short run is not missed; otherwise
    // exec() would not return.
    QObject::connect(client, &QThread::finished, &app, &QCoreApplication::quit);
    client->start();
    app.exec();
    // finished is emitted just before the thread really ends. wait() closes that gap, as deleting
    // a QThread that still runs aborts the program.
    client->wait();
    delete client;
    sServer.terminate();
    sServer.waitForFinished(5000);

    const double pingMs = median(ping.total);
    const double loginMs = median(login.total);
    // The general handshake figure comes from the /ping connections; the /login share below uses
    // the handshakes of its own connections.
    const double handshakeMs = median(ping.handshake);
    const double peerTotal = median(peer.total);
    const double peerHandshake = median(peer.handshake);
    std::printf("runs %d (failed: ping %d, login %d, s_server %d)\n", runs, ping.failed, login.failed,
                peer.failed);
    std::printf("median /ping %.2f ms, /login %.2f ms, handshake %.2f ms; s_server request %.2f ms, "
                "handshake %.2f ms\n",
                pingMs, loginMs, handshakeMs, peerTotal, peerHandshake);
    // A handshake of 4 ms in a /ping of 5 ms prints 0.80. A median of 0 means that no exchange
    // succeeded, and the share is then printed as 0.
    std::printf("handshake share of /ping %.2f, of /login %.2f\n", pingMs > 0 ? handshakeMs / pingMs : 0,
                loginMs > 0 ? median(login.handshake) / loginMs : 0);
    std::printf(
        "ratio /ping to s_server request %.2f, handshake to s_server handshake %.2f, /login to /ping %.2f\n",
        peerTotal > 0 ? pingMs / peerTotal : 0, peerHandshake > 0 ? handshakeMs / peerHandshake : 0,
        pingMs > 0 ? loginMs / pingMs : 0);
    // The figures are printed even after failures, but a single failed exchange makes the exit
    // code 1.
    return ping.failed + login.failed + peer.failed == 0 ? 0 : 1;
}
