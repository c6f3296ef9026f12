// The SCS HTTPS server's routing and framing and the CA download server, each on a free
// loopback port, with curl as the client; and the SCS engine's request validation, version
// answer and token refusals that need no card.

#include "Card/cardbuffer.h"
#include "SCSInterface/localca.h"
#include "SCSInterface/scscaserver.h"
#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsprovisioning.h"
#include "SCSInterface/scsserver.h"
#include "SCSInterface/scsserveridentity.h"
#include "core/scsexception.h"
#include "server/drivermessage.h"
#include "support/residentmemory.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QTimer>

#include <iostream>

namespace scsservers_test {

// No PC/SC service for these tests: the card buffer finds no reader.
const bool g_noPcsc = [] {
    // Runs while the program's globals are set up, before main and so before a test creates a
    // CardBuffer. The PC/SC client library takes its socket path from this variable, and nothing
    // exists at this one. The setting holds for the whole process, including other tests linked
    // into it.
    qputenv("PCSCLITE_CSOCK_NAME", QByteArray("/nonexistent/velmora-scs-unit/pcscd.comm"));
    return true;
}();

// The static makes the CA once per process, at the first call, and later calls just return the
// path. Each fixture can call this in its set-up without invalidating the certificate that earlier
// curl runs were given.
QString makeLocalCa() {
    static const QString path = [] {
        QByteArray passphrase;
        for (int i = 0; i < 24; ++i) {
            // bounded(26) gives 0 to 25, so the passphrase is 24 letters from a to z, new in each
            // run.
            passphrase += char('a' + QRandomGenerator::global()->bounded(26));
        }
        testenv::writeFile(scsProvisioningPath(), "SCSBundlePassphrase=" + passphrase + "\n");
        // The file holds a passphrase, so it is limited to its owner before the CA is generated.
        QFile::setPermissions(scsProvisioningPath(), QFile::ReadOwner | QFile::WriteOwner);
        SCSServerIdentity identity;
        // This identity object ends with the lambda. What outlives it for the callers is the
        // certificate file at the returned path.
        generateLocalCa(identity);
        return localca::caCertificatePath();
    }();
    return path;
}

struct Reply {
    // Stays -1 unless a curl process was run, so a Reply that was not filled does not look like a
    // success.
    int exitCode = -1;
    // The status line and headers including the last line's CRLF, but without the blank line that
    // ends the block. The exact comparisons below depend on that.
    QByteArray head;
    QByteArray body;
};

// curl with the header block in the output (-D -), run while the event loop serves.
Reply curl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    QEventLoop loop;
    // The server under test runs in this same thread, so waiting with waitForFinished would block
    // it and curl would get no answer. The loop serves requests until curl ends, fails to run or
    // the timer fires.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // Twice curl's own limit of 30 seconds, so it matters only if curl itself hangs. With the loop
    // as context the timer is dropped when the function returns.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    process.start("curl",
                  QStringList{"-sS", "--max-time", "30", "-D", "-", "--cacert", makeLocalCa()} + arguments);
    process.write(input);
    // curl reads "@-" up to the end of its input, so without closing the channel it would wait for
    // more and send nothing.
    process.closeWriteChannel();
    // A start that fails at once has already sent its signal, and entering the loop then would
    // mean waiting for the timer.
    if (process.state() != QProcess::NotRunning) {
        loop.exec();
    }
    Reply reply;
    reply.exitCode = process.exitCode();
    const QByteArray out = process.readAllStandardOutput();
    // For "HTTP/1.1 200 OK\r\n\r\nabc" the split is at 15: the head is the first 17 bytes and the
    // body starts at 19. With no blank line everything goes into the head, so no output at all
    // gives an empty head, which the tests for unanswered requests check.
    const qsizetype split = out.indexOf("\r\n\r\n");
    reply.head = split < 0 ? out : out.left(split + 2);
    reply.body = split < 0 ? QByteArray() : out.mid(split + 4);
    return reply;
}

