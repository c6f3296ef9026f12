// The command server through curl: every route and method, the header block, the JSON and
// Base64 conventions, the origin allowlist, the peer check, and the status, card-listing and
// activation commands against the simulated cards.

#include "commandsupport.h"

#include "core/scexception.h"
#include "integration_card/simulatedcards.h"
#include "server/testhelpers.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace server_test {

// The initialiser is there for its call: requireWidgets() runs while the program's globals are set
// up, ahead of the test bodies that answer dialogs and read the clipboard.
const bool g_widgets = testenv::requireWidgets();

using command::CommandEnvironment;
using command::Response;

constexpr int kUnactivatedCard = 4;

// Spelled out as bytes instead of built with QJsonDocument, so comparing a body with it also fixes
// the key order and the absence of white space. RoutesWithoutCards needs that exactness, since it
// compares the Base64 form of the same bytes too.
QByteArray versionAnswer() {
    return "{\"DriverVersion\":\"" + VersionNumber::currentText().toUtf8() + "\",\"ErrorCode\":1195}";
}

// Part of a byte-for-byte comparison, so the order of these lines counts. Each line carries its
// own CRLF, which lets the tests join the pieces and put Content-Length straight after them.
const QByteArray kCommonTail = "X-Content-Type-Options: nosniff\r\n"
                               "Cache-Control: no-cache, no-store, must-revalidate, private\r\n"
                               "Pragma: no-cache\r\n"
                               "Expires: 0\r\n"
                               "X-Frame-Options: DENY\r\n"
                               "X-XSS-Protection: 1; mode=block\r\n";

// Stands directly after the Access-Control-Allow-Origin line in both exact-block tests. The age is
// in seconds: 86400 is 24 hours.
const QByteArray kAccessLines = "Access-Control-Allow-Headers: content-type\r\n"
                                "Access-Control-Allow-Private-Network: true\r\n"
                                "Access-Control-Max-Age: 86400\r\n";

// The running version itself, the highest MinVersion that this build can still meet. The card
// commands need the key: without it they answer an error before they look for a card.
QByteArray minVersion() {
    return VersionNumber::currentText().toUtf8();
}

class CommandServer : public ::testing::Test {
protected:
    void SetUp() override { env = std::make_unique<CommandEnvironment>(); }
    // Runs after a failed ASSERT too, so a list set by one test cannot reach the next. The
    // environment goes first, so no server is running when the setting changes. The invalid
    // QVariant stands for "not set", which TheDefaultAllowlistIsThePartnerServiceOrigin depends
    // on.
    void TearDown() override {
        env.reset();
        command::setUserSettings({{"AllowedOrigins", QVariant()}});
    }
    std::unique_ptr<CommandEnvironment> env;
};

// The whole block is compared, including the closing blank line, so a header that is added,
// dropped or moved fails here. An OPTIONS answer has no Content-Type line, and Allow comes last,
// after Content-Length.
TEST_F(CommandServer, OptionsAnswersTheExactHeaderBlock) {
    const Response response = env->request("OPTIONS", "/login");
    ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.headers, "Access-Control-Allow-Origin: *\r\n" + kAccessLines + kCommonTail +
                                    "Content-Length: 0\r\nAllow: GET,POST,OPTIONS\r\n\r\n");
    EXPECT_TRUE(response.body.isEmpty());
}

TEST_F(CommandServer, PostPingAnswersTheExactBlockWithJson) {
    const Response response = env->post("/ping", "{}");
    ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    // Content-Type sits between the access lines and the common tail. The expected length is taken
    // from the body that arrived, so this line checks the header against the real size, while the
    // JSON comparison below checks the content.
    EXPECT_EQ(response.headers,
              "Access-Control-Allow-Origin: *\r\n" + kAccessLines + "Content-Type: application/json\r\n" +
                  kCommonTail + "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n");
    EXPECT_EQ(response.json(), (QJsonObject{{"DriverVersion", VersionNumber::currentText()}}));
}

