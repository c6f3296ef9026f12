// The three local servers (command, SCS, CA download) towards clients that send long bodies
// steadily, half-close, close unused, drive the servers into their failure paths, or ask for more
// body memory than the program grants at once; and the port a command handler is given.
// Every server listens on a free loopback port; the clients are real processes (rawclient.py,
// curl) or raw sockets.

#include "integration_command/commandsupport.h"
#include "integration_scs/scsfixture.h"

#include "SCSInterface/localca.h"
#include "SCSInterface/scscaserver.h"
#include "core/messagelogger.h"
#include "server/certificateprovisioning.h"
#include "server/httpservertls.h"
#include "server/requestbodybudget.h"
#include "server/testhelpers.h"
#include "support/rawclient.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslCertificate>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace localservers_test {

const bool g_widgets = testenv::requireWidgets();
// No PC/SC service: the card buffers find no reader, and nothing here needs one.
const bool g_noPcsc = [] {
    qputenv("PCSCLITE_CSOCK_NAME", QByteArray("/nonexistent/velmora-localservers/pcscd.comm"));
    return true;
}();

using command::CommandEnvironment;

// The largest body the servers take (101 MiB less one byte).
constexpr qint64 kLargestBody = 101 * 1024 * 1024 - 1;

// The SCS server and the CA download server on free ports, with the test program's local CA.
class ScsServers {
public:
    ScsServers() {
        scstest::caCertificatePath();
        EXPECT_TRUE(scs.listenOnPort(0));
        EXPECT_TRUE(ca.listenOnPort(0));
    }
    SCSServerIdentity identity;
    CardBuffer buffer;
    SCSInterface engine{&buffer, &identity};
    SCSServer scs{&engine, &identity};
    SCSCAServer ca{&identity};
};