// Bytes that are no JSON object give an empty object, so the callers' checks fail on missing
// values and not on a parse error.
QJsonObject object(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

class ScsServerRouting : public ::testing::Test {
protected:
    void SetUp() override {
        // The members are constructed before SetUp runs, so the CA is made after the server object
        // but before it listens and curl connects.
        makeLocalCa();
        // Port 0 lets the system pick a free port, which url reads back from the server. The
        // ASSERT keeps the test body from running against a server that does not listen.
        ASSERT_TRUE(server.listenOnPort(0));
    }
    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    // The order of these members matters: the engine takes pointers to the buffer and the
    // identity, and the server takes pointers to the engine and the identity. Each is built after
    // what it points to and destroyed before it.
    SCSServerIdentity identity;
    CardBuffer buffer;
    SCSInterface engine{&buffer, &identity};
    SCSServer server{&engine, &identity};
};

TEST_F(ScsServerRouting, RequestsAreRoutedAndFramedAsTheProtocolSays) {
    // Paths match in any case, and a refusal quotes them in lower case: /Index.HTML comes back as
    // /index.html. Each case pairs a request with the content type, the encoding and the refusal
    // text expected for it.
    struct Case {
        const char* name;
        QStringList arguments; // before the URL
        QByteArray path;
        QByteArray input;
        const char* contentType; // "" none
        // Whether the answer itself comes as Base64. In these cases it does for a.b.c, blanks,
        // abc, a Base64 body, a Base64 query and a sign request without a query, while an empty
        // POST body and a query in plain form get plain JSON.
        bool base64Answer;
        const char* reasonText; // "" when the answer is not an error
    };
    const QList<Case> cases = {
        {"test page", {}, "/", {}, "text/html", false, ""},
        {"other page",
         {},
         "/Index.HTML",
         {},
         "application/json",
         false,
         "Bad request: GET /index.html not supported"},
        {"other POST",
         {"--data-binary", "@-"},
         "/other",
         "{}",
         "application/json",
         false,
         "Bad request: POST /other not supported"},
        {"PUT",
         {"-X", "PUT", "--data-binary", "@-"},
         "/sign",
         "{}",
         "application/json",
         false,
         "Bad request: HTTP method 'PUT' not supported"},
        {"four token parts",
         {"-H", "Content-Type: application/jwt", "--data-binary", "@-"},
         "/sign",
         "a.b.c.d",
         "application/json",
         false,
         "Bad request: Invalid amount of parts for JWS/JWE token"},
        {"JWS with a bad header",
         {"-H", "Content-Type: application/jwt", "--data-binary", "@-"},
         "/sign",
         "e30.e30.e30",
         "application/jwt",
         false,
         "Bad request: Missing mandatory parameters (alg)"},
        {"jwt with a charset",
         {"-H", "Content-Type: application/jwt; charset=utf-8", "--data-binary", "@-"},
         "/sign",
         "a.b.c",
         "application/json",
         true,
         "Bad request: Given JSON is not valid."},
        {"blank body",
         {"--data-binary", "@-"},
         "/sign",
         "   ",
         "application/json",
         true,
         "Bad request: Given JSON is not valid."},
        {"empty body",
         {"-X", "POST", "-H", "Content-Length: 0"},
         "/Sign",
         {},
         "application/json",
         false,
         "Bad request: Given JSON is not valid."},
        {"Base64 JSON body",
         {"--data-binary", "@-"},
         "/sign",
         QByteArray(R"({"content":"YQ==","version":"2.0"})").toBase64(),
         "application/json",
         true,
         "Bad request: Requested SCS version '2.0' does not match with currently supported versions '1.1', "
         "'1.2', "
         "'1.3'"},
        {"version with a body",
         {"-X", "GET", "--data-binary", "@-"},
         "/VERSION",
         "abc",
         "application/json",
         true,
         ""},
        {"GET sign without query",
         {},
         "/sign",
         {},
         "application/json",
         true,
         "Bad request: Missing mandatory parameters (content)"},
        {"selector in the query",
         {},
         "/sign?content=YQ%3D%3D&selector=x",
         {},
         "application/json",
         false,
         "Bad request: Parameter 'selector' not supported in query url"},
        {"query version refused",
         {},
         "/sign?content=YQ%3D%3D&version=1.0",
         {},
         "application/json",
         false,
         "Bad request: Requested SCS version '1.0' does not match with currently supported versions '1.1', "
         "'1.2', "
         "'1.3'"},
        {"Base64 query",
         {},
         "/sign?" + QByteArray("content=YQ%3D%3D&version=0.9").toBase64(),
         {},
         "application/json",
         true,
         "Bad request: Requested SCS version '0.9' does not match with currently supported versions '1.1', "
         "'1.2', "
         "'1.3'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = curl(c.arguments + QStringList{url(QString::fromUtf8(c.path))}, c.input);
        // Refusals arrive as HTTP 200 too, with the failure told in the JSON, so curl ends with 0
        // for each case and the status line cannot tell success from refusal.
        ASSERT_EQ(reply.exitCode, 0);
        EXPECT_TRUE(reply.head.startsWith("HTTP/1.1 200 OK\r\n"
                                          "Access-Control-Allow-Origin: *\r\n"
                                          "Access-Control-Allow-Headers: Content-Type,Accept\r\n"
                                          "Access-Control-Allow-Methods: GET,POST\r\n"
                                          "Access-Control-Max-Age: 3600\r\n"))
            << reply.head.toStdString();
        EXPECT_TRUE(reply.head.contains("Content-Type: " + QByteArray(c.contentType) + "\r\n"))
            << reply.head.toStdString();
        // The length counts the bytes as sent, so for a Base64 answer it is compared before the
        // decoding below.
        EXPECT_TRUE(reply.head.contains("Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n"));
        const QByteArray body = c.base64Answer ? QByteArray::fromBase64(reply.body) : reply.body;
        // The page is no JSON, so its case ends here with a look for its text.
        if (QLatin1String(c.contentType) == QLatin1String("text/html")) {
            EXPECT_TRUE(body.contains("Velmora ID SCS test page loaded OK.")) << body.toStdString();
            continue;
        }
        const QJsonObject answer = object(body);
        EXPECT_FALSE(answer.isEmpty()) << reply.body.toStdString();
        // Among the cases that reach this point, only the version request has no refusal text, so
        // it is checked by its list of signature types.
        if (QByteArray(c.reasonText).isEmpty()) {
            EXPECT_EQ(answer.value("signatureTypes").toString(),
                      "signature, signature-plain, cms, cms-pades");
            continue;
        }
        EXPECT_EQ(answer.value("status").toString(), "failed");
        EXPECT_EQ(answer.value("reasonText").toString(), QString::fromUtf8(c.reasonText));
        // A refusal carries 1.2 even when the request asked for 2.0, 1.0 or 0.9, since none of
        // those passed the version check.
        EXPECT_EQ(answer.value("version").toString(), "1.2");
    }
}

// The head is compared as a whole, which pins the order of the lines and the absence of a
// Content-Type. The path is one that has no route, and the request is answered all the same.
TEST_F(ScsServerRouting, OptionsAnswersTheCorsLinesOnly) {
    const Reply reply = curl({"-X", "OPTIONS", url("/anything")});
    ASSERT_EQ(reply.exitCode, 0);
    EXPECT_EQ(reply.head, "HTTP/1.1 200 OK\r\n"
                          "Access-Control-Allow-Origin: *\r\n"
                          "Access-Control-Allow-Headers: Content-Type,Accept\r\n"
                          "Access-Control-Allow-Methods: GET,POST\r\n"
                          "Access-Control-Max-Age: 3600\r\n"
                          "Content-Length: 0\r\n");
    EXPECT_TRUE(reply.body.isEmpty());
}

// The counterpart of the PUT case: PUT is a method the server knows and refuses in JSON, while a
// word it does not know ends the connection with nothing sent.
TEST_F(ScsServerRouting, AnUnknownMethodWordGetsNoAnswer) {
    const Reply reply = curl({"-X", "BREW", url("/sign")});
    EXPECT_NE(reply.exitCode, 0) << "curl reports the empty reply";
    EXPECT_TRUE(reply.head.isEmpty());
}

// A large sign request costs the server its body and the content decoded from it: the body is
// neither copied to tell JSON from Base64 (a line end after it included) nor read into further
// copies of itself.
TEST_F(ScsServerRouting, ALargeSignRequestCostsItsBodyAndItsContent) {
    if (testenv::sanitizedAllocator()) {
        GTEST_SKIP() << "the sanitizer's allocator keeps freed memory resident";
    }
    // The version 2.0 is refused, so no card is needed, yet the content has been read by then and
    // its cost is measured. The 64 MiB of Base64 stand for 48 MiB, and the line end tests that a
    // trailing blank causes no copy.
    const QByteArray body = R"({"version":"2.0","content":")" + QByteArray(64 << 20, 'A') + "\"}\n";
    // Comes after the body is built, so its memory is part of the starting value and not of the
    // growth.
    ASSERT_TRUE(testenv::resetPeakResident());
    const qint64 before = testenv::peakResident();
    const Reply reply = curl({"--data-binary", "@-", url("/sign")}, body);
    // The body received and the content decoded make 64 + 48 = 112 MiB. The limit of twice the
    // body is 128 MiB, so one further copy of the body would break it. curl's own memory belongs
    // to another process and is not counted.
    const qint64 growth = testenv::peakResident() - before;
    std::cout << "peak growth serving a " << (body.size() >> 20) << " MiB sign request: " << (growth >> 20)
              << " MiB\n";
    ASSERT_EQ(reply.exitCode, 0);
    EXPECT_EQ(object(reply.body).value("reasonText").toString(),
              "Bad request: Requested SCS version '2.0' does not match with currently supported versions "
              "'1.1', '1.2', '1.3'");
    // The body and three quarters of it, with room for the connection's buffers.
    EXPECT_LT(growth, body.size() * 2);
}

TEST(ScsContentLength, LimitsAndRefusals) {
    struct Case {
        const char* text;
        int status; // 0 passes
        const char* message;
    };
    // Sizes are compared in whole MiB, rounded down: 105906175 bytes is one short of 101 MiB,
    // counts as 100 and passes, while 105906176 counts as 101 and is refused. 4294967296 is two to
    // the power of 32 and does not fit a 32-bit number, so it is refused like text that is no
    // number.
    const QList<Case> cases = {
        {"", 400, "Bad request: Could not determine request content length"},
        {"abc", 400, "Bad request: Could not determine request content length"},
        {"4294967296", 400, "Bad request: Could not determine request content length"},
        {"105906175", 0, ""},
        {"-5", 0, ""},
        {"105906176", 413, "Request Entity Too Large: Request content length is too large (100 MB < 101 MB)"},
        {"2147483647", 413,
         "Request Entity Too Large: Request content length is too large (100 MB < 2047 MB)"},
    };
    for (const Case& c : cases) {
        try {
            SCSServer::checkContentLength(QString::fromLatin1(c.text));
            // Reached only when nothing was thrown, so a case that expects a refusal fails here
            // with its status against 0.
            EXPECT_EQ(c.status, 0) << c.text;
        } catch (const SCSException& e) {
            EXPECT_EQ(e.status(), c.status) << c.text;
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message)) << c.text;
        }
    }
}