struct RouteCase {
    const char* method;
    const char* path;
    QByteArray body;
    // Compared as it stands, even when empty: the PUT and DELETE rows expect no body at all and a
    // Content-Length of 0.
    QByteArray expectedBody; // empty: see check
    const char* contentType;
};

TEST_F(CommandServer, RoutesWithoutCards) {
    const QByteArray kVersionAnswer = versionAnswer();
    // Every row expects status 200, because errors are told in the body. "e30=" is Base64 for
    // "{}", so the second POST to /nothing gets the same answer in Base64, still labelled
    // application/json. GET /ping and POST /ping/x both get the 1195 answer: the ping command
    // needs the POST method and the exact path.
    const QList<RouteCase> cases = {
        {"GET",
         "/",
         {},
         "<html><head><title>Velmora ID testpage</title></head><body>Test page loaded OK</body></html>",
         "text/html"},
        {"GET", "/ping", {}, kVersionAnswer, "application/json"},
        {"GET", "/anything?x=1", {}, kVersionAnswer, "application/json"},
        {"POST", "/nothing", "{}", kVersionAnswer, "application/json"},
        {"POST", "/nothing", "e30=", kVersionAnswer.toBase64(), "application/json"},
        {"POST", "/ping/x", "{}", kVersionAnswer, "application/json"},
        {"PUT", "/ping", "{}", "", "application/json"},
        {"DELETE", "/ping", {}, "", "application/json"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const Response response = env->request(c.method, c.path, c.body);
        ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
        EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(response.body, c.expectedBody);
        EXPECT_EQ(response.header("Content-Type"), QByteArray(c.contentType));
        EXPECT_EQ(response.header("Content-Length"), QByteArray::number(c.expectedBody.size()));
    }
}

// HEAD reports a length of 0, not the length of the body that GET /ping would send.
TEST_F(CommandServer, HeadAnswersAnEmptyJsonAnswer) {
    const Response response = env->request("HEAD", "/ping");
    ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(response.header("Content-Length"), "0");
}

TEST_F(CommandServer, PingPathsCaseQueryAndSystemInformation) {
    for (const char* path : {"/ping", "/PING", "/ping?x=1"}) {
        SCOPED_TRACE(path);
        // An empty body is answered in plain JSON, unlike a body of white space, which
        // Base64Convention shows to be taken as Base64. The three paths show that neither letter
        // case nor a query string affects the route.
        const Response response = env->post(path, "");
        EXPECT_EQ(response.json(), (QJsonObject{{"DriverVersion", VersionNumber::currentText()}}));
    }
    const QJsonObject info = env->post("/ping", "{\"GetSystemInfo\":\"1\"}").json();
    // QJsonObject::keys() returns the keys sorted, so this list has to stay in alphabetical order
    // whatever order the server writes.
    EXPECT_EQ(info.keys(), (QStringList{"ComputerName", "DriverVersion", "RemoteClientName", "UserName"}));
    EXPECT_EQ(info.value("ComputerName").toString(), QHostInfo::localHostName());
    EXPECT_EQ(info.value("RemoteClientName"), QJsonValue(QString()));
}

TEST_F(CommandServer, Base64Convention) {
    const QByteArray request = QByteArray("{\"GetSystemInfo\":\"1\"}").toBase64();
    const Response encoded = env->post("/ping", request);
    const QJsonObject decoded = QJsonDocument::fromJson(QByteArray::fromBase64(encoded.body)).object();
    // Four is the number of keys that GetSystemInfo yields, so the request was decoded and its
    // option read; a plain ping would give one.
    EXPECT_EQ(decoded.size(), 4);
    // A brace is not in the Base64 alphabet, so the first character is enough to tell the two
    // forms apart.
    EXPECT_FALSE(encoded.body.startsWith('{'));

    // Leading white space before "{" is JSON; white space alone is Base64 of nothing.
    EXPECT_EQ(env->post("/ping", "  \n{\"GetSystemInfo\":\"1\"}").json().size(), 4);
    const Response blank = env->post("/ping", "   ");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromBase64(blank.body)).object(),
              (QJsonObject{{"DriverVersion", VersionNumber::currentText()}}));

    // A parser's failure is answered in plain JSON, also for a Base64 request.
    const Response failed =
        env->post("/login", QByteArray("{\"ReaderMode\":\"bogus\",\"MinVersion\":\"1.0.0.0\"}").toBase64());
    // The object holds the error code alone, without the DriverVersion that the ping and refusal
    // answers carry.
    EXPECT_EQ(failed.json(), (QJsonObject{{"ErrorCode", 1188}}));
    EXPECT_EQ(failed.statusLine, "HTTP/1.1 200 OK");
}

