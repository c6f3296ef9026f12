/*
 * Sends POST commands through HTTPManager and compares the result code with what really arrived. A
 * command is an address, a question mark and parameters; the manager turns the parameters into a
 * JSON or XML body and posts it. A Python process on the local machine receives the requests and
 * logs them as JSON lines, which the tests read back. The tests without the fixture cover silent
 * and closed ports, TLS certificates, and the static rules for addresses and XML names.
 */
#include "server/httpmanager.h"
#include "support/qtprinters.h"
#include "support/testenvironment.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QUrl>

namespace {

using namespace std::chrono_literals;

class HttpManagerTest : public ::testing::Test {
protected:
    // The order matters: the log path is an argument of the process, and the port is known only
    // once the process has reported it through readyLine().
    void SetUp() override {
        logFile = testenv::freshFolder("post") + "/requests.jsonl";
        receiver = std::make_unique<servertest::PythonProcess>("postreceiver.py", QStringList{logFile});
        port = receiver->readyLine();
    }

    // Reads the file anew at each call and returns all requests of the running test so far, so
    // callers compare counts instead of expecting a single entry.
    QList<QJsonObject> requests() const { return servertest::jsonLines(logFile); }

    QString logFile;
    std::unique_ptr<servertest::PythonProcess> receiver;
    QString port;
};

struct BodyCase {
    const char* name;
    QString parameters;
    QByteArray contentType;
    QByteArray body;
};

// The placeholder is replaced after percent-decoding: x%7BPORT%7D becomes x44304. Names come out
// sorted, the last of two equal names wins, and the type parameter is not written to the body. An
// unknown type posts an empty body as JSON, and a=b=c is skipped while "a=" gives an empty value.
TEST_F(HttpManagerTest, PostsJsonAndXmlBodiesWithThePortPutIn) {
    const BodyCase cases[] = {
        {"xml", "type=xml&port={PORT}&id=7", "application/xml",
         "<result>\n <id>7</id>\n <port>44304</port>\n</result>\n"},
        {"json by default", "port={PORT}&id=7&b=x%7BPORT%7D", "application/json",
         "{\n    \"b\": \"x44304\",\n    \"id\": \"7\",\n    \"port\": \"44304\"\n}\n"},
        {"json in any case", "type=Json&id=1&id=2", "application/json", "{\n    \"id\": \"2\"\n}\n"},
        {"unknown type", "type=text&id=1", "application/json", ""},
        {"empty parameters", "", "application/json", "{\n}\n"},
        {"malformed pieces skipped", "a=b=c&&a=&z=1", "application/json",
         "{\n    \"a\": \"\",\n    \"z\": \"1\"\n}\n"},
        {"xml escapes text", "type=XML&v=a<b&w=\xc3\xa4", "application/xml",
         "<result>\n <v>a&lt;b</v>\n <w>\xc3\xa4</w>\n</result>\n"},
    };
    int expectedRequests = 0;
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        HTTPManager manager;
        const QString command = "lumosmartcardpost://http://127.0.0.1:" + port + "/receive?" + c.parameters;
        EXPECT_EQ(manager.sendPostCommand(44304, command), HTTPManager::Sent);
        const auto seen = requests();
        // Fatal on purpose, as back() below must not run on an empty list. The log grows with each
        // row, so the expected count grows with it.
        ASSERT_EQ(seen.size(), ++expectedRequests);
        EXPECT_EQ(seen.back()["path"].toString(), QString("/receive"));
        EXPECT_EQ(seen.back()["contentType"].toString().toUtf8(), c.contentType);
        // The receiver logs the body as Base64, which lets newlines and non-ASCII bytes be
        // compared exactly.
        EXPECT_EQ(QByteArray::fromBase64(seen.back()["body"].toString().toLatin1()), c.body);
    }
}

