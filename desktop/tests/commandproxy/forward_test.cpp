// The forward-message command and the forward proxy against local HTTPS servers (Python, with
// the test CA). The proxy's "local" environment is localhost:44300, a fixed port: this
// folder's tests hold the command_ports lock.

#include "integration_command/commandsupport.h"

#include "core/messagelogger.h"
#include "server/testhelpers.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxyFactory>
#include <QTcpServer>

namespace {

using command::CommandEnvironment;
using command::Response;

// A scripted HTTPS service in a Python process. The two sides talk through files in a fresh
// folder: the test writes behaviour.json, and what the script received is read back from
// requests.jsonl. The process belongs to this object.
class ForwardPeer {
public:
    // An empty port is left out of the arguments, and the script's ready line then tells the port
    // in use. Waiting for that line also keeps a test from connecting before the script is ready.
    explicit ForwardPeer(const QString& certificate = "server", const QString& port = QString()) {
        folder = testenv::freshFolder("peer");
        const QString pki = servertest::testPki();
        QStringList arguments{"script", folder, pki + "/" + certificate + ".pem",
                              pki + "/" + certificate + ".key"};
        if (!port.isEmpty()) {
            arguments << port;
        }
        process = std::make_unique<servertest::PythonProcess>("peer.py", arguments);
        this->port = process->readyLine();
    }
    // Maps paths to behaviour, such as a status, a body, a delay or a stall. The process is
    // already running by then, so tests call this before sending the request that needs it.
    void behave(const QJsonObject& behaviour) const {
        testenv::writeFile(folder + "/behaviour.json", QJsonDocument(behaviour).toJson());
    }
    // One object per request, in order of arrival. Tests read the method, the path, the headers as
    // name and value pairs, and a connection number that is equal for requests sharing a
    // connection.
    QList<QJsonObject> requests() const { return servertest::jsonLines(folder + "/requests.jsonl"); }