TEST_F(CommandServer, OriginsOutsideTheAllowlistAreRefused) {
    command::setUserSettings(
        {{"AllowedOrigins", QStringList{"https://partner.example", "http://localhost:8080"}}});

    struct Case {
        const char* origin;
        bool allowed;
    };
    const QList<Case> cases = {{"https://partner.example", true},
                               {"https://partner.example:443", true},
                               {"http://localhost:8080", true},
                               {"https://evil.example", false},
                               {"http://partner.example", false},
                               {"https://partner.example.evil", false},
                               {"null", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        const Response response = env->post("/ping", "{}", {"-H", QStringLiteral("Origin: ") + c.origin});
        ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
        EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
        if (c.allowed) {
            // The header repeats the origin as the client sent it, with ":443" if it was there,
            // not the spelling in the list: browsers compare it with their own origin text.
            EXPECT_EQ(response.header("Access-Control-Allow-Origin"), QByteArray(c.origin));
            // The answer differs by origin, so a cache must not hand one origin's answer to
            // another.
            EXPECT_EQ(response.header("Vary"), "Origin");
            EXPECT_EQ(response.json(), (QJsonObject{{"DriverVersion", VersionNumber::currentText()}}));
        } else {
            // The refusal is still a 200 with a JSON body. Leaving out this header is what makes a
            // browser keep that body from the page.
            EXPECT_FALSE(response.headers.contains("Access-Control-Allow-Origin"));
            EXPECT_EQ(response.json(),
                      (QJsonObject{{"DriverVersion", VersionNumber::currentText()}, {"ErrorCode", 1140}}));
            EXPECT_TRUE(response.headers.contains("Access-Control-Max-Age: 86400\r\n"));
        }
    }
    // A preflight from a refused origin gets no Allow line either.
    const Response preflight = env->request("OPTIONS", "/login", {}, {"-H", "Origin: https://evil.example"});
    // The colon matters: names such as Access-Control-Allow-Headers contain "Allow-" but not
    // "Allow:", so only the plain Allow header can match.
    EXPECT_FALSE(preflight.headers.contains("Allow:"));
    EXPECT_EQ(preflight.json().value("ErrorCode").toInt(), 1140);
}

// Sets no list of its own, so it holds only while AllowedOrigins is unset.
TEST_F(CommandServer, TheDefaultAllowlistIsThePartnerServiceOrigin) {
    const Response partner = env->post("/ping", "{}", {"-H", "Origin: https://lumo.velmora.fi"});
    EXPECT_EQ(partner.header("Access-Control-Allow-Origin"), "https://lumo.velmora.fi");
    const Response other = env->post("/ping", "{}", {"-H", "Origin: https://example.org"});
    EXPECT_EQ(other.json().value("ErrorCode").toInt(), 1140);
}

TEST_F(CommandServer, AnotherUsersProcessIsNotServed) {
    for (const char* method : {"POST", "GET", "OPTIONS"}) {
        SCOPED_TRACE(method);
        // curl() takes the raw arguments, so -i is given here to get the headers into the output.
        // The peer check comes before the method is handled: OPTIONS gets the same JSON refusal as
        // POST and GET, with no Allow line.
        const Response response = env->curl({"-i", "-X", method, "--data-binary", "{}", env->url("/ping")},
                                            QStringLiteral("nobody"));
        ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
        EXPECT_EQ(response.json(),
                  (QJsonObject{{"DriverVersion", VersionNumber::currentText()}, {"ErrorCode", 1140}}));
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        EXPECT_FALSE(response.headers.contains("Allow:"));
    }
}

// Python is used because the test needs control of the socket family: an AF_INET6 socket connects
// to the mapped form of 127.0.0.1. The script turns check_hostname off before it sets CERT_NONE,
// as Python rejects the reverse order. It ignores Content-Length and reads until the connection
// closes, so it also relies on the server closing after one answer.
TEST_F(CommandServer, ADualStackClientIsFoundThroughItsMappedAddress) {
    // An IPv6 socket reaching the IPv4 server shows up in the IPv6 table with a mapped address.
    const QString script = QStringLiteral(
        "import socket, ssl, sys\n"
        "s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)\n"
        "s.connect(('::ffff:127.0.0.1', int(sys.argv[1])))\n"
        "c = ssl.create_default_context(); c.check_hostname = False; c.verify_mode = ssl.CERT_NONE\n"
        "t = c.wrap_socket(s)\n"
        "t.sendall(b'POST /ping HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 2\\r\\n\\r\\n{}')\n"
        "data = b''\n"
        "while True:\n"
        "    chunk = t.recv(4096)\n"
        "    if not chunk: break\n"
        "    data += chunk\n"
        "sys.stdout.write(data.decode())\n");
    const command::ProcessResult result =
        command::runWhileServing(servertest::python(), {"-c", script, QString::number(env->port())});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(result.out.contains("\"DriverVersion\"")) << result.out.toStdString();
    // The refusal code must be absent: a client whose owner could not be found would otherwise
    // still pass the two checks above, since a refusal also has status 200 and a DriverVersion.
    EXPECT_FALSE(result.out.contains("1140")) << result.out.toStdString();
}

// The body is Base64 of UTF-8 text, and the accented letters and the euro sign would come out
// wrong if the bytes were read as Latin-1. The answer is the bare word OK, neither JSON nor
// Base64, although the request was encoded and the type says JSON.
TEST_F(CommandServer, CopyToClipboard) {
    const QString text = QString::fromUtf8("Hyvää päivää \xe2\x82\xac");
    const Response response = env->post("/copytoclipboard", text.toUtf8().toBase64());
    EXPECT_EQ(response.body, "OK");
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

TEST_F(CommandServer, PingCardAndGetCards) {
    env->showOnly({0, 3});
    const QByteArray rsaAuth = sim::cardFile(0, "auth");
    const QByteArray ecAuth = sim::cardFile(3, "auth");
    const QString rsaNumber = command::regNumberOf(rsaAuth);

    // Gate: no keys, no version.
    EXPECT_EQ(env->post("/getcards", "{}").json(),
              (QJsonObject{{"Cards", QJsonArray()},
                           {"DriverVersion", VersionNumber::currentText()},
                           {"ErrorCode", 1020}}));
    // The card is in its reader and the number is right, so only the missing MinVersion can cause
    // this error. The two commands report that same lack with different codes, 1020 and 1006.
    EXPECT_EQ(env->post("/pingcard", "{\"RegNumber\":\"" + rsaNumber.toUtf8() + "\"}")
                  .json()
                  .value("ErrorCode")
                  .toInt(),
              1006);

    const QJsonObject cards = env->post("/getcards", "{\"MinVersion\":\"" + minVersion() + "\"}").json();
    EXPECT_EQ(cards.value("ErrorCode").toInt(), 0);
    // The order of the cards is left open. A size of two, with both certificates found in the
    // list, rules out a missing, extra or repeated card.
    QList<QByteArray> listed;
    for (const QJsonValue& card : cards.value("Cards").toArray()) {
        const QJsonObject object = card.toObject();
        EXPECT_EQ(object.keys(), (QStringList{"CertificateData", "FirstName", "LastName", "RegNumber"}));
        listed.append(QByteArray::fromBase64(object.value("CertificateData").toString().toLatin1()));
    }
    EXPECT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed.contains(rsaAuth));
    EXPECT_TRUE(listed.contains(ecAuth));

    // An issuer filter that matches no card turns the listing into error 1008 with an empty array,
    // although two cards are present.
    const QJsonObject none =
        env->post("/getcards", "{\"MinVersion\":\"" + minVersion() + "\",\"ValidIssuers\":[\"CN=Nobody\"]}")
            .json();
    EXPECT_EQ(none.value("ErrorCode").toInt(), 1008);
    EXPECT_TRUE(none.value("Cards").toArray().isEmpty());

    EXPECT_EQ(env->post("/pingcard", "{\"MinVersion\":\"" + minVersion() + "\",\"RegNumber\":\"" +
                                         rsaNumber.toUtf8() + "\"}")
                  .json()
                  .value("ErrorCode")
                  .toInt(),
              0);
    // A well-formed request for a number that neither card holds gives 1001, which keeps "card not
    // there" apart from the version error above.
    EXPECT_EQ(
        env->post("/pingcard", "{\"MinVersion\":\"" + minVersion() + "\",\"RegNumber\":\"000000-0000\"}")
            .json()
            .value("ErrorCode")
            .toInt(),
        1001);
    // A Base64 request is answered in Base64.
    const Response encoded = env->post("/getcards", ("{\"MinVersion\":\"" + minVersion() + "\"}").toBase64());
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromBase64(encoded.body))
                  .object()
                  .value("Cards")
                  .toArray()
                  .size(),
              2);
}

