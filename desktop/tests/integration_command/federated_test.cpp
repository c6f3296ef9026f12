// Federated login and signing: a local HTTPS login or sign server (Python, with the test CA)
// hands out the event's parameters, the card signs, and the server receives the result, whose
// signature openssl verifies over the data the server sent.

#include "commandsupport.h"

#include "integration_card/simulatedcards.h"
#include "server/federatedclient.h"
#include "server/testhelpers.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>

namespace federated_test {

const bool g_widgets = testenv::requireWidgets();

using command::CommandEnvironment;

constexpr int kCard = 2; // org-rsa

// The test and the peer process talk through one folder: behave() writes what the peer shall
// answer, and requests() reads back what the peer received. The command interface under test sits
// between them and learns the peer's address only from the request body that page() builds.
class Federated : public ::testing::Test {
protected:
    void SetUp() override {
        env = std::make_unique<CommandEnvironment>();
        env->showOnly({kCard});
        folder = testenv::freshFolder("federated");
        const QString pki = servertest::testPki();
        server = std::make_unique<servertest::PythonProcess>(
            "peer.py", QStringList{"script", folder, pki + "/server.pem", pki + "/server.key"});
        // The peer's ready line supplies the port, so the base address can only be formed once the
        // peer is running.
        base = QStringLiteral("https://localhost:%1").arg(server->readyLine());
    }

    // The object maps a request path to the answer for it, and each call replaces the whole file.
    // A path can be given a JSON answer, a raw body, a status with a location, or a delay, as the
    // tests below do.
    void behave(const QJsonObject& behaviour) const {
        testenv::writeFile(folder + "/behaviour.json", QJsonDocument(behaviour).toJson());
    }
    QList<QJsonObject> requests() const { return servertest::jsonLines(folder + "/requests.jsonl"); }
    static QJsonObject json(const QJsonObject& body) { return {{"json", body}}; }
    // The event identifier holds quotes and a line feed on purpose: it must survive parsing here
    // and escaping on the way to the peer. The parameter "server" is an address and hides the
    // member of the same name.
    QJsonObject page(const char* serverKey, const char* eventKey, const QString& server) const {
        return {{"MinVersion", VersionNumber::currentText()}, {serverKey, server}, {eventKey, "ev-\"7\"\n"}};
    }

    std::unique_ptr<CommandEnvironment> env;
    QString folder;
    std::unique_ptr<servertest::PythonProcess> server;
    QString base;
};

// One row ties together what must match: the two keys in the page's request, the two paths on the
// peer, and the PIN and certificate that belong to the operation.
struct FlowCase {
    const char* path;
    const char* serverKey;
    const char* eventKey;
    const char* parameters;
    const char* result;
    const char* pin;
    const char* certificate;
};

TEST_F(Federated, LoginAndSignRunWithTheServersParameters) {
    const QList<FlowCase> cases = {
        {"/login", "LoginServer", "LoginServerEventID", "/User/GetServerLoginParameters",
         "/User/SetServerLoginResult", sim::kPin1, "auth"},
        {"/sign", "SignServer", "SignServerEventID", "/User/GetServerSignParameters",
         "/User/SetServerSignResult", sim::kPin2, "sign"},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.path);
        // The peer's record grows over the whole test, so it is removed to let the count below
        // cover this case alone.
        QFile::remove(folder + "/requests.jsonl");
        const QString data = QStringLiteral("federated %1").arg(c.path);
        // The answer also names a LoginServer under ".invalid", a domain that never resolves. The
        // result must still go to the address the page gave, which the second recorded request
        // shows.
        behave({{c.parameters, json({{"ServerErrorCode", 0},
                                     {"MinVersion", VersionNumber::currentText()},
                                     {"DataToSign", data},
                                     {"HashAlgorithm", "SHA256"},
                                     {"LoginServer", "https://elsewhere.invalid"}})},
                {c.result, json({{"ServerErrorCode", 0}})}});
        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(c.pin));
        const command::Response response =
            env->post(c.path, QJsonDocument(page(c.serverKey, c.eventKey, base)).toJson());
        // The whole object is compared: the page learns only the error code, while certificate and
        // signature go to the peer alone.
        EXPECT_EQ(response.json(), (QJsonObject{{"ErrorCode", 0}})) << response.body.toStdString();
        EXPECT_TRUE(answers.done());

        const QList<QJsonObject> seen = requests();
        // Fatal, because the lines below index both requests.
        ASSERT_EQ(seen.size(), 2);
        EXPECT_EQ(seen.at(0).value("path").toString(), c.parameters);
        // The event identifier is written by the JSON writer; the key order is the servers'.
        const QByteArray eventKey = QByteArray(c.path) == "/login" ? "LoginEventID" : "SignEventID";
        // The record keeps the body in base64, so the comparison is exact to the byte, key order
        // and escapes included. DriverPort is the port of the first command server, the one that
        // took the page's request.
        EXPECT_EQ(QByteArray::fromBase64(seen.at(0).value("body").toString().toLatin1()),
                  "{\"" + eventKey +
                      "\":\"ev-\\\"7\\\"\\n\",\"DriverPort\":" + QByteArray::number(env->port()) + "}");
        const QJsonObject result = seen.at(1).value("json").toObject();
        EXPECT_EQ(seen.at(1).value("path").toString(), c.result);
        EXPECT_EQ(result.value(QString::fromLatin1(eventKey)).toString(), "ev-\"7\"\n");
        EXPECT_EQ(result.value("ErrorCode").toInt(), 0);
        const QByteArray certificate =
            QByteArray::fromBase64(result.value("CertificateData").toString().toLatin1());
        EXPECT_EQ(certificate, sim::cardFile(kCard, c.certificate));
        // An empty text means that openssl accepted the signature. The digest is computed here
        // from the text the peer handed out, with the SHA256 it asked for, so signing other data
        // or using another hash would fail.
        EXPECT_EQ(sim::opensslVerify(
                      certificate, QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Sha256),
                      "sha256", QByteArray::fromBase64(result.value("Signature").toString().toLatin1()),
                      false, false),
                  QString());
    }
}

