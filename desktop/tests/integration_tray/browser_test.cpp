// End to end, as a user would: VelmoraID runs under a virtual X server with a tray host against
// the simulated card; headless Chromium loads a page from a local web server whose script logs
// in through the command server ("/login") and then signs through the SCS server ("/sign"); the
// PINs are typed into the program's real PIN dialogs with xdotool; openssl verifies both
// signatures with the card's certificates. Chromium trusts the command server's CA and the local
// SCS CA through its NSS database (~/.pki/nssdb of a HOME of its own).

#include "traysupport.h"

#include "app/lumosmartcard.h"
#include "core/versionnumber.h"
#include "integration_card/simulatedcards.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <thread>

namespace {

using namespace traytest;
using Hash = QCryptographicHash;

constexpr int kCard = 0; // fineid-id-rsa
const QByteArray kLoginData = "Kirjaudu sisään selaimella";
const QByteArray kSignedContent = "allekirjoitettu selaimessa";

// The page: a login through the command server, then an SCS signature; what came back is
// written into the page between RESULT and END.
QByteArray page(std::uint16_t commandPort) {
    const QJsonObject login{{"MinVersion", VersionNumber::currentText()},
                            {"DataToSign", QString::fromUtf8(kLoginData)},
                            {"HashAlgorithm", "SHA256"}};
    // Only the card's RSA signing certificate fits: no certificate choice.
    const QJsonObject sign{{"version", "1.2"},
                           {"content", QString::fromLatin1(kSignedContent.toBase64())},
                           {"contentType", "data"},
                           {"signatureType", "signature"},
                           {"hashAlgorithm", "SHA256"},
                           {"selector", QJsonObject{{"keyusages", QJsonArray{"nonrepudiation"}},
                                                    {"keyalgorithms", QJsonArray{"RSA"}},
                                                    {"strictKeyPolicy", true}}}};
    return QByteArrayLiteral(R"(<!DOCTYPE html>
<html><head><title>partner</title></head><body>
<pre id="out">pending</pre>
<script>
const post = (url, body) => fetch(url, {method: "POST", headers: {"Content-Type": "application/json"},
                                        body: JSON.stringify(body)}).then(answer => answer.json());
const result = {};
post("https://127.0.0.1:)") +
           QByteArray::number(commandPort) + QByteArrayLiteral(R"(/login", )") +
           QJsonDocument(login).toJson(QJsonDocument::Compact) + QByteArrayLiteral(R"()
  .then(json => { result.login = json; return post("https://127.0.0.1:53952/sign", )") +
           QJsonDocument(sign).toJson(QJsonDocument::Compact) + QByteArrayLiteral(R"(); })
  .then(json => { result.sign = json; })
  .catch(error => { result.error = String(error); })
  .finally(() => { document.getElementById("out").textContent = "RESULT" + JSON.stringify(result) + "END"; });
</script></body></html>
)");
}

// Serves the page for every request.
class PageServer : public QTcpServer {
public:
    PageServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket, page = page_] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    void setPage(const QByteArray& page) { page_ = page; }

private:
    QByteArray page_;
};

// Answers the program's dialogs as a user at the keyboard and mouse would, one step for each
// dialog that shows up: finds the program's visible window, gives it the focus and types a PIN,
// or clicks a row of a certificate choice; then presses Return. Runs on a thread of its own
// while the test's thread serves the page.
class Typist {
public:
    struct Step {
        enum Kind { Pin, ChooseFirstRow } kind;
        QString pin;
    };

    Typist(const QProcessEnvironment& environment, QList<Step> steps)
        : environment_(environment), steps_(std::move(steps)) {
        thread_ = std::thread([this] { work(); });
    }
    ~Typist() {
        stop_ = true;
        thread_.join();
    }
    int done() const { return done_; }

private:
    QString xdotool(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.start("xdotool", arguments);
        process.waitForFinished(20000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    QString visibleWindow() {
        return xdotool({"search", "--onlyvisible", "--name", "Velmora ID"}).split('\n').value(0);
    }
    void work() {
        QString previous;
        for (const Step& step : steps_) {
            QString window;
            while (!stop_ && ((window = visibleWindow()).isEmpty() || window == previous)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            // A dialog that is still there after the answer (keys that came before it had the
            // focus) is answered again, as a user would.
            for (int attempt = 0; !stop_ && attempt < 3 && visibleWindow() == window; ++attempt) {
                // Let the dialog settle, then act. Without a window manager the window is given
                // the focus directly (there is no active window to ask for).
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                xdotool({"windowfocus", "--sync", window});
                if (step.kind == Step::ChooseFirstRow) {
                    xdotool({"mousemove", "--window", window, "60", "38", "click", "1"});
                } else {
                    xdotool({"key", "ctrl+a", "BackSpace"});
                    xdotool({"type", "--delay", "50", step.pin});
                }
                xdotool({"key", "Return"});
                for (int wait = 0; wait < 25 && visibleWindow() == window; ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            }
            ++done_;
            previous = window;
        }
    }

    QProcessEnvironment environment_;
    QList<Step> steps_;
    std::atomic<bool> stop_{false};
    std::atomic<int> done_{0};
    std::thread thread_;
};

struct ModeCase {
    const char* name;
    bool virtualCard;
};

class BrowserUnderX : public ::testing::TestWithParam<ModeCase> {};

TEST_P(BrowserUnderX, ChromiumLogsInAndSignsWithPinsTypedIntoTheDialogs) {
    const Installation& installed = installation();
    sim::cardEnv({"insert", QString::number(kCard)});
    ASSERT_TRUE(waitForFreePorts({LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}));
    const std::uint16_t commandPort = freePort();
    PageServer pageServer;
    ASSERT_TRUE(pageServer.isListening());
    pageServer.setPage(page(commandPort));
    // The page's origin may use the command interface.
    setUserSettings({{"HttpServerPort", QString::number(commandPort)},
                     {"AllowedOrigins", QStringList{pageServer.origin()}}});

    TrayDisplay display;
    ASSERT_TRUE(display.ready());
    QStringList arguments{"-useInClosedSystem"};
    if (GetParam().virtualCard) {
        arguments << "-virtualCard" << QStringLiteral("card%1").arg(kCard) << "-virtualCardUrl"
                  << qEnvironmentVariable("CARDSIM_URL");
    }
    Program program(QStringLiteral(VELMORA_PROGRAM), arguments, display.environment());
    ASSERT_TRUE(program.running());
    const QStringList wanted = {QStringLiteral("127.0.0.1:%1").arg(commandPort), "127.0.0.1:53952"};
    ASSERT_TRUE(waitFor([&] {
        const QStringList sockets = listeningSockets();
        return sockets.contains(wanted[0]) && sockets.contains(wanted[1]);
    })) << program.output().toStdString();

    // Chromium with a profile and an NSS database of its own that trust both CAs.
    const QString home = testenv::freshFolder("chromium-home");
    const QString nssdb = home + "/.pki/nssdb";
    QDir().mkpath(nssdb);
    Result step = run("certutil", {"-N", "-d", "sql:" + nssdb, "--empty-password"});
    ASSERT_EQ(step.exitCode, 0) << step.err.toStdString();
    for (const auto& [name, file] : {std::pair{"Tray test command CA", installed.commandCaPem},
                                     std::pair{"Velmora ID Local SCS CA", installed.scsCaPem}}) {
        step = run("certutil", {"-A", "-d", "sql:" + nssdb, "-n", name, "-t", "C,,", "-i", file});
        ASSERT_EQ(step.exitCode, 0) << step.err.toStdString();
    }
    QProcessEnvironment browserEnvironment = display.environment();
    browserEnvironment.insert("HOME", home);

    // The login asks for PIN1; the SCS signature lets the user choose the certificate (the one
    // that fits) and asks for PIN2.
    Typist typist(display.environment(), {{Typist::Step::Pin, QString::fromLatin1(sim::kPin1)},
                                          {Typist::Step::ChooseFirstRow, {}},
                                          {Typist::Step::Pin, QString::fromLatin1(sim::kPin2)}});
    const Result chromium = run("chromium",
                                {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--disable-background-networking", "--disable-component-update",
                                 "--disable-sync", "--user-data-dir=" + home + "/profile",
                                 "--virtual-time-budget=120000", "--dump-dom", pageServer.origin() + "/"},
                                browserEnvironment, 240000);
    const QString shots = qEnvironmentVariable("VELMORA_TRAY_SHOTS", testenv::freshFolder("shots"));
    QDir().mkpath(shots);
    display.screenshot(shots + "/browser-" + GetParam().name + ".png");
    ASSERT_EQ(chromium.exitCode, 0) << chromium.err.right(2000).toStdString();
    EXPECT_EQ(typist.done(), 3);
    static const QRegularExpression resultPattern(QStringLiteral("RESULT(.*)END"));
    const QRegularExpressionMatch match = resultPattern.match(QString::fromUtf8(chromium.out));
    ASSERT_TRUE(match.hasMatch()) << chromium.out.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(match.captured(1).toUtf8()).object();
    ASSERT_FALSE(result.contains("error")) << match.captured(1).right(300).toStdString() << "\n"
                                           << program.output().toStdString();

    // The login: PIN1, the authentication key over SHA-256 of the data.
    const QJsonObject login = result.value("login").toObject();
    ASSERT_EQ(login.value("ErrorCode").toInt(-1), 0) << match.captured(1).toStdString();
    const QByteArray authCertificate =
        QByteArray::fromBase64(login.value("CertificateData").toString().toLatin1());
    EXPECT_EQ(authCertificate, sim::cardFile(kCard, "auth"));
    EXPECT_EQ(sim::opensslVerify(authCertificate, Hash::hash(kLoginData, Hash::Sha256), "sha256",
                                 QByteArray::fromBase64(login.value("Signature").toString().toLatin1()),
                                 false, false),
              QString());

    // The SCS signature: PIN2, the signing key.
    const QJsonObject sign = result.value("sign").toObject();
    ASSERT_EQ(sign.value("status").toString(), "ok") << match.captured(1).toStdString();
    const QByteArray signer =
        QByteArray::fromBase64(sign.value("chain").toArray().at(0).toString().toLatin1());
    EXPECT_EQ(signer, sim::cardFile(kCard, "sign"));
    EXPECT_EQ(sim::opensslVerify(signer, Hash::hash(kSignedContent, Hash::Sha256), "sha256",
                                 QByteArray::fromBase64(sign.value("signature").toString().toLatin1()), false,
                                 false),
              QString());

    EXPECT_TRUE(program.terminateCleanly()) << program.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, BrowserUnderX,
                         ::testing::Values(ModeCase{"Pcsc", false}, ModeCase{"VirtualCard", true}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

} // namespace