    QString folder;
    QString port;
    std::unique_ptr<servertest::PythonProcess> process;
};

// Builds a complete request with Address and Data in base64 and a time-out of 10 seconds. Members
// in extra replace those of the same name, since insert overwrites: {"Timeout", 1} turns 10 into
// 1.
QByteArray forwardBody(const QString& address, const QByteArray& data, const QJsonObject& extra = {}) {
    QJsonObject object{{"EventID", "event-1"},
                       {"ContentType", "application/xml"},
                       {"Data", QString::fromLatin1(data.toBase64())},
                       {"Address", QString::fromLatin1(address.toUtf8().toBase64())},
                       {"Timeout", 10}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        object.insert(it.key(), it.value());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An answer without Data decodes to an empty array, so failed cases can be compared with "".
QByteArray decoded(const QJsonObject& answer) {
    return QByteArray::fromBase64(answer.value("Data").toString().toLatin1());
}

class ForwardMessage : public ::testing::Test {
protected:
    void SetUp() override {
        servertest::trustTestCa();
        env = std::make_unique<CommandEnvironment>();
    }
    std::unique_ptr<CommandEnvironment> env;
};

TEST_F(ForwardMessage, EchoComesBackWithTheEventAndExactlyThePartsHeaders) {
    ForwardPeer peer;
    // The text has 25 characters but 28 bytes in UTF-8, as each "ä" takes two; the content-length
    // expected below counts bytes.
    const QByteArray payload = "<message>päivää</message>";
    const Response response = env->post(
        "/forwardmessage", forwardBody("https://localhost:" + peer.port + "/api/in?query=1#f", payload));
    const QJsonObject answer = response.json();
    EXPECT_EQ(answer.keys(), (QStringList{"Data", "ErrorCode", "EventID"}));
    EXPECT_EQ(answer.value("ErrorCode").toInt(), 0);
    EXPECT_EQ(answer.value("EventID").toString(), "event-1");
    EXPECT_EQ(decoded(answer), payload);

    const QList<QJsonObject> seen = peer.requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.at(0).value("method").toString(), "POST");
    EXPECT_EQ(seen.at(0).value("path").toString(), "/api/in");
    QStringList headers;
    for (const QJsonValue& header : seen.at(0).value("headers").toArray()) {
        headers.append(header.toArray().at(0).toString().toLower() + ": " +
                       header.toArray().at(1).toString());
    }
    headers.sort();
    // The whole set is compared, so any header added on the way, such as a user agent, fails the
    // test. Names are lower-cased and the lines sorted because case and order are not under test.
    EXPECT_EQ(headers, (QStringList{"content-length: " + QString::number(payload.size()),
                                    "content-type: application/xml", "host: localhost:" + peer.port}));
}

TEST_F(ForwardMessage, AMessageTheServiceNeverTakesIs1084) {
    ForwardPeer peer;
    // The service stalls for 60 seconds, far beyond the request's 3, so the time-out has to end
    // the sending.
    peer.behave({{"/stalled", QJsonObject{{"stall", 60}}}});
    // More than the socket buffers of both sides hold while the service reads nothing.
    const QByteArray data(8 * 1024 * 1024, 'x');
    const QJsonObject answer =
        env->post("/forwardmessage",
                  forwardBody("https://localhost:" + peer.port + "/stalled", data, {{"Timeout", 3}}),
                  {"-H", "Expect:"})
            .json();
    EXPECT_EQ(answer.value("ErrorCode").toInt(), 1084);
    EXPECT_EQ(answer.value("EventID").toString(), "event-1");
}

TEST_F(ForwardMessage, FailuresAndStatusCodes) {
    ForwardPeer peer;
    ForwardPeer untrusted("untrusted");
    peer.behave({{"/missing", QJsonObject{{"status", 404}, {"body", "not found"}}},
                 {"/silent", QJsonObject{{"delay", 4}}},
                 {"/big", QJsonObject{{"body", QString(100, 'x')}}}});
    // Listening and closing again yields a port number that was free a moment ago, so connecting
    // to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refusedPort = QString::number(closed.serverPort());
    closed.close();

    struct Case {
        const char* name;
        QByteArray body;
        int code;
        QByteArray data;
    };
    const QString https = "https://localhost:" + peer.port;
    // The codes name the stage that failed: 1020 a malformed request, 1086 an address that is not
    // a usable https URL, 1083 no connection or no accepted certificate, 1085 no answer in time. A
    // 404 is an answer, so it gives 0 and its body. The silent service waits 4 seconds against a
    // time-out of 1. The content type with a line break is refused because it would start another
    // header line; the three-key body lacks Address.
    const QList<Case> cases = {
        {"status 404 passes", forwardBody(https + "/missing", "x"), 0, "not found"},
        {"plain http", forwardBody("http://localhost:" + peer.port + "/x", "x"), 1086, ""},
        {"not a URL", forwardBody("::::", "x"), 1086, ""},
        {"untrusted certificate", forwardBody("https://localhost:" + untrusted.port + "/x", "x"), 1083, ""},
        {"refused port", forwardBody("https://localhost:" + refusedPort + "/x", "x"), 1083, ""},
        {"silent server", forwardBody(https + "/silent", "x", {{"Timeout", 1}}), 1085, ""},
        {"line break in the content type",
         forwardBody(https + "/x", "x", {{"ContentType", "text/plain\r\nX-Injected: 1"}}), 1020, ""},
        {"three keys",
         QJsonDocument(QJsonObject{{"EventID", "event-1"}, {"ContentType", "a/b"}, {"Data", ""}}).toJson(),
         1020, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject answer = env->post("/forwardmessage", c.body).json();
        EXPECT_EQ(answer.value("ErrorCode").toInt(), c.code);
        EXPECT_EQ(answer.value("EventID").toString(), "event-1");
        EXPECT_EQ(decoded(answer), c.data);
    }
    // A request without EventID is answered by the server with the bare code.
    EXPECT_EQ(env->post("/forwardmessage", "{\"ContentType\":\"a\",\"Data\":\"\"}").json(),
              (QJsonObject{{"ErrorCode", 1020}}));
    // Nothing that failed reached the peer's paths.
    for (const QJsonObject& request : peer.requests()) {
        // The path /silent is not part of this check: that request does get sent, and only its
        // answer is late.
        EXPECT_NE(request.value("path").toString(), "/x");
    }
}

// The proxy's error body, byte for byte: CRLF line ends and an empty message element. Only the
// code varies.
QByteArray errorXml(int code) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<response>\r\n<error>\r\n<message "
           "language=\"fi\"></message>\r\n"
           "<code>" +
           QByteArray::number(code) + "</code>\r\n</error>\r\n</response>\r\n";
}

class ForwardProxy : public ::testing::Test {
protected:
    void SetUp() override {
        servertest::trustTestCa();
        env = std::make_unique<CommandEnvironment>();
        service = std::make_unique<ForwardPeer>("server", "44300");
        // The script reports the port it really got; with another one the proxy's local
        // environment would have no service behind it.
        ASSERT_EQ(service->port, "44300");
    }
    std::unique_ptr<CommandEnvironment> env;
    std::unique_ptr<ForwardPeer> service;
};

TEST_F(ForwardProxy, AnswersPassThroughOverOneConnection) {
    service->behave(
        {{"/api/items", QJsonObject{{"status", 201}, {"json", QJsonObject{{"id", 7}}}}},
         {"/api/missing",
          QJsonObject{{"status", 404}, {"body", "{\"e\":1}"}, {"contentType", "application/problem+json"}}}});
    const Response first =
        env->post("/forward/local/api/items?drop=1", "{\"name\":\"x\"}", {"-H", "X-Custom: kept"});
    EXPECT_EQ(first.statusLine, "HTTP/1.1 201 Created");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    EXPECT_EQ(QJsonDocument::fromJson(first.body).object(), (QJsonObject{{"id", 7}}));
    EXPECT_EQ(first.header("Access-Control-Allow-Origin"), "*");

    // Environment names are matched without regard to case, and an error status passes through
    // with its own content type and body.
    const Response second = env->post("/forward/LOCAL/api/missing", "{}");
    EXPECT_EQ(second.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(second.header("Content-Type"), "application/problem+json");
    EXPECT_EQ(second.body, "{\"e\":1}");

    const QList<QJsonObject> seen = service->requests();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.at(0).value("path").toString(), "/api/items");
    EXPECT_EQ(seen.at(1).value("path").toString(), "/api/missing");
    EXPECT_EQ(seen.at(0).value("connection").toInt(), seen.at(1).value("connection").toInt())
        << "one TLS connection for both";
    bool customKept = false;
    bool hostRewritten = false;
    for (const QJsonValue& header : seen.at(0).value("headers").toArray()) {
        const QString name = header.toArray().at(0).toString().toLower();
        customKept = customKept || (name == "x-custom" && header.toArray().at(1).toString() == "kept");
        // Host must name the service, not the command server that the client called.
        hostRewritten =
            hostRewritten || (name == "host" && header.toArray().at(1).toString() == "localhost:44300");
    }
    EXPECT_TRUE(customKept);
    EXPECT_TRUE(hostRewritten);
}

TEST_F(ForwardProxy, AnAnswerCutShortOrUnframedIsNeverReadByTheNextRequest) {
    service->behave({{"/cut", QJsonObject{{"closeMid", true}}},
                     {"/unframed", QJsonObject{{"noLength", true}, {"body", "leftover bytes"}}},
                     {"/ok", QJsonObject{{"body", "right answer"}}}});
    // This request opens the connection that the cut one then uses; without it the reuse check at
    // the end would have nothing to compare.
    const Response warm = env->post("/forward/local/ok", "{}");
    EXPECT_EQ(warm.body, "right answer");

    const Response cut = env->post("/forward/local/cut", "{}");
    EXPECT_EQ(cut.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(cut.header("Content-Type"), "text/xml");
    EXPECT_EQ(cut.body, errorXml(1085));

    const Response after = env->post("/forward/local/ok", "{}");
    EXPECT_EQ(after.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(after.body, "right answer");

    // Without a length the answer is passed on with an empty body. Its bytes may still arrive on
    // that connection, and a next request sent there would read "leftover bytes" as the start of
    // its own answer.
    const Response unframed = env->post("/forward/local/unframed", "{}");
    EXPECT_EQ(unframed.statusLine, "HTTP/1.1 200 OK");
    EXPECT_TRUE(unframed.body.isEmpty());
    const Response next = env->post("/forward/local/ok", "{}");
    EXPECT_EQ(next.body, "right answer");

    QList<int> connections;
    for (const QJsonObject& request : service->requests()) {
        connections.append(request.value("connection").toInt());
    }
    // Five requests on three connections, for example 1, 1, 2, 2, 3: each faulty answer is the
    // last on its connection.
    ASSERT_EQ(connections.size(), 5);
    EXPECT_EQ(connections.at(0), connections.at(1));
    EXPECT_NE(connections.at(2), connections.at(1)) << "a fresh connection after the cut answer";
    EXPECT_EQ(connections.at(3), connections.at(2));
    EXPECT_NE(connections.at(4), connections.at(3)) << "a fresh connection after the unframed answer";
}

TEST_F(ForwardProxy, PathsAreSentEncoded) {
    // Decoded, %0D%0A would be a line break and "X: y" a header of its own in the forwarded
    // request, so the path must leave exactly as it came.
    const Response response = env->post("/forward/local/a%20b/c%0D%0AX:%20y", "{}");
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    const QList<QJsonObject> seen = service->requests();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.at(0).value("path").toString(), "/a%20b/c%0D%0AX:%20y");
}

TEST_F(ForwardProxy, PathsThatNameNoEnvironment) {
    struct Case {
        const char* path;
        int code;
    };
    // 1080 means there is no environment part at all, 1081 an empty or unknown name, 1082 a name
    // that begins with demo or test but goes on with something other than a valid number, 0
    // included. "locals" gives 1081 because local takes no suffix.
    const QList<Case> cases = {{"/forward", 1080},         {"/forward/", 1081},
                               {"/forward/x", 1081},       {"/forward/demo0/x", 1082},
                               {"/forward/demox/x", 1082}, {"/forward/testing/x", 1082},
                               {"/forward/locals/x", 1081}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Response response = env->post(c.path, "{}");
        EXPECT_EQ(response.statusLine, "HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(response.header("Content-Type"), "text/xml");
        EXPECT_EQ(response.body, errorXml(c.code));
    }
    EXPECT_TRUE(service->requests().isEmpty());
}

// Every connection but one to localhost goes through a local proxy that records the host and
// port it was asked for and refuses: the partner service's names are never looked up.
class RecordingProxy {
public:
    // folder_ must be declared before process_, since members are initialised in that order and
    // the process is given the folder. Qt takes ownership of the factory, so this class never
    // deletes it.
    RecordingProxy() : folder_(testenv::freshFolder("proxy")), process_("connectproxy.py", {folder_}) {
        QNetworkProxyFactory::setApplicationProxyFactory(new Factory(process_.readyLine().toUShort()));
    }
    // A null factory makes Qt delete the installed one for the whole application; otherwise later
    // tests would still be sent to this proxy.
    ~RecordingProxy() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }
    // One host:port line per connection asked for; the final line break would otherwise give an
    // empty last entry.
    QStringList targets() const {
        return QString::fromUtf8(testenv::readFile(folder_ + "/connects.txt"))
            .split('\n', Qt::SkipEmptyParts);
    }

private:
    class Factory : public QNetworkProxyFactory {
    public:
        explicit Factory(quint16 port) : port_(port) {}
        QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
            if (query.peerHostName() == QLatin1String("localhost")) {
                return {QNetworkProxy(QNetworkProxy::NoProxy)};
            }
            return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port_)};
        }

    private:
        quint16 port_;
    };
    QString folder_;
    servertest::PythonProcess process_;
};

