// The SCS HTTPS server end to end with real clients: curl for the version answer and every
// request form of "/sign" (JSON, Base64, GET query, Base64 query), signatures of the simulated
// RSA and EC cards verified with openssl, the body limit, the busy answer while a PIN dialog is
// open, and what the request log keeps.

#include "scsfixture.h"

#include "SCSInterface/scscaserver.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/rawclient.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

namespace scsserver_test {

using namespace scstest;
using Hash = QCryptographicHash;

const bool g_widgets = testenv::requireWidgets();

// Ends in bytes outside ASCII, so that a wrong text conversion on the way would change both the
// digest and the text in the PIN dialog.
const QByteArray kDocument = "document to sign, with some bytes: \xc3\xa4\xc3\xb6";

QByteArray decodeAnswer(const QByteArray& answer, bool base64) {
    return base64 ? QByteArray::fromBase64(answer) : answer;
}

// One request to "/sign": which card signs, what is asked for and how the request travels.
struct SignCase {
    int card;
    const char* signatureType;
    const char* contentType;
    const char* hashName; // empty: none given
    const char* form;     // json, base64, get, get-base64
};

// Lets GoogleTest print a failing case in words instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const SignCase& c) {
    return out << "card " << c.card << " " << c.signatureType << " " << c.contentType << " " << c.hashName
               << " " << c.form;
}

// An empty name falls through to SHA-256 like "SHA256" itself, which is the algorithm the tests
// expect when a request names none.
Hash::Algorithm hashOf(const QString& name) {
    if (name == QLatin1String("SHA384")) {
        return Hash::Sha384;
    }
    if (name == QLatin1String("SHA512")) {
        return Hash::Sha512;
    }
    return Hash::Sha256;
}

// openssl cms -verify of a SignedData over the document (detached or not); empty when it
// verifies, otherwise openssl's output.
QString verifyCms(const QByteArray& der, bool detached) {
    // The -noverify option skips the check of the signer's certificate chain only; the signature
    // over the content is still checked. The -binary option keeps openssl from converting line
    // ends, which would alter the bytes that were signed.
    const QString folder = scratch("cms");
    testenv::writeFile(folder + "/sig.der", der);
    testenv::writeFile(folder + "/document", kDocument);
    QStringList arguments{"cms", "-verify", "-noverify",         "-binary", "-inform",
                          "DER", "-in",     folder + "/sig.der", "-out",    folder + "/out"};
    // A detached SignedData carries no content, so openssl has to be given the document to compute
    // the digest from.
    if (detached) {
        arguments += {"-content", folder + "/document"};
    }
    const ProcessResult result = run("openssl", arguments);
    if (result.exitCode != 0) {
        return QString::fromUtf8(result.err);
    }
    // An attached SignedData verifies against whatever content it carries, so a valid signature
    // over other bytes would pass openssl. Comparing the extracted content with the document rules
    // that out.
    return testenv::readFile(folder + "/out") == kDocument ? QString() : QStringLiteral("content differs");
}

class ScsSign : public ::testing::TestWithParam<SignCase> {};

