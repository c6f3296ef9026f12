// Card-status notifications in the running program: a login with notifications on subscribes
// a local HTTPS callback, and the card leaving its reader and coming back reach the callback,
// while the tray's card-event handler refreshes the card buffer at the same events.

#include "traysupport.h"

#include "app/lumosmartcard.h"
#include "core/settings.h"
#include "core/versionnumber.h"
#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

namespace tray_notification_test {

using namespace traytest;

// Runs during static initialisation, before a test in this file can build the tray or a dialog.
const bool g_widgets = testenv::requireWidgets();

constexpr int kCard = 0; // fineid-id-rsa

// The web caller's callback: an HTTPS server with the installation's loopback certificate that
// answers every POST with {} and keeps the JSON bodies.
class CallbackServer : public QSslServer {
public:
    // The certificate and key go into the configuration before listen(), so the first handshake
    // already finds them. The key is parsed as a PEM-encoded EC key. Port 0 lets the system pick a
    // free port, so address() is meaningful only once the constructor has run.
    explicit CallbackServer(const Installation& installed) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate::fromPath(installed.serverPem).value(0));
        QFile key(installed.serverKey);
        if (key.open(QIODevice::ReadOnly)) {
            configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        }
        setSslConfiguration(configuration);
        // With QSslServer this signal comes once the TLS handshake is done and the socket is
        // queued; at newConnection the queue could still be empty.
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        listen(QHostAddress::LocalHost, 0);
    }
    QString address() const { return QStringLiteral("https://127.0.0.1:%1/status").arg(serverPort()); }
    const QList<QJsonObject>& posts() const { return posts_; }

private:
    // A request may arrive in several pieces, so each call appends to the socket's buffer and
    // returns until the headers and the whole body are there.
    void answer(QTcpSocket* socket) {
        QByteArray& request = pending_[socket];
        request += socket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        qsizetype length = 0;
        for (const QByteArray& line : request.left(end).split('\n')) {
            // Header names are case-insensitive, hence toLower(). The prefix is 15 characters
            // long, and trimmed() also drops the '\r' left by splitting at '\n': "Content-Length:
            // 42\r" gives 42. Without the header the length stays 0 and the body counts as empty.
            if (line.toLower().startsWith("content-length:")) {
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        // The 4 is the blank-line separator: with end at 120 and a length of 50, the request is
        // complete at 174 bytes.
        if (request.size() < end + 4 + length) {
            return;
        }
        // The body is parsed before the buffer is removed, because request refers into pending_. A
        // body that is not a JSON object is still recorded, as an empty object.
        posts_.append(QJsonDocument::fromJson(request.mid(end + 4, length)).object());
        pending_.remove(socket);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                      "Connection: close\r\n\r\n{}");
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket*, QByteArray> pending_;
    QList<QJsonObject> posts_;
};

class TrayNotifications : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, so a test that stops while the card is out still leaves it
    // inserted for the next one.
    void TearDown() override {
        sim::cardEnv({"insert", QString::number(kCard)});
        EXPECT_TRUE(sim::waitForCard(kCard, true));
    }
};

TEST_F(TrayNotifications, CardLeavingAndReturningIsPosted) {
    const Installation& installed = installation();
    // The program's posts trust the callback's certificate through the installation's CA.
    QSslConfiguration trust = QSslConfiguration::defaultConfiguration();
    trust.addCaCertificates(QSslCertificate::fromPath(installed.commandCaPem));
    // The tray runs in this process, so the process-wide default reaches its connections; it is
    // set before the tray exists.
    QSslConfiguration::setDefaultConfiguration(trust);
    CallbackServer callback(installed);
    ASSERT_TRUE(callback.isListening());

    ASSERT_TRUE(waitForFreePorts({LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}));
    const std::uint16_t commandPort = freePort();
    setUserSettings({{"HttpServerPort", QString::number(commandPort)}});
    Settings::instance()->setUseInClosedSystem(true);
    sim::cardEnv({"insert", QString::number(kCard)});
    ASSERT_TRUE(sim::waitForCard(kCard, true));
    LumoSmartCard tray(false, QString(), false, QString(), false, false);
    // The card present at start-up has been handled by the card-event handler.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.currentIcon() == LumoSmartCard::IconOk; }, 60000));

    const QJsonObject request{{"MinVersion", VersionNumber::currentText()},
                              {"DataToSign", "notifications"},
                              {"NotificationsEnabled", true},
                              {"NotificationAddress", callback.address()},
                              {"NotificationID", "tray-1"},
                              {"NotificationMaxLifeTime", 10},
                              {"NotificationPollInterval", 0}};
    // Set up before curl starts, because the login is not answered until PIN1 has been typed.
    testenv::DialogAnswerer answers;
    answers.typePin(QString::fromLatin1(sim::kPin1));
    const Result login = run(
        "curl", {"-sS", "--cacert", installed.commandCaPem, "-H", "Content-Type: application/json",
                 "--data-binary", QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)),
                 QStringLiteral("https://127.0.0.1:%1/login").arg(commandPort)});
    ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();
    // curl's exit code covers only the transport. The default of -1 makes a missing ErrorCode or
    // an answer that is not JSON fail instead of passing as 0.
    ASSERT_EQ(QJsonDocument::fromJson(login.out).object().value("ErrorCode").toInt(-1), 0)
        << login.out.toStdString();

    const auto type = [&](qsizetype index) { return callback.posts().at(index).value("Type").toInt(); };
    sim::cardEnv({"remove", QString::number(kCard)});
    // qWaitFor keeps the event loop running, which the callback server needs to accept and read
    // the post.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !callback.posts().isEmpty(); }, 30000))
        << "the removal was not posted";
    EXPECT_EQ(type(0), 1);
    EXPECT_EQ(callback.posts().at(0).value("ID").toString(), "tray-1");

    sim::cardEnv({"insert", QString::number(kCard)});
    // The count includes the removal's post, so the insertion is expected at index 1 and the
    // removal must have been posted just once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.posts().size() >= 2; }, 30000))
        << "the insertion was not posted";
    EXPECT_EQ(type(1), 2);
}

} // namespace tray_notification_test
