// The PC/SC service restarted with another card of the same model in the same reader between two
// requests: a restarted pcsc-lite counts the reader's card events from the start again, and the
// new card has the old one's answer to reset, so nothing that PC/SC tells of the reader shows the
// change. The card environment is the test's own (its pcscd socket stays at the same path across
// the restart); the folder's card fixture is not used.

#include "scsfixture.h"

#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace restart_test {

using namespace scstest;

// Both are identity cards of the MultiApp v4.2 model; their card OIDs differ.
const char* const kFirst = "fineid-id-rsa";     // 1.2.246.517.4.1.5
const char* const kSecond = "fineid-id-v42-sv"; // 1.2.246.517.4.1.6

class OwnCardEnvironment {
public:
    OwnCardEnvironment() : folder_(QStringLiteral("/tmp/velmora-swap-XXXXXX")) {
        const QString cardsim = qEnvironmentVariable("CARDSIM_BIN");
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert("CARDSIM_IFD", QFileInfo(cardsim).absolutePath() + "/libvelmora-cardsim-ifd.so");
        environment_.remove("CARDSIM_KEY_POOL"); // keys of their own for each card
    }
    ~OwnCardEnvironment() { script({"stop", "--dir", folder_.path()}); }

    // Starts (or restarts) pcscd and the simulator with one card in reader 0; the PC/SC socket.
    QString start(const char* profile) {
        const ProcessResult result =
            script({"start", "--dir", folder_.path(), "--no-http", QString::fromLatin1(profile)});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        for (const QString& line : QString::fromUtf8(result.out).split('\n')) {
            if (line.startsWith("export PCSCLITE_CSOCK_NAME=")) {
                return line.section('=', 1).remove('\'');
            }
        }
        return {};
    }
    QByteArray cardFile(const char* name) const {
        return testenv::readFile(folder_.path() + QStringLiteral("/pki/card0/%1.der").arg(name));
    }

private:
    ProcessResult script(const QStringList& arguments) const {
        return testenv::runServing(qEnvironmentVariable("CARDSIM_ENV_SCRIPT"), arguments, {}, environment_,
                                   240000);
    }

    QTemporaryDir folder_;
    QProcessEnvironment environment_;
};

// A login with the card of the reader (kind 0, PIN1 asked unless the cache has it); the
// certificate used and the signature, which verifies with it.
QString loginVerifies(CardBuffer& buffer, CardCertificate& certificate) {
    const QByteArray data = "log in";
    QString pin;
    QByteArray signature;
    QString reader;
    QString mode;
    QByteArray signedInfo;
    buffer.signWithCard(data, CertificateQuery(0, QString(), {}, 2, {}, {}), pin, QString(), 30,
                        QCryptographicHash::Sha256, QString(), certificate, signature, reader, mode,
                        signedInfo, true, 0);
    return sim::opensslVerify(certificate.toDer(), QCryptographicHash::hash(data, QCryptographicHash::Sha256),
                              "sha256", signature, false, false);
}

QString applicationOids(const ScsServerEnvironment& server) {
    const ProcessResult result = curl({server.url("/version")});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return json(result.out).value("applicationOIDs").toString();
}

TEST(ScsRestart, AnotherCardOfTheSameModelAfterThePcscServiceRestarted) {
    caCertificatePath();
    OwnCardEnvironment cards;
    // pcsc-lite takes the socket name at the first PC/SC call of the process: this one.
    const QString socket = cards.start(kFirst);
    ASSERT_FALSE(socket.isEmpty());
    qputenv("PCSCLITE_CSOCK_NAME", socket.toLocal8Bit());
    ASSERT_TRUE(sim::waitForCard(0, true));
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(applicationOids(server), "1.2.246.517.4.1.5");
    // PIN1 is kept for a while after a login: for this card only.
    testenv::setUserSettings({{"Pin1BufferTimeout", 600}});
    const auto noCache = qScopeGuard([] { testenv::setUserSettings({{"Pin1BufferTimeout", QVariant()}}); });
    CardCertificate certificate;
    {
        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(sim::kPin1));
        EXPECT_EQ(loginVerifies(server.buffer(), certificate), QString());
        EXPECT_TRUE(answers.done());
    }

    ASSERT_EQ(cards.start(kSecond), socket);
    ASSERT_TRUE(sim::waitForCard(0, true));
    EXPECT_EQ(applicationOids(server), "1.2.246.517.4.1.6") << "the first card's answer";
    {
        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(sim::kPin1));
        EXPECT_EQ(loginVerifies(server.buffer(), certificate), QString());
        EXPECT_TRUE(answers.done()) << "the first card's PIN1 was offered to the second";
        EXPECT_EQ(certificate.toDer(), cards.cardFile("auth"));
    }

    // The signing key with an RSA certificate: the new card's first signing key.
    const QByteArray digest = QCryptographicHash::hash("after the restart", QCryptographicHash::Sha256);
    const QJsonObject request{
        {"version", "1.2"},
        {"content", QString::fromLatin1(digest.toBase64())},
        {"contentType", "digest"},
        {"hashAlgorithm", "SHA256"},
        {"selector", QJsonObject{{"keyusages", QJsonArray{"nonrepudiation"}},
                                 {"keyalgorithms", QJsonArray{"RSA"}},
                                 {"strictKeyPolicy", true}}},
    };
    testenv::DialogAnswerer answers;
    answers.choose(0).typePin(QString::fromLatin1(sim::kPin2));
    const ProcessResult result =
        curl({"--data-binary", "@-", server.url("/sign")}, QJsonDocument(request).toJson());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonObject answer = json(result.out);
    ASSERT_EQ(answer.value("status").toString(), "ok") << result.out.toStdString();
    const QByteArray signer =
        QByteArray::fromBase64(answer.value("chain").toArray().at(0).toString().toLatin1());
    EXPECT_EQ(signer, cards.cardFile("sign")) << "the certificate of the card that signed";
    EXPECT_EQ(sim::opensslVerify(signer, digest, "sha256",
                                 QByteArray::fromBase64(answer.value("signature").toString().toLatin1()),
                                 false, false),
              QString());
}

} // namespace restart_test