// Builds one set of fields, sends it in the form of the case and checks the answer from the
// outside in: status, algorithm, certificate chain and finally the signature with openssl.
TEST_P(ScsSign, AnsweredWithACardSignatureThatOpensslVerifies) {
    const SignCase& c = GetParam();
    VisibleCards visible({c.card});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    testenv::DialogAnswerer answers;
    // Prepared before the request is sent, because both dialogs open while curl is running: entry
    // 1 of the certificate choice, then PIN2.
    answers.choose(1).typePin(QString::fromLatin1(sim::kPin2));

    const QString hashName = QString::fromLatin1(c.hashName);
    const Hash::Algorithm hash = hashOf(hashName);
    // For "digest" the client hashes and the server gets the hash value alone; for "data" the
    // server gets the document and hashes it. Both must end in a signature over the same digest.
    const bool digest = QLatin1String(c.contentType) == QLatin1String("digest");
    const QByteArray content = digest ? Hash::hash(kDocument, hash) : kDocument;
    QMap<QString, QString> fields{{"version", "1.2"},
                                  {"content", QString::fromLatin1(content.toBase64())},
                                  {"contentType", c.contentType},
                                  {"signatureType", c.signatureType}};
    // Leaves the field out altogether instead of sending it empty, so that the server's default is
    // tested.
    if (!hashName.isEmpty()) {
        fields.insert("hashAlgorithm", hashName);
    }
    QJsonObject request;
    QUrlQuery query;
    // The same fields go into a JSON object and a query string, so the forms differ in transport
    // only.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        request.insert(it.key(), it.value());
        // Base64 can hold "+", "/" and "=". QUrlQuery leaves a "+" as it is, and a receiver may
        // read that as a space, so the value is percent-encoded first.
        query.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    }
    const QByteArray body = QJsonDocument(request).toJson();
    const QString form = QString::fromLatin1(c.form);
    ProcessResult result;
    if (form == "json") {
        result = curl({"--data-binary", "@-", server.url("/sign")}, body);
    } else if (form == "base64") {
        // The upper-case path also checks that the server does not insist on the spelling "/sign".
        result = curl({"--data-binary", "@-", server.url("/SIGN")}, body.toBase64());
    } else if (form == "get") {
        result = curl({server.url("/sign?" + query.toString(QUrl::FullyEncoded))});
    } else {
        // Here the whole query string, names and separators included, becomes one Base64 text
        // after the question mark.
        result = curl({server.url("/sign?" + query.toString(QUrl::FullyEncoded).toLatin1().toBase64())});
    }
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The answer comes back in the encoding of the request: "base64" and "get-base64" both end in
    // "base64" and are decoded, the other two are plain JSON.
    const QJsonObject answer = json(decodeAnswer(result.out, form.endsWith("base64")));
    ASSERT_EQ(answer.value("status").toString(), "ok") << result.out.toStdString();
    EXPECT_TRUE(answers.done());
    EXPECT_EQ(answer.value("reasonCode").toInt(), 200);
    EXPECT_EQ(answer.value("reasonText").toString(), "Signature created successfully");
    EXPECT_EQ(answer.value("version").toString(), "1.2");
    EXPECT_EQ(answer.value("signatureType").toString(), c.signatureType);
    const bool ec = c.card == kOrgEc || c.card == kIdEc;
    // An EC card without a hash name gives "SHA256withECDSA", an RSA card with SHA512 gives
    // "SHA512withRSA".
    EXPECT_EQ(answer.value("signatureAlgorithm").toString(),
              (hashName.isEmpty() ? QStringLiteral("SHA256") : hashName) + "with" + (ec ? "ECDSA" : "RSA"));
    const QJsonArray chain = answer.value("chain").toArray();
    // The signer's certificate comes first. The size is asserted, not merely expected, because the
    // entries at 0 and 2 are read below.
    ASSERT_EQ(chain.size(), 3);
    const QByteArray signer = QByteArray::fromBase64(chain.at(0).toString().toLatin1());
    EXPECT_EQ(signer, sim::cardFile(c.card, "sign"));
    EXPECT_FALSE(chain.at(2).toString().isEmpty());

    const QByteArray signature = QByteArray::fromBase64(answer.value("signature").toString().toLatin1());
    const QString type = QString::fromLatin1(c.signatureType);
    // The same algorithm under the name that openssl uses on its command line.
    const char* digestName = hash == Hash::Sha384 ? "sha384" : hash == Hash::Sha512 ? "sha512" : "sha256";
    if (type == "signature" || type == "signature-plain") {
        // The plain form makes a difference for EC alone: two numbers of 32 bytes each, 64 in all,
        // without the DER structure around them. An RSA signature is the same in both forms, so
        // the verifier is told of the plain form just for EC.
        const bool plain = type == "signature-plain";
        if (plain && ec) {
            EXPECT_EQ(signature.size(), 64) << "r || s";
        }
        // The digest is computed here from the document and not taken from the request or the
        // answer, so a server that signed something else would fail.
        EXPECT_EQ(sim::opensslVerify(signer, Hash::hash(kDocument, hash), digestName, signature, plain && ec,
                                     false),
                  QString());
    } else {
        // A server that was given a digest never saw the document and cannot embed it, so a
        // "digest" request yields a detached SignedData and a "data" request an attached one.
        EXPECT_EQ(verifyCms(signature, digest), QString());
    }
}