// The log text written since the object was made.
class LogSince {
public:
    // The start is a byte count, so added() cuts the raw bytes first and decodes afterwards. A log
    // file that had become shorter than the start would give an empty text.
    LogSince() : start_(testenv::readFile(MessageLogger::instance()->fileName()).size()) {}
    QString added() const {
        return QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(start_));
    }

private:
    qsizetype start_;
};

TEST_F(ForwardProxy, EachEnvironmentGoesToItsHost) {
    RecordingProxy proxy;
    struct Case {
        const char* path;
        const char* target;
    };
    // demo and Demo1 share the host without a number, while higher numbers such as 2 and 12 become
    // part of the host name. Case does not matter, and each row goes to port 443.
    const QList<Case> cases = {
        {"/forward/demo/x", "lumo-demo.velmora.fi:443"},
        {"/forward/Demo1/x", "lumo-demo.velmora.fi:443"},
        {"/forward/demo2/x", "lumo-demo2.velmora.fi:443"},
        {"/forward/test/x", "lumo-test.velmora.fi:443"},
        {"/forward/TEST12/x", "lumo-test12.velmora.fi:443"},
        {"/forward/Production/api/x", "lumo.velmora.fi:443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The proxy's record grows over the loop, so only entries beyond the earlier count belong
        // to this request. Exactly one is expected: a refused connection is not tried again.
        const QStringList before = proxy.targets();
        const Response response = env->post(c.path, "{}");
        EXPECT_EQ(response.statusLine, "HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(response.body, errorXml(1083)) << "the proxy refuses every connection";
        EXPECT_EQ(proxy.targets().mid(before.size()), QStringList{QString::fromLatin1(c.target)});
    }
    EXPECT_TRUE(service->requests().isEmpty());
}

// The kept connection serves the same endpoint again; a request for another endpoint closes it
// and connects anew, and a failure there is logged as information.
TEST_F(ForwardProxy, AnotherEnvironmentReconnects) {
    RecordingProxy proxy;
    service->behave({{"/ok", QJsonObject{{"body", "right answer"}}}});
    // The log mark is taken before the request, so each step sees only the lines added from then
    // on.
    const auto step = [this](const char* path) {
        const LogSince log;
        const Response response = env->post(path, "{}");
        return std::make_pair(response, log.added());
    };
    const auto [first, firstLog] = step("/forward/local/ok");
    EXPECT_EQ(first.body, "right answer");
    EXPECT_TRUE(firstLog.contains(QStringLiteral("| new connection"))) << firstLog.toStdString();

    const auto [again, againLog] = step("/forward/local/ok");
    EXPECT_EQ(again.body, "right answer");
    EXPECT_TRUE(againLog.contains(QStringLiteral("| connected already"))) << againLog.toStdString();

    const auto [other, otherLog] = step("/forward/demo2/x");
    EXPECT_EQ(other.body, errorXml(1083));
    EXPECT_TRUE(otherLog.contains(QStringLiteral("| reconnect"))) << otherLog.toStdString();
    EXPECT_TRUE(otherLog.contains(QStringLiteral("Information | Forward message failed: ")))
        << otherLog.toStdString();
    EXPECT_EQ(proxy.targets().value(0), QStringLiteral("lumo-demo2.velmora.fi:443"));

    // The failed attempt left no connection to keep, so the log says new connection and not
    // reconnect.
    const auto [back, backLog] = step("/forward/local/ok");
    EXPECT_EQ(back.body, "right answer");
    EXPECT_TRUE(backLog.contains(QStringLiteral("| new connection"))) << backLog.toStdString();

    const QList<QJsonObject> seen = service->requests();
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen.at(0).value("connection").toInt(), seen.at(1).value("connection").toInt());
    EXPECT_NE(seen.at(2).value("connection").toInt(), seen.at(1).value("connection").toInt());
}

// A service that takes the connection but reads nothing: the request cannot be written within
// the time-out.
TEST_F(ForwardProxy, ARequestThatCannotBeWrittenInTimeIs1084) {
    service->behave({{"/stalled", QJsonObject{{"stall", 60}}}});
    command::setUserSettings({{"HttpsTimeout", 5000}});
    // More than the socket buffers of both sides hold while the service reads nothing (its receive
    // window stays small), little enough for the server to read it well within the time-out.
    const QByteArray body(8 * 1024 * 1024, 'x');
    const Response response = env->post("/forward/local/stalled", body, {"-H", "Expect:"});
    // Restored before the ASSERT, whose early return would otherwise leave the short time-out set.
    command::setUserSettings({{"HttpsTimeout", 20000}});
    ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
    EXPECT_EQ(response.statusLine, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(response.header("Content-Type"), "text/xml");
    EXPECT_EQ(response.body, errorXml(1084));
}

// What a partner answers reaches the page both ways: through the proxy (its own answer) and
// through the forward-message command (in "Data").
struct PartnerRoute {
    const char* name;
    bool proxy;
};
const PartnerRoute kPartnerRoutes[] = {{"forward proxy", true}, {"forward-message command", false}};

// The proxy's status line and body, or the command's code and decoded data, for one path of the
// service.
struct Forwarded {
    QByteArray statusLine;
    // Stays -1 for the proxy, which reports a code only inside its XML body.
    int code = -1;
    QByteArray body;
};

// timeoutSeconds reaches only the command, as a member of its request. The proxy takes its limit
// from the HttpsTimeout user setting, in milliseconds, which the caller must set beforehand.
Forwarded forwardTo(CommandEnvironment& env, const PartnerRoute& route, const QString& path,
                    int timeoutSeconds) {
    Forwarded forwarded;
    if (route.proxy) {
        const Response response = env.post("/forward/local" + path, "{}");
        forwarded.statusLine = response.statusLine;
        forwarded.body = response.body;
        return forwarded;
    }
    const QJsonObject answer = env.post("/forwardmessage", forwardBody("https://localhost:44300" + path, "x",
                                                                       {{"Timeout", timeoutSeconds}}))
                                   .json();
    // A missing code becomes -1, so it cannot be mistaken for 0, which means success.
    forwarded.code = answer.value("ErrorCode").toInt(-1);
    forwarded.body = decoded(answer);
    return forwarded;
}

// An answer that keeps arriving is read to its end: each wait for the next piece is bounded,
// not the answer as a whole.
TEST_F(ForwardProxy, AnAnswerArrivingSteadilyLongerThanTheTimeOutIsForwarded) {
    command::setUserSettings({{"HttpsTimeout", 1500}});
    const QString body = QStringLiteral("0123456789").repeated(20);
    // Ten pieces 500 ms apart: five seconds in all, each piece well within the time-out (1.5 s for
    // the proxy, 1 s for the command).
    service->behave({{"/slow", QJsonObject{{"trickle", QJsonArray{10, 0.5}}, {"body", body}}}});
    for (const PartnerRoute& route : kPartnerRoutes) {
        SCOPED_TRACE(route.name);
        const Forwarded forwarded = forwardTo(*env, route, "/slow", 1);
        if (route.proxy) {
            EXPECT_EQ(forwarded.statusLine, "HTTP/1.1 200 OK");
        } else {
            EXPECT_EQ(forwarded.code, 0);
        }
        EXPECT_EQ(forwarded.body, body.toUtf8());
    }
    // The checks above are EXPECTs, which do not return, so this line is reached after a failed
    // check as well.
    command::setUserSettings({{"HttpsTimeout", 20000}});
}

// A partner's answer is read up to 16 MiB; a longer one is refused from its header block.
TEST_F(ForwardProxy, APartnersAnswerAboveItsCapIsRefused) {
    constexpr int kCap = 16 * 1024 * 1024;
    // The sizes are 16777216 and 16777217 bytes: the limit itself is accepted, one byte more is
    // not.
    service->behave({{"/cap", QJsonObject{{"size", kCap}}}, {"/over", QJsonObject{{"size", kCap + 1}}}});
    for (const PartnerRoute& route : kPartnerRoutes) {
        SCOPED_TRACE(route.name);
        // A new mark for each route, so that the refusal logged for the first cannot satisfy the
        // check for the second.
        const LogSince log;
        const Forwarded atCap = forwardTo(*env, route, "/cap", 10);
        EXPECT_EQ(atCap.body, QByteArray(kCap, 'x'));
        const Forwarded over = forwardTo(*env, route, "/over", 10);
        if (route.proxy) {
            EXPECT_EQ(atCap.statusLine, "HTTP/1.1 200 OK");
            // Over the cap both routes report 1085, the same code as for an answer cut short, and
            // pass on none of the partner's body.
            EXPECT_EQ(over.statusLine, "HTTP/1.1 500 Internal Server Error");
            EXPECT_EQ(over.body, errorXml(1085));
        } else {
            EXPECT_EQ(atCap.code, 0);
            EXPECT_EQ(over.code, 1085);
            EXPECT_TRUE(over.body.isEmpty());
        }
        EXPECT_TRUE(log.added().contains(QStringLiteral("answer is larger than %1 bytes").arg(kCap)))
            << log.added().toStdString();
    }
}

} // namespace
