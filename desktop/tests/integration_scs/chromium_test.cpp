// A web page in headless Chromium signs through the SCS server: the page comes from a local
// http server, its script posts a sign request with fetch (a CORS preflight first), and the
// answer it writes into the page is read back with --dump-dom. Chromium trusts the local CA
// through the user's NSS database (~/.pki/nssdb), as on a desktop.

#include "scsfixture.h"

#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace chromium_test {

using namespace scstest;
using Hash = QCryptographicHash;

// A namespace-scope initialiser runs before main, so the need for widgets is stated before any
// test starts.
const bool g_widgets = testenv::requireWidgets();

// The JSON content type is what makes the browser send a preflight. The pre element goes from
// "pending" to RESULT...END or to ERROR, so a failed run shows how far the page got. It stands
// before the script because the dumped page also holds the script's source, where the same two
// markers occur.
const QByteArray kPage = R"(<!DOCTYPE html>
<html><head><title>shop</title></head><body>
<pre id="out">pending</pre>
<script>
const request = {version: "1.2", content: btoa("signed in a browser"), contentType: "data",
                 signatureType: "signature", hashAlgorithm: "SHA256"};
fetch("https://127.0.0.1:53952/sign", {method: "POST", headers: {"Content-Type": "application/json"},
                                       body: JSON.stringify(request)})
  .then(answer => answer.json())
  .then(json => { document.getElementById("out").textContent = "RESULT" + JSON.stringify(json) + "END"; })
  .catch(error => { document.getElementById("out").textContent = "ERROR " + error; });
</script></body></html>
)";

// Serves the page for every request.
class PageServer : public QTcpServer {
public:
    PageServer() {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    // The length counts the bytes of the page, and disconnectFromHost closes only
                    // after the queued bytes have been written.
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                        QByteArray::number(kPage.size()) + "\r\nConnection: close\r\n\r\n" + kPage);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // Port 0 lets the system pick a free port; the test reads it back with serverPort.
        listen(QHostAddress::LocalHost, 0);
    }
};

TEST(ScsBrowser, HeadlessChromiumFetchGetsACardSignature) {
    VisibleCards visible({kOrgEc});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());

    const QString nssdb = QDir::homePath() + "/.pki/nssdb";
    QDir().mkpath(nssdb);
    // The database has to exist before the CA can be added to it. The trust flags "C,," make it a
    // trusted issuer of server certificates and nothing else.
    ProcessResult step = run("certutil", {"-N", "-d", "sql:" + nssdb, "--empty-password"});
    ASSERT_EQ(step.exitCode, 0) << step.err.toStdString();
    step = run("certutil", {"-A", "-d", "sql:" + nssdb, "-n", "Velmora ID Local SCS CA", "-t", "C,,", "-i",
                            caCertificatePath()});
    ASSERT_EQ(step.exitCode, 0) << step.err.toStdString();

    PageServer page;
    ASSERT_TRUE(page.isListening());
    // Set up before Chromium starts, since the dialogs open while run is still waiting for it:
    // first the choice of the certificate, then PIN2.
    testenv::DialogAnswerer answers;
    answers.choose(1).typePin(QString::fromLatin1(sim::kPin2));
    // The page server, the SCS server and the dialogs all live on this thread, so run must keep
    // its event loop going; a blocking wait would leave the browser without answers. The virtual
    // time budget gives the fetch time to finish before the page is dumped.
    const ProcessResult chromium =
        run("chromium",
            {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--user-data-dir=" + scratch("chromium-profile"), "--virtual-time-budget=60000", "--dump-dom",
             QStringLiteral("http://127.0.0.1:%1/").arg(page.serverPort())},
            {}, 180000);
    ASSERT_EQ(chromium.exitCode, 0) << chromium.err.toStdString();
    EXPECT_TRUE(answers.done());
    static const QRegularExpression result(QStringLiteral("RESULT(.*)END"));
    // The first match is the one in the pre element. The dot stops at a line break, which
    // JSON.stringify does not emit here, so the whole answer is on the matched line.
    const QRegularExpressionMatch match = result.match(QString::fromUtf8(chromium.out));
    ASSERT_TRUE(match.hasMatch()) << chromium.out.toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(match.captured(1).toUtf8()).object();
    ASSERT_EQ(answer.value("status").toString(), "ok") << match.captured(1).toStdString();
    EXPECT_EQ(answer.value("signatureAlgorithm").toString(), "SHA256withECDSA");
    const QByteArray signer =
        QByteArray::fromBase64(answer.value("chain").toArray().at(0).toString().toLatin1());
    EXPECT_EQ(signer, sim::cardFile(kOrgEc, "sign"));
    const QByteArray signature = QByteArray::fromBase64(answer.value("signature").toString().toLatin1());
    // Checked against the digest of the plain text, although the page sent it in Base64: the
    // server has to decode the content before hashing it. An empty string means that openssl
    // accepted the signature.
    EXPECT_EQ(sim::opensslVerify(signer, Hash::hash("signed in a browser", Hash::Sha256), "sha256", signature,
                                 false, false),
              QString());
}

} // namespace chromium_test
