// The command servers towards slow, idle, hostile and overlapping local clients: none of them
// holds up another request, a request that is not whole within the time-out is closed, a refused
// or oversized request is answered from its header block, a request on the port that waits in a
// card dialog is read and answered at once, TLS sessions are resumed, and the request log keeps
// no credentials.

#include "commandsupport.h"

#include "server/testhelpers.h"
#include "support/dialoganswerer.h"
#include "support/rawclient.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace clients_test {

const bool g_widgets = testenv::requireWidgets();

using command::CommandEnvironment;
using command::Response;

// A whole "/ping" request, as rawclient.py takes it (escapes in the text).
const QString kPing = QStringLiteral("POST /ping HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Type: "
                                     "application/json\\r\\nContent-Length: 2\\r\\n\\r\\n{}");

QJsonObject answerBody(const QJsonObject& seen) {
    const QByteArray answer = seen.value("answer").toString().toLatin1();
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}

QJsonObject pingAnswer() {
    return QJsonObject{{"DriverVersion", VersionNumber::currentText()}};
}

class CommandClients : public ::testing::Test {
protected:
    void SetUp() override { env = std::make_unique<CommandEnvironment>(); }
    void TearDown() override {
        env.reset();
        command::setUserSettings({{"AllowedOrigins", QVariant()}});
    }
    QStringList client(const QString& mode, const QStringList& options = {}) const {
        return QStringList{mode, QString::number(env->port()), "--tls"} + options;
    }
    std::unique_ptr<CommandEnvironment> env;
};

TEST_F(CommandClients, IdleAndSlowClientsHoldUpNoOtherRequest) {
    // A long time-out: a server that waited for any one of these clients would keep the others
    // waiting far beyond the clients' own limits.
    command::setUserSettings({{"HttpsTimeout", 15000}});
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, i % 2 == 0 ? env->port() : env->secondPort());
    }
    testenv::RawClient idleTls(client("idle", {"--wait", "30"}));
    // 44 bytes, one every 200 ms: whole well within the time-out.
    testenv::RawClient slow(client("send", {"--interval", "200", "--wait", "40", "--request",
                                            "POST /ping HTTP/1.1\\r\\nContent-Length: 2\\r\\n\\r\\n{}"}));

    for (const quint16 port : {env->port(), env->secondPort()}) {
        SCOPED_TRACE(port);
        const Response ping = env->curl(
            {"-i", "--max-time", "10", "--data-binary", "{}", env->url("/ping", port)}, QString(), port);
        ASSERT_EQ(ping.exitCode, 0) << ping.errors.toStdString();
        EXPECT_EQ(ping.json(), pingAnswer());
    }
    // The slow client's request, whole within the time-out, is answered in its turn.
    EXPECT_EQ(answerBody(slow.result()), pingAnswer());
}

TEST_F(CommandClients, ARequestNotWholeWithinTheTimeOutIsClosedUnanswered) {
    command::setUserSettings({{"HttpsTimeout", 1000}});
    // One byte every 200 ms: every byte comes well within the time-out, the whole request does not.
    const QJsonObject slow =
        testenv::runRawClient(client("send", {"--interval", "200", "--wait", "30", "--request", kPing}));
    EXPECT_TRUE(slow.value("closed").toBool());
    EXPECT_EQ(slow.value("answer").toString(), QString());
    EXPECT_LT(slow.value("sent").toInt(), 40);
    // A client that finishes the handshake and sends nothing, and one that does not even start it.
    for (const QStringList& arguments : {client("idle", {"--wait", "30"}),
                                         QStringList{"idle", QString::number(env->port()), "--wait", "30"}}) {
        const QJsonObject idle = testenv::runRawClient(arguments);
        EXPECT_TRUE(idle.value("closed").toBool());
        EXPECT_EQ(idle.value("answer").toString(), QString());
    }
    EXPECT_EQ(env->post("/ping", "{}").json(), pingAnswer());
}