// A command server of its own, over a certificate manager whose built-in bundle is the given file
// (none: the server has no identity).
class OwnCommandServer {
public:
    explicit OwnCommandServer(const QString& bundle = QString(), const QByteArray& passphrase = {}) {
        CertificateManager::Config config;
        config.serverAddress = "https://localhost/";
        config.useInClosedSystem = true;
        config.localDataDir = testenv::freshFolder("commandserver");
        if (!bundle.isEmpty()) {
            const QString provisioning = config.localDataDir + "/provisioning.conf";
            testenv::writeFile(provisioning, "BuiltInBundle=" + bundle.toUtf8() +
                                                 "\nBuiltInBundlePassphrase=" + passphrase + "\n");
            QFile::setPermissions(provisioning, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            config.provisioning = CertificateProvisioning::load(provisioning);
        }
        certificates = std::make_unique<CertificateManager>(std::move(config));
        commandInterface = std::make_unique<HttpInterface>(certificates.get(), &buffer, &observer);
        server = std::make_unique<HttpServer>(commandInterface.get(), certificates.get());
        EXPECT_TRUE(server->listenOnPort(0));
    }

    CardBuffer buffer;
    SmartCardObserver observer{&buffer};
    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<HttpInterface> commandInterface;
    std::unique_ptr<HttpServer> server;
};

// The user's data folder is a fresh one for the scope: no local CA there yet.
class FreshDataFolder {
public:
    FreshDataFolder() : saved_(qgetenv("XDG_DATA_HOME")) {
        scstest::caCertificatePath(); // the provisioning file, made outside the scope
        qputenv("XDG_DATA_HOME", QFile::encodeName(testenv::freshFolder("data")));
    }
    ~FreshDataFolder() { qputenv("XDG_DATA_HOME", saved_); }

private:
    QByteArray saved_;
};

// rawclient.py "send" to a port.
QStringList sendTo(quint16 port, bool tls, const QStringList& options) {
    QStringList arguments{"send", QString::number(port)};
    if (tls) {
        arguments << "--tls";
    }
    return arguments + options;
}

QByteArray answerOf(const QJsonObject& seen) {
    return seen.value("answer").toString().toLatin1();
}

// The answer's JSON body, decoded first when it came in Base64.
QJsonObject answerJson(const QJsonObject& seen) {
    const QByteArray answer = answerOf(seen);
    const QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
    return QJsonDocument::fromJson(body.trimmed().startsWith('{') ? body : QByteArray::fromBase64(body))
        .object();
}

// A request head with the body's length (line ends as they are sent: rawclient.py passes them on).
QString head(const QString& startLine, qint64 bodyLength) {
    return startLine +
           QStringLiteral(
               "\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %1\r\n\r\n")
               .arg(bodyLength);
}

// A body of the given length: the prefix, "A" up to the length, the tail (rawclient.py options).
QStringList filledBody(const QString& prefix, qint64 length, const QString& tail) {
    return {"--fill", QString::number(length - prefix.size() - tail.size()), "--tail", tail};
}

// An SCS body of "A" only is Base64 of zero bytes, which are no JSON: the engine refuses it at once,
// in Base64.
QStringList scsBody(qint64 length) {
    return filledBody(QString(), length, QString());
}

bool isScsInvalidJson(const QJsonObject& answer) {
    return answer.value("reasonCode").toInt() == 400 &&
           answer.value("reasonText").toString() == "Bad request: Given JSON is not valid.";
}

class LocalServers : public ::testing::Test {
protected:
    void TearDown() override { command::setUserSettings({{"HttpsTimeout", 20000}}); }
};

// The federated login on one server's port while a request on the other port is served between
// its header block and its body: the login server is told the port of the server that took the
// login.
TEST_F(LocalServers, AHandlerRunsWithThePortOfItsOwnServer) {
    CommandEnvironment env;
    const QString folder = testenv::freshFolder("federated");
    const QString pki = servertest::testPki();
    servertest::PythonProcess loginServer("peer.py",
                                          {"script", folder, pki + "/server.pem", pki + "/server.key"});
    testenv::writeFile(folder + "/behaviour.json",
                       R"({"/User/GetServerLoginParameters": {"json": {"ServerErrorCode": 7}}})");
    const QByteArray login =
        QJsonDocument(QJsonObject{{"MinVersion", VersionNumber::currentText()},
                                  {"LoginServer", "https://localhost:" + loginServer.readyLine()},
                                  {"LoginServerEventID", "ev"}})
            .toJson(QJsonDocument::Compact);
    struct Case {
        quint16 loginPort;
        quint16 otherPort;
    };
    for (const Case& c : {Case{env.port(), env.secondPort()}, Case{env.secondPort(), env.port()}}) {
        SCOPED_TRACE(c.loginPort);
        QFile::remove(folder + "/requests.jsonl");
        const QString resume = testenv::freshFolder("resume") + "/go";
        const QString loginHead = head("POST /login HTTP/1.1", login.size());
        testenv::RawClient first(sendTo(c.loginPort, true,
                                        {"--request", loginHead + QString::fromUtf8(login), "--pause-after",
                                         QString::number(loginHead.size()), "--resume-file", resume}));
        servertest::settle(1000); // its header block is read meanwhile
        const command::Response other =
            env.curl({"-i", "--data-binary", "{}", env.url("/ping", c.otherPort)}, QString(), c.otherPort);
        EXPECT_EQ(other.json().value("DriverVersion").toString(), VersionNumber::currentText());
        testenv::writeFile(resume, "go");
        EXPECT_TRUE(answerOf(first.result()).startsWith("HTTP/1.1 200 OK\r\n"));

        const QList<QJsonObject> seen = servertest::jsonLines(folder + "/requests.jsonl");
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen.at(0).value("json").toObject().value("DriverPort").toInt(), c.loginPort);
    }
}