TEST_F(HttpManagerTest, ResultCodes) {
    struct Case {
        const char* name;
        QString command;
        int result;
        // Kept apart from the result because Failed does not mean that nothing was sent: the row
        // with status 500 and the refused redirect both reach the receiver. The NotUsable rows are
        // turned down before anything is sent.
        bool reachesReceiver;
    };
    const QString base = "http://127.0.0.1:" + port;
    const Case cases[] = {
        {"no question mark", base + "/receive", HTTPManager::NotUsable, false},
        {"two question marks", base + "/receive?a=1?b=2", HTTPManager::NotUsable, false},
        {"short prefix", "lumosmartcardpost:" + base + "/receive?a=1", HTTPManager::Sent, true},
        {"capital scheme", "lumosmartcardpost://HTTP://127.0.0.1:" + port + "/receive?a=1", HTTPManager::Sent,
         true},
        {"http error status", base + "/status/500?a=1", HTTPManager::Failed, true},
        {"redirect to loopback", base + "/redirect/127.0.0.1?a=1", HTTPManager::Sent, true},
        // 0.0.0.0 is no loopback address, but here it still reaches the local receiver if it were used.
        {"redirect away from loopback", base + "/redirect/0.0.0.0?a=1", HTTPManager::Failed, true},
        {"plain http to another host", "http://0.0.0.0:" + port + "/receive?a=1", HTTPManager::NotUsable,
         false},
        {"no host", "lumosmartcardpost:///?a=1", HTTPManager::NotUsable, false},
        {"name that is no XML name", base + "/receive?type=xml&1abc=2", HTTPManager::NotUsable, false},
        {"name with a colon", base + "/receive?type=xml&a:b=2", HTTPManager::NotUsable, false},
        {"value with a control character", base + "/receive?type=xml&a=\x01", HTTPManager::NotUsable, false},
        {"same names as JSON", base + "/receive?1abc=2&a:b=\x01", HTTPManager::Sent, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the send, since earlier rows have already left requests in the same log.
        const qsizetype before = requests().size();
        const servertest::LogTail log;
        HTTPManager manager;
        EXPECT_EQ(manager.sendPostCommand(1, c.command), c.result) << log.text().toStdString();
        EXPECT_EQ(requests().size() > before, c.reachesReceiver);
        if (c.reachesReceiver) {
            // A refused redirect is not followed: only the first request arrives.
            EXPECT_EQ(requests().size(), before + (QString(c.name) == "redirect to loopback" ? 2 : 1));
        }
    }
}

TEST_F(HttpManagerTest, LogsTheFormatErrors) {
    const servertest::LogTail log;
    HTTPManager manager;
    EXPECT_EQ(manager.sendPostCommand(1, "x"), HTTPManager::NotUsable);
    // Nothing after the question mark is still a valid command: it is sent with an empty object as
    // its body.
    EXPECT_EQ(manager.sendPostCommand(1, "http://127.0.0.1:" + port + "/receive?"), HTTPManager::Sent);
    const QString text = log.text();
    EXPECT_TRUE(
        text.contains("POST command is in wrong format. Give the data in format: <url>?<parameters>"));
    // The log covers both commands, so the message may appear once in total, not once for each.
    EXPECT_EQ(text.count("Parameter in wrong format. Give parameters in format: <parameter>=<value>"), 1);
    EXPECT_TRUE(text.contains("Success to send POST"));
}

TEST(HttpManager, AServerThatDoesNotAnswerTimesOut) {
    QTcpServer silent; // accepts connections and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const servertest::LogTail log;
    HTTPManager manager;
    // Set before sending, to keep the wait for the silent server down to 300 milliseconds.
    manager.setTimeout(300ms);
    EXPECT_EQ(manager.sendPostCommand(1, QString("http://127.0.0.1:%1/x?a=1").arg(silent.serverPort())),
              HTTPManager::TimedOut);
    EXPECT_TRUE(log.text().contains("POST Timeout"));
}

TEST(HttpManager, AClosedPortFails) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // Has to be read while the server still listens, because serverPort() returns 0 after close().
    // Closing it then leaves a port where no one is expected to answer.
    const quint16 closed = probe.serverPort();
    probe.close();
    HTTPManager manager;
    EXPECT_EQ(manager.sendPostCommand(1, QString("http://127.0.0.1:%1/x?a=1").arg(closed)),
              HTTPManager::Failed);
}

TEST(HttpManager, HttpsChecksThePeer) {
    // Must come before the first row, which succeeds only if the issuer of the server certificate
    // is trusted.
    servertest::trustTestCa();
    const QString pki = servertest::testPki();
    struct Case {
        const char* name;
        const char* certificate;
        int result;
    };
    const Case cases[] = {
        {"trusted and for this host", "server", HTTPManager::Sent},
        {"issued by an untrusted CA", "untrusted", HTTPManager::Failed},
        {"issued for another host", "otherhost", HTTPManager::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, so the count below starts at zero every time.
        const QString logFile = testenv::freshFolder("post-tls") + "/requests.jsonl";
        servertest::PythonProcess receiver("postreceiver.py", {logFile, pki + "/" + c.certificate + ".pem",
                                                               pki + "/" + c.certificate + ".key"});
        HTTPManager manager;
        // Without a scheme the address gets https.
        EXPECT_EQ(manager.sendPostCommand(5, "lumosmartcardpost://localhost:" + receiver.readyLine() +
                                                 "/receive?type=xml&port={PORT}"),
                  c.result);
        const auto seen = servertest::jsonLines(logFile);
        // When the certificate is refused, the connection ends before the request is sent, so the
        // parameters never reach the receiver.
        EXPECT_EQ(seen.size(), c.result == HTTPManager::Sent ? 1 : 0);
    }
}

TEST(HttpManager, AddressAndNameRules) {
    EXPECT_TRUE(HTTPManager::isAllowedAddress(QUrl("https://partner.example/x")));
    EXPECT_TRUE(HTTPManager::isAllowedAddress(QUrl("http://127.0.0.2:8/x")));
    EXPECT_TRUE(HTTPManager::isAllowedAddress(QUrl("http://[::1]:8/x")));
    EXPECT_TRUE(HTTPManager::isAllowedAddress(QUrl("http://LOCALHOST/x")));
    EXPECT_FALSE(HTTPManager::isAllowedAddress(QUrl("http://partner.example/x")));
    EXPECT_FALSE(HTTPManager::isAllowedAddress(QUrl("http://10.0.0.1/x")));
    EXPECT_FALSE(HTTPManager::isAllowedAddress(QUrl("ftp://127.0.0.1/x")));
    EXPECT_FALSE(HTTPManager::isAllowedAddress(QUrl("file:///etc/passwd")));

    for (const char* good : {"a", "_x", "port", "a-b.c", "\xc3\xa4iti", "x1"}) {
        EXPECT_TRUE(HTTPManager::isXmlName(QString::fromUtf8(good))) << good;
    }
    // Digits, hyphens and dots may stand inside a name but not begin it: "x1" passes, "1a" does
    // not. XML itself permits a colon, but it separates a namespace prefix, and here it is
    // refused.
    for (const char* bad : {"", "1a", "-a", "a b", "a:b", "a<b", "a&b", ".a"}) {
        EXPECT_FALSE(HTTPManager::isXmlName(QString::fromUtf8(bad))) << bad;
    }
}

} // namespace