TEST(ScsQuery, ItemsBecomeStringsAndTheLastOfARepeatedKeyWins) {
    // The values are percent-decoded once: %2B becomes a plus sign and %3D an equals sign. A plus
    // sign lost to a blank would damage the Base64 content, which the last check guards against.
    const QJsonObject json = object(SCSServer::queryToJson(
        "content=YWI%2BYw%3D%3D&signatureType=cms&content=ZA%3D%3D&hashAlgorithm=sha256"));
    EXPECT_EQ(json.value("content").toString(), "ZA==");
    EXPECT_EQ(json.value("signatureType").toString(), "cms");
    EXPECT_EQ(json.value("hashAlgorithm").toString(), "sha256");
    EXPECT_EQ(object(SCSServer::queryToJson("content=YWI%2BYw%3D%3D")).value("content").toString(),
              "YWI+Yw==");
}

class ScsEngine : public ::testing::Test {
protected:
    // Calls the engine directly, with no HTTP server between, so the answer is the engine's plain
    // JSON.
    QJsonObject sign(const QByteArray& body) {
        return fromJsonBytes(engine.handleSignRequest(body, "https://a.example"));
    }

    // The engine keeps pointers to both, so they are declared before it and outlive it.
    SCSServerIdentity identity;
    CardBuffer buffer;
    SCSInterface engine{&buffer, &identity};
};

