/*
 * Builds a complete command service inside the test process and drives it with an external curl.
 * The constructor joins card buffer, status observer, certificate manager and command interface,
 * then puts two servers over that one interface. The request helpers assemble arguments and end in
 * curl(), which runs the program while the event loop goes on and then splits the raw output into
 * status line, headers and body. Which cards are visible is kept in the Settings singleton, state
 * that outlives the environment, so the destructor clears it again.
 */
#include "commandsupport.h"

#include "core/settings.h"
#include "integration_card/simulatedcards.h"
#include "server/certificateprovisioning.h"
#include "server/testhelpers.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QSet>

namespace command {

QJsonObject Response::json() const {
    // Text that does not parse, or that parses to an array, gives an empty object and no error.
    return QJsonDocument::fromJson(body).object();
}

QByteArray Response::header(const QByteArray& name) const {
    for (const QByteArray& line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

CommandEnvironment::CommandEnvironment() {
    const QString pki = servertest::testPki();
    servertest::trustTestCa();
    setUserSettings({{"HttpsTimeout", 20000}, {"AllowLogging", true}, {"DebugLog", true}});

    const QString folder = testenv::freshFolder(QStringLiteral("command"));
    const QString provisioning = folder + QStringLiteral("/provisioning.conf");
    testenv::writeFile(provisioning, "BuiltInBundle=" + pki.toUtf8() +
                                         "/builtin.pfx\nBuiltInBundlePassphrase=" +
                                         testenv::readFile(pki + "/builtin.pass") + "\n");
    QFile::setPermissions(provisioning, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    CertificateManager::Config config;
    config.serverAddress = QStringLiteral("https://localhost/");
    config.useInClosedSystem = true;
    config.provisioning = CertificateProvisioning::load(provisioning);
    config.localDataDir = folder;
    config.clock = [] { return QDateTime::currentDateTimeUtc(); };

    // The order is fixed: each object takes raw pointers to those made before it.
    buffer_ = std::make_unique<CardBuffer>();
    observer_ = std::make_unique<SmartCardObserver>(buffer_.get());
    certificates_ = std::make_unique<CertificateManager>(std::move(config));
    interface_ = std::make_unique<HttpInterface>(certificates_.get(), buffer_.get(), observer_.get());
    server_ = std::make_unique<HttpServer>(interface_.get(), certificates_.get());
    // Port 0 lets the system pick a free port, which port() reports afterwards. A fatal ASSERT
    // cannot be used in a constructor, so a failure here does not stop the test.
    EXPECT_TRUE(server_->listenOnPort(0));
    second_ = std::make_unique<HttpServer>(interface_.get(), certificates_.get());
    EXPECT_TRUE(second_->listenOnPort(0));
}

CommandEnvironment::~CommandEnvironment() {
    // Users go before what they point to: servers, then interface, then observer. The certificate
    // manager and the buffer follow as members.
    second_.reset();
    server_.reset();
    interface_.reset();
    observer_.reset();
    Settings::instance()->setExcludedReaders({});
}

quint16 CommandEnvironment::port() const {
    return server_->serverPort();
}

quint16 CommandEnvironment::secondPort() const {
    return second_->serverPort();
}

QStringList CommandEnvironment::curlBase(quint16 port) const {
    if (port == 0) {
        port = this->port();
    }
    // The 170 seconds lie below the 180000 ms default deadline of runWhileServing, so curl ends
    // first and leaves its own exit code and message. The --resolve entry holds for this one port,
    // so the URL must carry the same port.
    return {QStringLiteral("-sS"),
            QStringLiteral("--max-time"),
            QStringLiteral("170"),
            QStringLiteral("--cacert"),
            servertest::testPki() + QStringLiteral("/ca.pem"),
            QStringLiteral("--resolve"),
            QStringLiteral("%1:%2:127.0.0.1").arg(QLatin1String(kServerName)).arg(port)};
}

QString CommandEnvironment::url(const QString& path, quint16 port) const {
    if (port == 0) {
        port = this->port();
    }
    // The path is filled in last, so a "%1" or "%2" inside it is not taken for a placeholder.
    return QStringLiteral("https://%1:%2%3").arg(QLatin1String(kServerName)).arg(port).arg(path);
}

Response CommandEnvironment::request(const QString& method, const QString& path, const QByteArray& body,
                                     const QStringList& extra) const {
    QStringList arguments{QStringLiteral("-i")};
    // With "-X HEAD" curl would still wait for a body; -I makes it stop after the headers.
    if (method == QLatin1String("HEAD")) {
        arguments << QStringLiteral("-I");
    } else {
        arguments << QStringLiteral("-X") << method;
    }
    if (!body.isEmpty()) {
        // The body travels in a file, so its size and any NUL bytes are no matter for the command
        // line.
        const QString file = testenv::freshFolder(QStringLiteral("body")) + QStringLiteral("/body");
        testenv::writeFile(file, body);
        arguments << QStringLiteral("--data-binary") << QLatin1Char('@') + file;
    }
    arguments << extra << url(path);
    return curl(arguments);
}

Response CommandEnvironment::postSecond(const QString& path, const QByteArray& body) const {
    // The port is needed twice, for the URL and for curl's name mapping. The body is an argument
    // here, so it must be text that does not begin with "@", which curl reads as a file name.
    return curl({QStringLiteral("-i"), QStringLiteral("--data-binary"), QString::fromUtf8(body),
                 url(path, secondPort())},
                QString(), secondPort());
}

Response CommandEnvironment::curl(const QStringList& arguments, const QString& runAsUser,
                                  quint16 port) const {
    QStringList all = curlBase(port) + arguments;
    QString program = QStringLiteral("curl");
    if (!runAsUser.isEmpty()) {
        // The "--" ends runuser's own options, so those after it reach curl. Here -k turns
        // certificate checking off.
        all = QStringList{QStringLiteral("-u"), runAsUser, QStringLiteral("--"), QStringLiteral("curl"),
                          QStringLiteral("-k")} +
              all;
        program = QStringLiteral("runuser");
    }
    const ProcessResult result = runWhileServing(program, all);
    Response response;
    response.exitCode = result.exitCode;
    response.errors = QString::fromUtf8(result.err);
    const QByteArray& raw = result.out;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const qsizetype firstLine = raw.indexOf("\r\n");
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\n{}" firstLine is 15 and end is 21: the headers are the 8
    // bytes from 17, the body starts at 25. Output without a status line, as when -i is not given,
    // goes to the body whole.
    if (raw.startsWith("HTTP/") && end >= 0) {
        response.statusLine = raw.left(firstLine);
        response.headers = raw.mid(firstLine + 2, end + 4 - (firstLine + 2));
        response.body = raw.mid(end + 4);
    } else {
        response.body = raw;
    }
    return response;
}

void CommandEnvironment::showOnly(const QList<int>& cards) {
    // The setting names readers to leave out, so the wanted list is turned round. An empty list
    // hides every simulated reader.
    QSet<QString> excluded;
    for (const sim::Profile& p : sim::profiles()) {
        if (!cards.contains(p.index)) {
            excluded.insert(Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(p.index))));
        }
    }
    Settings::instance()->setExcludedReaders(excluded);
}

QString regNumberOf(const QByteArray& der) {
    CardCertificate certificate;
    certificate.setCertificateDer(der);
    return certificate.serialNumber();
}

QByteArray loginBody(const QString& data, const QJsonObject& extra) {
    QJsonObject object{{QStringLiteral("MinVersion"), VersionNumber::currentText()},
                       {QStringLiteral("DataToSign"), data}};
    // The extra members go in last and replace equal keys, so a test can override MinVersion or
    // DataToSign.
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace command