// A body that keeps arriving keeps the server reading it: 64 MiB over three seconds, with a
// time-out of 1.5 s for each wait.
TEST_F(LocalServers, ALongBodySentSteadilyIsAnswered) {
    command::setUserSettings({{"HttpsTimeout", 1500}});
    CommandEnvironment env;
    command::setUserSettings({{"HttpsTimeout", 1500}});
    ScsServers servers;
    constexpr qint64 kBody = 64 * 1024 * 1024;
    struct Case {
        const char* name;
        quint16 port;
        QString startLine;
        QStringList body;
        QString bodyStart;
        std::function<bool(const QJsonObject&)> answered;
    };
    const QList<Case> cases = {
        {"SCS /sign", servers.scs.serverPort(), "POST /sign HTTP/1.1", scsBody(kBody), QString(),
         isScsInvalidJson},
        {"command /ping", env.port(), "POST /ping HTTP/1.1", filledBody("{\"x\":\"", kBody, "\"}"),
         "{\"x\":\"",
         [](const QJsonObject& answer) {
             return answer.value("DriverVersion").toString() == VersionNumber::currentText();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject seen = testenv::runRawClient(sendTo(
            c.port, true,
            QStringList{"--request", head(c.startLine, kBody) + c.bodyStart, "--over", "3", "--wait", "60"} +
                c.body));
        EXPECT_TRUE(answerOf(seen).startsWith("HTTP/1.1 200 OK\r\n"))
            << answerOf(seen).left(200).toStdString();
        EXPECT_TRUE(c.answered(answerJson(seen))) << answerOf(seen).left(400).toStdString();
    }
}

// A client that shuts down its sending side once the request is out still gets the answer.
TEST_F(LocalServers, AHalfClosedClientIsAnswered) {
    CommandEnvironment env;
    ScsServers servers;
    struct Case {
        const char* name;
        quint16 port;
        bool tls;
        QString request;
        QByteArray statusLine;
        QByteArray bodyPart;
    };
    const QList<Case> cases = {
        {"CA /ca.cer", servers.ca.serverPort(), false, "GET /ca.cer HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.0 200 OK\r\n", "-----BEGIN CERTIFICATE-----"},
        {"SCS /", servers.scs.serverPort(), true, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n",
         "Velmora ID SCS test page loaded OK."},
        {"command /ping", env.port(), true, head("POST /ping HTTP/1.1", 2) + "{}", "HTTP/1.1 200 OK\r\n",
         "\"DriverVersion\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject seen =
            testenv::runRawClient(sendTo(c.port, c.tls, {"--request", c.request, "--half-close"}));
        EXPECT_TRUE(answerOf(seen).startsWith(c.statusLine)) << answerOf(seen).toStdString();
        EXPECT_TRUE(answerOf(seen).contains(c.bodyPart)) << answerOf(seen).toStdString();
        EXPECT_TRUE(seen.value("closed").toBool());
    }
}

// Opens a TCP connection to the port and closes it at once, without running the event loop.
void connectAndClose(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// Connections closed before their first byte cost no TLS state, and each is logged once as the
// handshake that did not come.
TEST_F(LocalServers, AConnectionClosedUnusedMakesNoTlsState) {
    CommandEnvironment env;
    ScsServers servers;
    constexpr int kConnections = 20;
    const QString line =
        QStringLiteral("Https waitForEncrypted timed out. Error: The remote host closed the connection");
    for (const quint16 port : {env.port(), servers.scs.serverPort()}) {
        SCOPED_TRACE(port);
        const servertest::LogTail log;
        const quint64 sessions = TlsServerSession::sessionsMade();
        for (int i = 0; i < kConnections; ++i) {
            connectAndClose(port);
        }
        EXPECT_TRUE(servertest::waitFor([&] { return log.text().count(line) >= kConnections; }))
            << log.text().toStdString();
        servertest::settle(500);
        EXPECT_EQ(log.text().count(line), kConnections) << log.text().toStdString();
        EXPECT_EQ(TlsServerSession::sessionsMade(), sessions);
    }
    EXPECT_EQ(env.post("/ping", "{}").json().value("DriverVersion").toString(), VersionNumber::currentText());
}

// curl to the server's root over TLS, without checking the certificate; its exit code.
int curlRoot(quint16 port) {
    return testenv::runServing("curl",
                               {"-sk", "--max-time", "20", QStringLiteral("https://127.0.0.1:%1/").arg(port)})
        .exitCode;
}

// Each failure path leaves the line its server logs for it, with the reason as the error text.
TEST_F(LocalServers, FailuresAreLoggedWithTheServersOwnLines) {
    CommandEnvironment env;
    ScsServers servers;
    const QString filler = "X-Filler: " + QString(1000, 'a') + "\r\n";
    const QString bigHead = "GET / HTTP/1.1\r\n" + filler.repeated(70) + "\r\n";
    const QString getRoot = QStringLiteral("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    struct Case {
        const char* name;
        std::function<void()> client;
        QString logged;
    };
    QList<Case> cases;
    for (const auto& [port, prefix] :
         {std::pair{env.port(), QStringLiteral("Invalid https message. Error: ")},
          std::pair{servers.scs.serverPort(), QStringLiteral("Invalid http message. Error: ")}}) {
        const quint16 target = port;
        cases.append({"header block over 64 KiB",
                      [=] {
                          testenv::runRawClient(sendTo(target, true, {"--request", bigHead}));
                      },
                      prefix + "The header block is larger than 65536 bytes"});
        cases.append({"close_notify in the head",
                      [=] {
                          testenv::runRawClient(
                              sendTo(target, true, {"--request", getRoot, "--close-notify-after", "16"}));
                      },
                      prefix + "The remote host closed the connection"});
    }
    cases.append({"command server without a certificate",
                  [] {
                      const OwnCommandServer bare;
                      EXPECT_NE(curlRoot(bare.server->serverPort()), 0);
                  },
                  "Https waitForEncrypted timed out. Error: "});
    cases.append({"SCS server without a certificate",
                  [] {
                      const FreshDataFolder data;
                      ScsServers bare;
                      EXPECT_NE(curlRoot(bare.scs.serverPort()), 0);
                  },
                  "Https waitForEncrypted timed out. Error: "});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const servertest::LogTail log;
        c.client();
        EXPECT_TRUE(
            servertest::waitFor([&] { return log.text().contains("|    Error    | " + c.logged); }, 10000))
            << log.text().toStdString();
    }
}

// An answer the client never takes is given up after the time-out and logged with what was left.
TEST_F(LocalServers, AnAnswerTheClientNeverTakesIsLogged) {
    CommandEnvironment env;
    const QString folder = testenv::freshFolder("peer");
    const QString pki = servertest::testPki();
    servertest::PythonProcess peer("peer.py", {"script", folder, pki + "/server.pem", pki + "/server.key"});
    command::setUserSettings({{"HttpsTimeout", 2000}});
    // 16 MB of Base64 "A" in "Data": the partner echoes 12 MB, which come back as 16 MB.
    constexpr qint64 kData = 16 * 1000 * 1000;
    const QString prefix =
        QStringLiteral("{\"EventID\":\"e\",\"ContentType\":\"application/octet-stream\","
                       "\"Address\":\"%1\",\"Timeout\":30,\"Data\":\"")
            .arg(QString::fromLatin1(("https://localhost:" + peer.readyLine()).toUtf8().toBase64()));
    const qint64 length = prefix.size() + kData + 2;
    const servertest::LogTail log;
    // The client holds the connection, reading nothing, until the test has seen the line.
    const testenv::RawClient client(
        sendTo(env.port(), true,
               QStringList{"--request", head("POST /forwardmessage HTTP/1.1", length) + prefix, "--rcvbuf",
                           "4096", "--no-read", "--wait", "300"} +
                   filledBody(prefix, length, "\"}")));
    const QRegularExpression logged(
        "\\|    Error    \\| Https waitForBytesWritten timed out\\. Error: Socket operation timed out "
        "Bytes to write: [1-9][0-9]*\n");
    EXPECT_TRUE(servertest::waitFor([&] { return log.text().contains(logged); }, 240000))
        << log.text().right(3000).toStdString();
}

// The request bodies held at once are bounded: a body that would pass the bound waits, unread,
// and is answered in its server's convention when the time-out passes first, or read once another
// body has gone.
TEST_F(LocalServers, BodiesBeyondTheMemoryBoundWait) {
    CommandEnvironment env;
    ScsServers servers;
    const quint16 scs = servers.scs.serverPort();
    const QString scsHead = head("POST /sign HTTP/1.1", kLargestBody);
    const QStringList holdOptions =
        QStringList{"--request", scsHead, "--over", "60", "--wait", "90"} + scsBody(kLargestBody);
    auto holder = std::make_unique<testenv::RawClient>(sendTo(scs, true, holdOptions));
    ASSERT_TRUE(servertest::waitFor([] { return RequestBodyBudget::instance().reserved() >= kLargestBody; }));

    // While it holds the memory, two more of its size wait for the time-out and are refused.
    command::setUserSettings({{"HttpsTimeout", 1500}});
    const QJsonObject scsRefused =
        testenv::runRawClient(sendTo(scs, true,
                                     {"--request", scsHead, "--pause-after", QString::number(scsHead.size()),
                                      "--resume-file", "/nonexistent", "--wait", "30"}));
    EXPECT_EQ(answerJson(scsRefused).value("reasonCode").toInt(), 413) << answerOf(scsRefused).toStdString();
    EXPECT_EQ(answerJson(scsRefused).value("status").toString(), "failed");
    const QString commandHead = head("POST /ping HTTP/1.1", kLargestBody);
    const QJsonObject commandRefused = testenv::runRawClient(
        sendTo(env.port(), true,
               {"--request", commandHead, "--pause-after", QString::number(commandHead.size()),
                "--resume-file", "/nonexistent", "--wait", "30"}));
    EXPECT_TRUE(answerOf(commandRefused).startsWith("HTTP/1.1 200 OK\r\n"))
        << answerOf(commandRefused).toStdString();
    EXPECT_EQ(answerJson(commandRefused), (QJsonObject{{"ErrorCode", 1009}}));

    // One with a longer time-out is read once the holder has gone.
    command::setUserSettings({{"HttpsTimeout", 20000}});
    testenv::RawClient waiting(
        sendTo(scs, true, QStringList{"--request", scsHead, "--wait", "90"} + scsBody(kLargestBody)));
    servertest::settle(500);
    holder.reset();
    const QJsonObject served = waiting.result();
    EXPECT_TRUE(isScsInvalidJson(answerJson(served))) << answerOf(served).left(400).toStdString();
}

// The SCS server without its identity refuses the handshake; once the local CA has been made,
// the next connection is served with the new certificate.
TEST_F(LocalServers, TheScsServerServesANewCertificateFromTheNextConnection) {
    const FreshDataFolder data;
    ScsServers servers;
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(servers.scs.serverPort());
    EXPECT_NE(curlRoot(servers.scs.serverPort()), 0);
    SCSServerIdentity installer;
    generateLocalCa(installer);
    const testenv::RunResult result = testenv::runServing(
        "curl", {"-sS", "--max-time", "20", "--cacert", localca::caCertificatePath(), url});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("Velmora ID SCS test page loaded OK.")) << result.out.toStdString();
}

// The DER of a PEM certificate file, in Base64 (as rawclient.py reports the server's).
QString derBase64(const QString& pemFile) {
    return QString::fromLatin1(QSslCertificate::fromPath(pemFile).value(0).toDer().toBase64());
}

// The command server's bundle file replaced while it runs: the next connection is served with
// the new certificate.
TEST_F(LocalServers, ACommandServerServesItsReplacedBundleFromTheNextConnection) {
    const QString pki = servertest::testPki();
    const QString bundle = testenv::freshFolder("bundle") + "/bundle.pfx";
    ASSERT_TRUE(QFile::copy(pki + "/builtin.pfx", bundle));
    const QByteArray passphrase = testenv::readFile(pki + "/builtin.pass").trimmed();
    const OwnCommandServer own(bundle, passphrase);
    const QStringList ping =
        sendTo(own.server->serverPort(), true, {"--request", head("POST /ping HTTP/1.1", 2) + "{}"});

    const QJsonObject before = testenv::runRawClient(ping);
    EXPECT_TRUE(answerOf(before).startsWith("HTTP/1.1 200 OK\r\n")) << answerOf(before).toStdString();
    EXPECT_EQ(before.value("certificate").toString(), derBase64(pki + "/builtin.cert.pem"));

    const QString replacement = bundle + ".new";
    const testenv::RunResult made = testenv::runServing(
        "openssl", {"pkcs12", "-export", "-in", pki + "/otherhost.pem", "-inkey", pki + "/otherhost.key",
                    "-out", replacement, "-passout", "pass:" + QString::fromUtf8(passphrase)});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    ASSERT_TRUE(QFile::remove(bundle) && QFile::rename(replacement, bundle));

    const QJsonObject after = testenv::runRawClient(ping);
    EXPECT_TRUE(answerOf(after).startsWith("HTTP/1.1 200 OK\r\n")) << answerOf(after).toStdString();
    EXPECT_EQ(after.value("certificate").toString(), derBase64(pki + "/otherhost.pem"));
}

// A process whose socket's owner the server cannot find (the socket was made by another user
// than the one the process now runs as) is not served.
TEST_F(LocalServers, AConnectionWhoseOwnerCannotBeFoundIsNotServed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change the client's user";
    }
    CommandEnvironment env;
    QGuiApplication::clipboard()->setText("before");
    const QByteArray text = QByteArray("after").toBase64();
    const QJsonObject seen = testenv::runRawClient(sendTo(
        env.port(), true,
        {"--request", head("POST /copytoclipboard HTTP/1.1", text.size()) + text, "--as-user", "65534"}));
    EXPECT_EQ(answerJson(seen).value("ErrorCode").toInt(), 1140) << answerOf(seen).toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

} // namespace localservers_test