TEST_F(ScsEngine, ValidationRefusesInTheProtocolsOrder) {
    struct Case {
        QByteArray body;
        // A whole message if it starts with "Bad"; otherwise just the refused version, which is
        // put into the mismatch text.
        const char* reasonText;
        const char* version;
    };
    const QString mismatch =
        "Bad request: Requested SCS version '%1' does not match with currently supported "
        "versions '1.1', '1.2', '1.3'";
    // The order shows in the cases with two faults. SHA1 together with cms-pades under 1.1 is
    // refused for the hash, so that check comes before the signature type. The last case has empty
    // content and a bad selector, and the selector is the one named.
    const QList<Case> cases = {
        {R"({"content":"YQ==","version":"1.4"})", "1.4", "1.2"},
        {R"({"content":"YQ==","version":"1.2.0"})", "1.2.0", "1.2"},
        {R"({"content":"YQ==","version":" 1.2"})", " 1.2", "1.2"},
        {R"({"content":"YQ==","version":"1.1","signatureType":"signature-plain"})",
         "Bad request: Signature type 'signature-plain' not supported", "1.1"},
        {R"({"content":"YQ==","version":"1.1","signatureType":"cms-pades"})",
         "Bad request: Signature type 'cms-pades' not supported", "1.1"},
        {R"({"content":"YQ==","version":"1.1","signatureAlgorithm":"RSASSA-PSS"})",
         "Bad request: RSASSA-PSS not supported", "1.1"},
        {R"({"content":"YQ==","version":"1.1","hashAlgorithm":"SHA1","signatureType":"cms-pades"})",
         "Bad request: Security threat in hashAlgorithm parameter value 'SHA1'", "1.1"},
        {R"({"content":"YQ==","version":"1.3","hashAlgorithm":"sha1"})",
         "Bad request: Invalid hashAlgorithm 'SHA1'", "1.3"},
        {R"({"content":"","contentType":"digest"})", "Bad request: Data to be signed is empty", "1.2"},
        {R"({"content":"YQ==","contentType":"digest"})", "Bad request: No hash algorithm given for digest",
         "1.2"},
        {R"({"content":"","selector":{"issuers":"not a list"}})",
         "Bad request: Could not read parameter 'selector'", "1.2"},
    };
    for (const Case& c : cases) {
        const QJsonObject answer = sign(c.body);
        // For "1.4" this fills the mismatch text with 1.4, while a text starting with "Bad" is
        // used as it stands.
        const QString expected = QByteArray(c.reasonText).startsWith("Bad")
                                     ? QString::fromUtf8(c.reasonText)
                                     : mismatch.arg(QString::fromUtf8(c.reasonText));
        EXPECT_EQ(answer.value("status").toString(), "failed") << c.body.toStdString();
        EXPECT_EQ(answer.value("reasonCode").toInt(), 400) << c.body.toStdString();
        EXPECT_EQ(answer.value("reasonText").toString(), expected) << c.body.toStdString();
        // A version that passed the check is repeated in the refusal; one that failed it is
        // answered with 1.2. One engine serves all cases, so a request without a version gives 1.2
        // even right after one with 1.3.
        EXPECT_EQ(answer.value("version").toString(), QString::fromLatin1(c.version)) << c.body.toStdString();
    }
    // A body that is no JSON keeps the version of the last request that passed the version check.
    sign(R"({"content":"YQ==","version":"1.3","hashAlgorithm":"SHA1"})");
    // Depends on the request just before it: that one was refused for SHA1, but only after 1.3 had
    // passed the version check, so the engine kept 1.3.
    EXPECT_EQ(sign("not json").value("version").toString(), "1.3");
    // The version answer gives 1.2 and is not affected by the version kept from the last request.
    EXPECT_EQ(fromJsonBytes(engine.handleVersionRequest()).value("version").toString(), "1.2");
}