TEST_F(CommandServer, ActivateCancelledAndTimedOut) {
    env->showOnly({kUnactivatedCard});
    const QByteArray body = "{\"MinVersion\":\"" + minVersion() + "\",\"PINTimeout\":30,\"Language\":\"fi\"}";
    QStringList languages;
    // The lambda refers to a local list, and the connection lasts as long as the command
    // interface. Anything that may emit this signal therefore has to happen before the test
    // returns.
    QObject::connect(&env->commandInterface(), &HttpInterface::LanguageChanged,
                     [&](const QString& language) { languages.append(language); });
    {
        // The answerer must exist before the request, as post() returns only with the command's
        // answer, which waits for the dialog. Each block has its own, so the cancel cannot affect
        // the request that is meant to time out.
        testenv::DialogAnswerer answers;
        answers.cancel();
        EXPECT_EQ(env->post("/activate", body).json().value("ErrorCode").toInt(), 1002);
    }
    {
        testenv::DialogAnswerer answers;
        answers.expire();
        EXPECT_EQ(env->post("/activate", body).json().value("ErrorCode").toInt(), 1005);
    }
    // Two requests asked for "fi" but the signal came once: it tells of a change, not of each
    // request.
    EXPECT_EQ(languages, QStringList{"fi"});
    // Both ways out of the dialog, cancel and time-out, must clear this state. It is read through
    // the class, not through an instance, so it does not belong to one environment.
    EXPECT_FALSE(HttpInterface::cardOperationInProgress());
    // No answerer is set up here: without MinVersion the command has to fail before it opens a
    // dialog.
    EXPECT_EQ(env->post("/activate", "{\"PINTimeout\":30}").json().value("ErrorCode").toInt(), 1006);
    // Undoes the switch to "fi". It comes after the check of the list, so a signal from this call
    // is not counted there.
    env->commandInterface().setLanguage("en");
}

} // namespace server_test