// Not every combination, but each card gives each of the four signature types, and every request
// form occurs at least once. The two cases without a hash name are both "data": with "digest" the
// client must have chosen an algorithm already.
INSTANTIATE_TEST_SUITE_P(Forms, ScsSign,
                         ::testing::Values(SignCase{kOrgEc, "signature", "data", "", "json"},
                                           SignCase{kOrgEc, "signature-plain", "digest", "SHA256", "json"},
                                           SignCase{kOrgEc, "cms", "data", "SHA384", "base64"},
                                           SignCase{kOrgEc, "cms-pades", "digest", "SHA256", "get"},
                                           SignCase{kOrgRsa, "signature", "digest", "SHA512", "base64"},
                                           SignCase{kOrgRsa, "signature-plain", "data", "SHA256",
                                                    "get-base64"},
                                           SignCase{kOrgRsa, "cms", "digest", "SHA256", "json"},
                                           SignCase{kOrgRsa, "cms-pades", "data", "", "json"}),
                         [](const ::testing::TestParamInfo<SignCase>& info) {
                             // GoogleTest accepts letters, digits and underscores in a name, so
                             // the hyphens are replaced. The first case becomes
                             // "card3_signature_data__json", where the double underscore marks the
                             // empty hash name. Two cases with the same values would clash.
                             std::string name = "card" + std::to_string(info.param.card) + "_" +
                                                info.param.signatureType + "_" + info.param.contentType +
                                                "_" + info.param.hashName + "_" + info.param.form;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// What the PIN dialog tells the user of a request: a digest as its algorithm and hexadecimal
// value, a text as itself, and in so many words that a request named no origin.
TEST(ScsServer, PinDialogDescribesTheRequestReadably) {
    VisibleCards visible({kOrgRsa});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    // The last member tells whether the request carries an Origin header.
    struct Case {
        const char* signatureType;
        const char* contentType;
        const char* hashName;
        bool origin;
    };
    for (const Case& c : {Case{"signature", "digest", "SHA512", false}, Case{"cms", "digest", "SHA256", true},
                          Case{"signature", "data", "SHA256", true}}) {
        const QString hashName = QString::fromLatin1(c.hashName);
        const bool digest = QLatin1String(c.contentType) == QLatin1String("digest");
        const QByteArray content = digest ? Hash::hash(kDocument, hashOf(hashName)) : kDocument;
        const QByteArray body =
            QJsonDocument(QJsonObject{{"version", "1.2"},
                                      {"content", QString::fromLatin1(content.toBase64())},
                                      {"contentType", c.contentType},
                                      {"hashAlgorithm", hashName},
                                      {"signatureType", c.signatureType}})
                .toJson();
        QString title;
        QString text;
        testenv::DialogAnswerer answers;
        // The texts are read while the dialog is open and copied out, since its widgets may be
        // gone once it is cancelled. They are found by object name, so renaming one in the dialog
        // breaks this test.
        answers.choose(1).then([&](QWidget* shown) {
            title = shown->findChild<QGroupBox*>(QStringLiteral("infoGroup"))->title();
            text = shown->findChild<QLabel*>(QStringLiteral("infoLabel"))->text();
            shown->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        });
        // The curl helper puts an Origin header on each request, so the case without one calls the
        // program directly with the remaining options.
        const ProcessResult result = c.origin
                                         ? curl({"--data-binary", "@-", server.url("/sign")}, body)
                                         : run("curl",
                                               {"-sS", "--max-time", "120", "--cacert", caCertificatePath(),
                                                "--data-binary", "@-", server.url("/sign")},
                                               body);
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_TRUE(answers.done());
        // Cancelling in the dialog has to reach the client as a proper answer; no case of this
        // test gets as far as a signature.
        EXPECT_EQ(json(result.out).value("reasonText").toString(), "Unauthorized: User cancelled operation");
        EXPECT_EQ(title, c.origin ? QStringLiteral("Sign request from https://shop.example:")
                                  : QStringLiteral("Sign request from an unknown origin:"));
        if (digest) {
            // The label breaks long lines; the words and the digits are what counts.
            EXPECT_EQ(QString(text).remove(u'\n'),
                      hashName + QStringLiteral(" digest:") + QString::fromLatin1(content.toHex()))
                << text.toStdString();
        } else {
            EXPECT_EQ(text, QString::fromUtf8(kDocument));
        }
    }
}

TEST(ScsServer, VersionListsTheAlgorithmsAndOidsOfTheCards) {
    VisibleCards visible({kOrgRsa, kOrgEc});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    // With "-D -" curl writes the header block to the same output, ahead of the body. The capital
    // letter in the path is deliberate, as in the "/SIGN" request above.
    const ProcessResult result = curl({"-D", "-", server.url("/Version")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // The first empty line ends the header block; its four bytes are skipped below to reach the
    // JSON.
    const qsizetype split = result.out.indexOf("\r\n\r\n");
    const QByteArray head = result.out.left(split);
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n")) << head.toStdString();
    EXPECT_TRUE(head.contains("Access-Control-Allow-Origin: *")) << head.toStdString();
    const QJsonObject answer = json(result.out.mid(split + 4));
    EXPECT_EQ(answer.value("version").toString(), "1.2");
    // Sorted because the order depends on the cards and is not part of what is tested.
    QStringList names = answer.value("signatureAlgorithms").toString().split(", ");
    names.sort();
    EXPECT_EQ(names, QStringList({"ECDSA", "RSA", "RSASSA-PSS"}));
    const QString oids = answer.value("applicationOIDs").toString();
    EXPECT_TRUE(oids.contains(QLatin1String(sim::profile("org-rsa").cardOid))) << oids.toStdString();
    EXPECT_TRUE(oids.contains(QLatin1String(sim::profile("org-ec").cardOid))) << oids.toStdString();
}

TEST(ScsServer, OversizedBodyIsRefusedUnreadAndAMissingLengthIsRefused) {
    VisibleCards visible({});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    // The client sends the header block only and waits for the answer: it comes without the
    // body ever being sent.
    const QString script = QStringLiteral(R"(
import socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[1])
for length in sys.argv[2:]:
    with socket.create_connection(("127.0.0.1", %1), timeout=60) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            head = "POST /sign HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            if length != "none":
                head += "Content-Length: " + length + "\r\n"
            tls.sendall((head + "\r\n").encode())
            answer = b""
            while True:
                chunk = tls.recv(65536)
                if not chunk:
                    break
                answer += chunk
            print(answer.split(b"\r\n\r\n", 1)[1].decode().replace("\n", " "))
)")
                               .arg(kScsPort);
    // 105906176 is 101 times 1048576, one megabyte above the limit, as the reason text shows;
    // "none" makes the script leave the header out. The script reads until the connection is
    // closed and prints each answer on a line of its own, so two lines are expected. A server that
    // waited for the body would run into the script's 60 second time-out instead.
    const ProcessResult result =
        run("/usr/bin/python3", {"-c", script, caCertificatePath(), "105906176", "none"});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
    const QJsonObject tooLarge = json(lines.at(0));
    EXPECT_EQ(tooLarge.value("status").toString(), "failed");
    EXPECT_EQ(tooLarge.value("reasonCode").toInt(), 413);
    EXPECT_EQ(tooLarge.value("reasonText").toString(),
              "Request Entity Too Large: Request content length is too large (100 MB < 101 MB)");
    const QJsonObject noLength = json(lines.at(1));
    EXPECT_EQ(noLength.value("reasonCode").toInt(), 400);
    EXPECT_EQ(noLength.value("reasonText").toString(),
              "Bad request: Could not determine request content length");
}

// Types the PIN into the shown PIN dialog and presses OK.
void enterPin(QWidget* dialog, const QString& pin) {
    auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("input"));
    auto* ok = dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"));
    // Both widgets are checked before either is used, so a changed dialog gives a test failure and
    // not a crash. The dialog then stays open, as the return leaves this helper only.
    ASSERT_TRUE(input != nullptr && ok != nullptr);
    QTest::keyClicks(input, pin);
    QTest::mouseClick(ok, Qt::LeftButton);
}

// Three requests overlap on one thread: the first waits for its PIN, and the other two are sent
// and answered from inside the callback that is to enter it.
TEST(ScsServer, ASecondRequestWhileThePinDialogIsOpenIsAnsweredBusy) {
    VisibleCards visible({kOrgEc});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    // Gives no content type, signature type or hash algorithm, so it depends on the server's
    // defaults, and it names a version other than the 1.2 that the server reports.
    const QByteArray request = R"({"content":"ZG9jdW1lbnQ=","version":"1.3"})";
    ProcessResult second;
    ProcessResult third;
    testenv::DialogAnswerer answers;
    answers.choose(1).then([&](QWidget* dialog) {
        // The first request waits in this PIN dialog: the next one is served meanwhile.
        second = curl({"--data-binary", "@-", server.url("/sign")}, request);
        // Both nested clients have finished before the PIN is typed, so the first request is
        // certain to be pending while they are served.
        third = curl({server.url("/version")});
        enterPin(dialog, QString::fromLatin1(sim::kPin2));
    });
    // This call returns last: its event loop runs the dialog, and through it the two requests
    // above.
    const ProcessResult first = curl({"--data-binary", "@-", server.url("/sign")}, request);
    EXPECT_TRUE(answers.done());
    EXPECT_EQ(json(first.out).value("status").toString(), "ok") << first.out.toStdString();
    const QJsonObject busy = json(second.out);
    EXPECT_EQ(busy.value("status").toString(), "failed") << second.out.toStdString();
    EXPECT_EQ(busy.value("reasonCode").toInt(), 403);
    EXPECT_EQ(busy.value("reasonText").toString(), "Forbidden: Previous SCS sign request still in process");
    EXPECT_EQ(json(third.out).value("version").toString(), "1.2") << "the version answer takes no lock";

    // Once the first has ended, a new request is served.
    answers.choose(1).typePin(QString::fromLatin1(sim::kPin2));
    // The refusal must not outlast the first request: a lock left behind would answer this one
    // with 403 as well.
    const ProcessResult again = curl({"--data-binary", "@-", server.url("/sign")}, request);
    EXPECT_EQ(json(again.out).value("status").toString(), "ok") << again.out.toStdString();
}

TEST(ScsServer, TheRequestLogHoldsNoBodiesOrSignatures) {
    // Logging is turned on together with its debug level, so that the content is missing from the
    // log because it is left out and not because little is logged.
    Settings::instance()->setAllowLogging(true);
    Settings::instance()->setDebugLog(true);
    VisibleCards visible({kOrgRsa});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    testenv::DialogAnswerer answers;
    answers.choose(1).typePin(QString::fromLatin1(sim::kPin2));
    // Searched for below in its Base64 form, the way it appears in the request body.
    const QByteArray secretContent = QByteArray("unmistakable content 4711").toBase64();
    const ProcessResult result =
        curl({"--data-binary", "@-", server.url("/sign")}, R"({"content":")" + secretContent + R"("})");
    const QJsonObject answer = json(result.out);
    // Needed for the checks below: without a signature their search text would be empty, and an
    // empty text is found in every log.
    ASSERT_EQ(answer.value("status").toString(), "ok") << result.out.toStdString();
    const QString log = QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()));
    // Shows that the request was logged at all; with an empty log the three checks after it would
    // prove nothing.
    EXPECT_TRUE(log.contains(QStringLiteral("SCS request POST /sign from origin 'https://shop.example'")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromLatin1(secretContent)));
    EXPECT_FALSE(log.contains(answer.value("signature").toString()));
    EXPECT_FALSE(log.contains(answer.value("chain").toArray().at(0).toString()));
    Settings::instance()->setAllowLogging(false);
}