TEST_F(ScsEngine, VersionsCompareByMajorAndMinor) {
    struct Case {
        const char* version;
        bool atLeast12;
    };
    // The parts are compared as numbers: 1.10 is at least 1.2 because 10 is greater than 2, where
    // a comparison as text would say the opposite. A version that is not two numbers, such as
    // 1.2.0, x.5 or an empty one, does not count as at least 1.2.
    for (const Case& c : {Case{"1.2", true}, Case{"1.3", true}, Case{"2.0", true}, Case{"1.1", false},
                          Case{"1.10", true}, Case{"1.2.0", false}, Case{"x.5", false}, Case{"", false}}) {
        EXPECT_EQ(SCSInterface::isVersionAtLeast(c.version, "1.2"), c.atLeast12) << c.version;
    }
}

// With no reader to ask, the answer still lists the fixed abilities, and SHA1 is not among the
// hash algorithms.
TEST_F(ScsEngine, VersionAnswerWithoutReadersHasNoAlgorithms) {
    const QJsonObject answer = fromJsonBytes(engine.handleVersionRequest());
    EXPECT_EQ(answer.value("version").toString(), "1.2");
    EXPECT_EQ(answer.value("httpMethods").toString(), "GET, POST");
    EXPECT_EQ(answer.value("contentTypes").toString(), "data, digest");
    EXPECT_EQ(answer.value("hashAlgorithms").toString(), "SHA256, SHA384, SHA512");
    EXPECT_TRUE(answer.value("selectorAvailable").toBool());
    // An absent key would read as an empty string as well, so this check holds for both; the one
    // below asks for real absence.
    EXPECT_EQ(answer.value("signatureAlgorithms").toString(), "");
    EXPECT_FALSE(answer.contains("applicationOIDs"));
}