TEST_F(CommandClients, ARefusedRequestIsAnsweredFromItsHeaderBlock) {
    // The body is announced and never sent: the answer must not wait for it.
    command::setUserSettings({{"HttpsTimeout", 15000}});
    const QString head = QStringLiteral("POST /login HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n%1Content-Type: "
                                        "application/json\\r\\nContent-Length: 104857600\\r\\n\\r\\n{");
    const QJsonObject refused{{"DriverVersion", VersionNumber::currentText()}, {"ErrorCode", 1140}};
    struct Case {
        const char* name;
        QString origin;
        QString user;
        const char* allowOrigin; // the Access-Control-Allow-Origin line, "" none
    };
    for (const Case& c : {Case{"page of another origin", "Origin: https://evil.example\\r\\n", QString(), ""},
                          Case{"process of another user", QString(), "nobody", "*"}}) {
        SCOPED_TRACE(c.name);
        const QJsonObject seen = testenv::runRawClient(
            client("send", {"--wait", "20", "--request", head.arg(c.origin)}), 90000, c.user);
        const QString answer = seen.value("answer").toString();
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.toStdString();
        const QByteArray expected = QByteArray(c.allowOrigin).isEmpty()
                                        ? QByteArray()
                                        : "Access-Control-Allow-Origin: " + QByteArray(c.allowOrigin);
        EXPECT_EQ(answer.contains("Access-Control-Allow-Origin"), !expected.isEmpty())
            << answer.toStdString();
        EXPECT_TRUE(answer.toLatin1().contains(expected)) << answer.toStdString();
        EXPECT_EQ(answerBody(seen), refused);
        EXPECT_TRUE(seen.value("closed").toBool());
    }
}

TEST_F(CommandClients, AnOversizedBodyIsAnsweredInTheCommandConvention) {
    command::setUserSettings({{"AllowedOrigins", QStringList{"https://partner.example"}}});
    const QJsonObject seen = testenv::runRawClient(
        client("send", {"--wait", "20", "--request",
                        "POST /login HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nOrigin: https://partner.example\\r\\n"
                        "Content-Type: application/json\\r\\nContent-Length: 125829120\\r\\n\\r\\n{"}));
    const QString answer = seen.value("answer").toString();
    EXPECT_TRUE(
        answer.startsWith("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: https://partner.example\r\n"))
        << answer.toStdString();
    EXPECT_TRUE(answer.contains("\r\nContent-Type: application/json\r\n")) << answer.toStdString();
    EXPECT_EQ(answerBody(seen), (QJsonObject{{"ErrorCode", 1020}}));
    EXPECT_TRUE(seen.value("closed").toBool());
}

TEST_F(CommandClients, ARequestOnThePortThatWaitsInADialogIsAnsweredAtOnce) {
    env->showOnly({2});
    testenv::DialogAnswerer answers;
    Response ping;
    Response login;
    answers.then([&](QWidget* dialog) {
        // The first request waits in this dialog on the same port.
        ping = env->post("/ping", "{}", {"--max-time", "20"});
        login = env->post("/login", command::loginBody("second"), {"--max-time", "20"});
        static_cast<QDialog*>(dialog)->reject();
    });
    const QJsonObject first = env->post("/login", command::loginBody("first")).json();
    EXPECT_TRUE(answers.done());
    EXPECT_EQ(first.value("ErrorCode").toInt(), 1002);
    EXPECT_EQ(ping.exitCode, 0) << ping.errors.toStdString();
    EXPECT_EQ(ping.json(), pingAnswer());
    EXPECT_EQ(login.exitCode, 0) << login.errors.toStdString();
    EXPECT_EQ(login.json().value("ErrorCode").toInt(), 1009);
    // Nothing of the turned-away login is left to run: a dialog opening now fails the test (the
    // answerer has nothing queued for it).
    servertest::settle(1500);
}

TEST_F(CommandClients, TlsSessionsAreResumed) {
    const QJsonObject seen = testenv::runRawClient(client("resume", {"--request", kPing}));
    EXPECT_EQ(seen.value("reused").toArray(), (QJsonArray{false, true}));
    EXPECT_EQ(answerBody(seen), pingAnswer());
}

TEST_F(CommandClients, TheRequestLogKeepsNoCredentialsAndNamesARefusedOrigin) {
    const servertest::LogTail log;
    const Response response = env->post(
        "/ping?sessionid=SECRET-Q1&x=1&Ticket=SECRET-Q2", "{}",
        {"-H", "Cookie: sid=SECRET-C1; theme=dark", "-H", "Authorization: Bearer SECRET-A1", "-H",
         "X-Session-Token: SECRET-S1", "-H", "X-Login-Ticket: SECRET-T1", "-H", "X-Plain: visible"});
    EXPECT_EQ(response.json(), pingAnswer());
    const Response refused = env->post("/ping", "{}", {"-H", "Origin: https://evil.example"});
    EXPECT_EQ(refused.json().value("ErrorCode").toInt(), 1140);

    const QString text = log.text();
    EXPECT_TRUE(text.contains("Received request POST /ping?")) << text.toStdString();
    EXPECT_TRUE(text.contains("x=1")) << text.toStdString();
    EXPECT_TRUE(text.contains("x-plain: visible", Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_FALSE(text.contains("SECRET-")) << text.toStdString();
    EXPECT_TRUE(text.contains(
        QRegularExpression("Request refused: its origin is not allowed[^\n]*https://evil\\.example")))
        << text.toStdString();
}

} // namespace clients_test