// The codes fall into three groups. 1191 means no answer was obtained, 1192 passes on the peer's
// own error code and message, and 1193 means an answer came without a ServerErrorCode. The request
// count shows how far each exchange got.
TEST_F(Federated, ServerAnswersAndFailures) {
    struct Case {
        const char* name;
        QJsonObject behaviour;
        QString server;
        QJsonObject expected;
        int requests;
    };
    const QString longLabel(64, QLatin1Char('a'));
    const QString pki = servertest::testPki();
    // This second peer has its own folder, while requests() reads the fixture's folder only.
    servertest::PythonProcess untrusted("peer.py", {"script", testenv::freshFolder("untrusted"),
                                                    pki + "/untrusted.pem", pki + "/untrusted.key"});
    // In the last row the login itself fails, yet the page gets ErrorCode 0: the peer accepted the
    // result, and the login's own error travels inside that result.
    const QList<Case> cases = {
        {"server error",
         {{"/User/GetServerLoginParameters",
           json({{"ServerErrorCode", 17}, {"ServerErrorMessage", "no such event"}})}},
         base,
         {{"ErrorCode", 1192}, {"ServerErrorCode", 17}, {"ServerErrorMessage", "no such event"}},
         1},
        {"no code",
         {{"/User/GetServerLoginParameters", QJsonObject{{"body", "<html></html>"}}}},
         base,
         {{"ErrorCode", 1193}},
         1},
        {"http on another host", {}, "http://partner.example:8080", {{"ErrorCode", 1191}}, 0},
        {"untrusted certificate", {}, "https://localhost:" + untrusted.readyLine(), {{"ErrorCode", 1191}}, 0},
        // A redirect is not followed: its empty answer holds no ServerErrorCode.
        {"redirect",
         {{"/User/GetServerLoginParameters",
           QJsonObject{{"status", 307}, {"location", base + "/elsewhere"}}}},
         base,
         {{"ErrorCode", 1193}},
         1},
        // A name the resolver refuses itself (a label longer than 63 characters), so nothing is
        // asked of any name server.
        {"unresolvable", {}, "https://" + longLabel + ".example", {{"ErrorCode", 1191}}, 0},
        {"login fails, result accepted",
         {{"/User/GetServerLoginParameters", json({{"ServerErrorCode", 0}, {"DataToSign", "x"}})},
          {"/User/SetServerLoginResult", json({{"ServerErrorCode", 0}})}},
         base,
         {{"ErrorCode", 0}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In cases that expect 0 requests the file stays absent, which must count as an empty
        // list.
        QFile::remove(folder + "/requests.jsonl");
        behave(c.behaviour);
        const command::Response response =
            env->post("/login", QJsonDocument(page("LoginServer", "LoginServerEventID", c.server)).toJson());
        EXPECT_EQ(response.json(), c.expected) << response.body.toStdString();
        EXPECT_EQ(requests().size(), c.requests);
    }
    // The failed login (no MinVersion from the server) reached the server inside the result.
    EXPECT_EQ(requests().at(1).value("json").toObject().value("ErrorCode").toInt(), 1006);
}

// The peer's delay outlasts the 1500 ms limit. The code is the same 1191 as for an unreachable
// server, so the page cannot tell the two apart. No PIN is queued, since the parameters never
// arrive and nothing is signed.
TEST_F(Federated, ASilentServerTimesOut) {
    env->commandInterface().setFederatedTimeout(1500);
    behave({{"/User/GetServerSignParameters",
             QJsonObject{{"delay", 5}, {"json", QJsonObject{{"ServerErrorCode", 0}}}}}});
    const command::Response response =
        env->post("/sign", QJsonDocument(page("SignServer", "SignServerEventID", base)).toJson());
    EXPECT_EQ(response.json(), (QJsonObject{{"ErrorCode", 1191}}));
    env->commandInterface().setFederatedTimeout(FederatedClient::kRequestTimeoutMs);
}

// No environment is needed, as the function is static. The five characters a"b\c become a\"b\\c
// between the quotes, and a null string is written as an empty one, not as JSON null.
TEST(FederatedBodies, ParameterBodyEscapesTheIdentifier) {
    EXPECT_EQ(FederatedClient::parameterBody("LoginEventID", "a\"b\\c", 44304),
              "{\"LoginEventID\":\"a\\\"b\\\\c\",\"DriverPort\":44304}");
    EXPECT_EQ(FederatedClient::parameterBody("SignEventID", QString(), 1),
              "{\"SignEventID\":\"\",\"DriverPort\":1}");
}

} // namespace federated_test