TEST_F(ScsEngine, JweWithoutTransactionFailsAndTheEngineStaysIdle) {
    const QByteArray header = R"({"alg":"dir","enc":"A256GCM"})";
    // The five parts of a compact JWE, already decoded: header, encrypted key, initialisation
    // vector, ciphertext and tag. With dir the key is agreed beforehand, so its part is empty.
    // A256GCM takes a vector of 12 bytes and a tag of 16, so the sizes here are valid ones.
    const QList<QByteArray> parts{header, {}, QByteArray(12, 'i'), "ciphertext", QByteArray(16, 't')};
    const QJsonObject answer =
        fromJsonBytes(engine.handleJweRequest(parts, "eyJ..aaa.bbb.ccc", "https://a.example"));
    EXPECT_EQ(answer.value("status").toString(), "failed");
    // The token's shape is in order and what is lacking is the key of a started transaction, so
    // the refusal has status 500 and not 400.
    EXPECT_EQ(answer.value("reasonCode").toInt(), 500);
    EXPECT_EQ(answer.value("reasonText").toString(),
              "Internal Server Error: Failed to initialize key structures for decryption");
    EXPECT_EQ(answer.value("version").toString(), "1.2");
    // A failed request must not leave half a transaction behind, which a later one could take for
    // its own.
    EXPECT_FALSE(engine.hasTransactionSelection());
    EXPECT_FALSE(engine.hasTransactionKeys());
}