TEST(ScsServer, IdleAndSlowClientsOfEitherServerHoldUpNoOtherRequest) {
    // A long time-out: a server that waited for any one of these clients would keep the others
    // waiting far beyond the clients' own limits.
    testenv::setUserSettings({{"HttpsTimeout", 15000}});
    VisibleCards visible({});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    SCSServerIdentity identity;
    // A second server on a port chosen by the system, so that both kinds are under load at the
    // same time.
    SCSCAServer caServer(&identity);
    ASSERT_TRUE(caServer.listenOnPort(0));

    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // The even ones, 0, 2 and 4, go to the SCS server and the odd ones to the CA server, three
    // each. They send nothing and stay open until the vector goes at the end of the test.
    for (int i = 0; i < 6; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, i % 2 == 0 ? kScsPort : caServer.serverPort());
    }
    // The doubled backslashes pass the characters \r\n on as text, not as line breaks. The request
    // comes to 42 bytes, so at 300 milliseconds a byte it takes about 12.6 seconds, inside the
    // time-out of 15.
    const QString version = QStringLiteral("GET /version HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n");
    testenv::RawClient slowScs({"send", QString::number(kScsPort), "--tls", "--interval", "300", "--wait",
                                "40", "--request", version});
    // Every byte within the CA server's wait for more, the whole request far beyond it.
    testenv::RawClient slowCa({"send", QString::number(caServer.serverPort()), "--interval", "700", "--wait",
                               "40", "--request",
                               "GET /ca HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUser-Agent: slow\\r\\n\\r\\n"});

    // The 10 seconds replace the helper's 120 and lie below the time-out of 15, so a server that
    // sat out a single idle client would fail here.
    const ProcessResult answer = curl({"--max-time", "10", server.url("/version")});
    ASSERT_EQ(answer.exitCode, 0) << answer.err.toStdString();
    EXPECT_EQ(json(answer.out).value("version").toString(), "1.2");
    // The slow SCS client, whole within the time-out, is answered in its turn; the CA server's is
    // closed unanswered once its own time-out has passed.
    const QByteArray scsAnswer = slowScs.result().value("answer").toString().toLatin1();
    // The raw client returns the header block too, so the JSON starts four bytes after the
    // beginning of the empty line.
    EXPECT_EQ(json(scsAnswer.mid(scsAnswer.indexOf("\r\n\r\n") + 4)).value("version").toString(), "1.2");
    const QJsonObject ca = slowCa.result();
    // Closed and empty together: the CA server gave up on the client without sending it even an
    // error.
    EXPECT_TRUE(ca.value("closed").toBool());
    EXPECT_EQ(ca.value("answer").toString(), QString());
    testenv::setUserSettings({{"HttpsTimeout", QVariant()}});
}

TEST(ScsServer, TlsSessionsAreResumed) {
    VisibleCards visible({});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    const QJsonObject seen =
        testenv::runRawClient({"resume", QString::number(kScsPort), "--tls", "--request",
                               "GET /version HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n"});
    // One entry for each of two connections: the first needs a full handshake, the second has to
    // take up the session of the first.
    EXPECT_EQ(seen.value("reused").toArray(), (QJsonArray{false, true}));
    // The resumed state alone is not enough; a request must still be answered.
    EXPECT_TRUE(seen.value("answer").toString().contains("\"version\""))
        << seen.value("answer").toString().toStdString();
}

} // namespace scsserver_test