class CaDownloadServer : public ::testing::Test {
protected:
    void SetUp() override {
        makeLocalCa();
        ASSERT_TRUE(server.listenOnPort(0));
    }
    QString url(const QString& path) const {
        // Plain http, so the CA file that curl is given plays no part in these requests.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

    // Declared before the server, which keeps a pointer to it.
    SCSServerIdentity identity;
    SCSCAServer server{&identity};
};

TEST_F(CaDownloadServer, ServesThePageWithItsOwnAddress) {
    // The second path differs in case and has a query; both lead to the same page.
    for (const char* path : {"/ca", "/Ca?from=settings"}) {
        const Reply reply = curl({url(path)});
        ASSERT_EQ(reply.exitCode, 0);
        // Compared as a whole: this server answers as HTTP/1.0 and writes its headers without a
        // blank after the colon. A change to either fails here.
        EXPECT_EQ(reply.head, "HTTP/1.0 200 OK\r\nContent-Type:text/html;charset=utf-8\r\nContent-Length:" +
                                  QByteArray::number(reply.body.size()) + "\r\n");
        EXPECT_TRUE(reply.body.contains("<title>Download Velmora ID Certificate</title>"));
        // The port is picked at run time, so the address has to be filled in when the page is
        // served. The next check makes sure that no placeholder is left.
        EXPECT_TRUE(reply.body.contains(url("/ca").toUtf8())) << reply.body.toStdString();
        EXPECT_FALSE(reply.body.contains("{CA_URL}"));
    }
    // A slash at the end makes it another path. Unlike the SCS server, this one reports it with a
    // real 404 status.
    const Reply slash = curl({url("/ca/")});
    EXPECT_EQ(slash.head, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n");
    EXPECT_EQ(slash.body, "Not Found");
}

TEST_F(CaDownloadServer, ServesTheStoredPemCertificateForAnyMethod) {
    // The path is the one makeLocalCa returned, so the download is compared byte for byte with the
    // file on disk.
    const QByteArray stored = testenv::readFile(makeLocalCa());
    ASSERT_TRUE(stored.startsWith("-----BEGIN CERTIFICATE-----")) << stored.toStdString();
    for (const QStringList& arguments :
         {QStringList{url("/ca.cer")}, QStringList{"-X", "POST", url("/CA.CER")}}) {
        const Reply reply = curl(arguments);
        ASSERT_EQ(reply.exitCode, 0);
        EXPECT_TRUE(reply.head.contains("Content-Type:application/x-x509-ca-cert\r\n"))
            << reply.head.toStdString();
        EXPECT_EQ(reply.body, stored);
    }
    const QString folder = testenv::freshFolder("ca");
    // Downloaded once more and stored, so that openssl, as an independent reader, can confirm that
    // the bytes are a usable certificate and name its subject.
    testenv::writeFile(folder + "/ca.pem", curl({url("/ca.cer")}).body);
    QProcess openssl;
    openssl.start("openssl", {"x509", "-inform", "PEM", "-in", folder + "/ca.pem", "-noout", "-subject"});
    // Blocking is fine here, unlike in curl: openssl reads a file and needs nothing from the
    // server in this thread.
    ASSERT_TRUE(openssl.waitForFinished(30000));
    EXPECT_EQ(openssl.exitCode(), 0);
    EXPECT_TRUE(openssl.readAllStandardOutput().contains("Velmora ID Local SCS CA"));
}

TEST_F(CaDownloadServer, ServesTheIconAndTheScreenshots) {
    struct Case {
        const char* path;
        const char* contentType;
        QByteArray magic;
    };
    // The icon's first bytes include zeros, so the length is given; as a plain C string it would
    // end at once and each body would match. The image paths are spelled in mixed case, and they
    // are found all the same.
    for (const Case& c : {Case{"/lumosc.ico", "image/x-icon", QByteArray("\0\0\1\0", 4)},
                          Case{"/ca/install_certificate.PNG", "image/png", "\x89PNG"},
                          Case{"/ca/install_certificate2.PNG", "image/png", "\x89PNG"},
                          Case{"/ca/install_certificate3.png", "image/png", "\x89PNG"},
                          Case{"/ca/install_certificate4.PNG", "image/png", "\x89PNG"}}) {
        const Reply reply = curl({url(c.path)});
        EXPECT_TRUE(reply.head.contains("Content-Type:" + QByteArray(c.contentType) + "\r\n")) << c.path;
        EXPECT_TRUE(reply.body.startsWith(c.magic)) << c.path;
    }
}

// Here too an unknown method word ends the connection without a status line, even for a path that
// exists.
TEST_F(CaDownloadServer, AnUnreadableRequestIsClosedUnanswered) {
    const Reply reply = curl({"-X", "BREW", url("/ca")});
    EXPECT_NE(reply.exitCode, 0);
    EXPECT_TRUE(reply.head.isEmpty());
}

// Runs the event loop until the server holds no client socket any more; false when some stay.
bool socketsGone(QTcpServer& server) {
    QDeadlineTimer deadline(30000);
    // Gives up after 30 seconds, so a socket that stays makes the test fail and not hang.
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Objects released with deleteLater wait for an event loop to return, and none is running
        // here. Without sending these events by hand the sockets would stay among the children
        // until the deadline.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Counts the sockets that are children of the server, at whatever depth.
        if (server.findChildren<QAbstractSocket*>().isEmpty()) {
            return true;
        }
    }
    return false;
}

TEST(ServerConnections, ClientsThatCloseWithoutARequestLeaveNothingBehind) {
    makeLocalCa();
    SCSServerIdentity identity;
    CardBuffer buffer;
    SCSInterface engine{&buffer, &identity};
    SCSServer scsServer{&engine, &identity};
    SCSCAServer caServer{&identity};
    // Both servers go through the same steps by way of their common base class.
    for (HttpServerBase* server : std::initializer_list<HttpServerBase*>{&scsServer, &caServer}) {
        ASSERT_TRUE(server->listenOnPort(0));
        for (int i = 0; i < 300; ++i) {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, server->serverPort());
            ASSERT_TRUE(client.waitForConnected(10000));
            // True for 6 of the 300 clients, from 0 to 250 in steps of 50. The others close
            // without sending a byte, so both ways of giving up are covered.
            if (i % 50 == 0) {
                // Some bytes that are no whole request yet.
                client.write("GET /ca");
                // abort drops what is still unsent, so the bytes have to leave before it or this
                // client would be like the others.
                client.waitForBytesWritten(1000);
            }
            client.abort();
            // Lets the server accept the connection and notice its end. The client connects
            // without that, since the system completes the handshake, and unaccepted connections
            // would pile up in its queue.
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(socketsGone(*server)) << server->findChildren<QAbstractSocket*>().size()
                                          << " sockets left on port " << server->serverPort();
    }
}

} // namespace scsservers_test
