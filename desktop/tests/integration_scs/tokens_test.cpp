// Token transactions through the SCS server with a jwcrypto client (data/jwt_client.py): a JWS
// begins, the engine's JWS answer verifies with the key it hands out, the encrypted sign request
// is answered with an encrypted signature that openssl verifies; tampered and refused tokens get
// plain JSON failures and leave the engine idle.

#include "scsfixture.h"

#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>

namespace tokens_test {

using namespace scstest;
using Hash = QCryptographicHash;

// Initialised at namespace scope, so the call runs while the test program starts, before gtest
// enters a test that opens a certificate or PIN dialog.
const bool g_widgets = testenv::requireWidgets();

// The client must have exactly these bytes signed: the checks below hash this constant or compare
// it with the CMS content, so changing it on one side alone makes verification fail.
const QByteArray kDocument = "document signed in a transaction";

// Runs one client process to its end and parses what it prints. The engine and its dialogs live in
// this test process, so they have to keep working while run() waits. Output that is not a JSON
// object comes back as an empty object, whose missing values then fail the callers' expectations.
QJsonObject runClient(ScsServerEnvironment& server, const QString& mode,
                      const QString& signatureType = "signature", const QString& stateFile = QString()) {
    QStringList arguments{qEnvironmentVariable("VELMORA_TEST_DATA") + "/jwt_client.py", server.url("/sign"),
                          caCertificatePath(), mode, signatureType};
    // The state file is a trailing optional argument; left out, the script gets one argument fewer
    // rather than an empty one.
    if (!stateFile.isEmpty()) {
        arguments.append(stateFile);
    }
    const ProcessResult result = run("/usr/bin/python3", arguments);
    // ASSERT_EQ cannot be used here because it returns without a value; after a failure the
    // function goes on and parses whatever was printed.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out).object();
}

struct TransactionCase {
    int card;
    const char* signatureType;
};

// gtest prints the parameter of a failing case with this operator instead of dumping its raw
// bytes.
std::ostream& operator<<(std::ostream& out, const TransactionCase& c) {
    return out << "card " << c.card << " " << c.signatureType;
}

class ScsTransaction : public ::testing::TestWithParam<TransactionCase> {};

// One client run carries both requests: begin hands out the certificate chain, then the sign
// request returns a signature that is checked against the first certificate of that chain.
TEST_P(ScsTransaction, BeginThenExecuteGivesAnEncryptedCardSignature) {
    const TransactionCase& c = GetParam();
    // Declared before the server, so the server is destroyed first and the card selection outlives
    // it.
    VisibleCards visible({c.card});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    testenv::DialogAnswerer answers;
    // Both answers are queued up front because runClient returns only after the certificate choice
    // and the PIN entry are over.
    answers.choose(1).typePin(QString::fromLatin1(sim::kPin2));

    const QJsonObject result = runClient(server, "begin-execute", c.signatureType);
    EXPECT_TRUE(answers.done());
    const QJsonObject begun = result.value("begin").toObject();
    EXPECT_EQ(result.value("beginContentType").toString(), "application/jwt");
    EXPECT_EQ(begun.value("status").toString(), "ok");
    // toString() gives an empty string for a JSON number, so this also checks the type. The sign
    // answer below is the reverse: toInt() there gives 0 for text.
    EXPECT_EQ(begun.value("reasonCode").toString(), "200") << "numbers travel as text in the JWS";
    EXPECT_EQ(begun.value("reasonText").toString(), "Transaction started");
    EXPECT_EQ(begun.value("version").toString(), "1.2");
    const QJsonArray chain = begun.value("chain").toArray();
    ASSERT_EQ(chain.size(), 3);
    const QByteArray signer = QByteArray::fromBase64(chain.at(0).toString().toLatin1());
    EXPECT_EQ(signer, sim::cardFile(c.card, "sign"));

    EXPECT_EQ(result.value("contentType").toString(), "application/jwt");
    // Compared as text, so indentation, key order and the final newline count too.
    EXPECT_EQ(result.value("jweHeader").toString(),
              "{\n    \"alg\": \"dir\",\n    \"enc\": \"A256GCM\"\n}\n");
    // With "dir" the shared key encrypts the content directly, so the encrypted key part of the
    // JWE is empty.
    EXPECT_EQ(result.value("encryptedKey").toString(), "");
    const QJsonObject answer = result.value("answer").toObject();
    ASSERT_EQ(answer.value("status").toString(), "ok") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(answer.value("reasonCode").toInt(), 200);
    EXPECT_EQ(answer.value("reasonText").toString(), "Signature created successfully");
    EXPECT_FALSE(answer.contains("version"));
    EXPECT_FALSE(answer.contains("chain"));
    const QByteArray signature = QByteArray::fromBase64(answer.value("signature").toString().toLatin1());
    // A CMS answer carries the document inside it, while the other type is a bare signature over
    // the document's SHA-256 hash, so each needs its own check.
    if (QLatin1String(c.signatureType) == QLatin1String("cms")) {
        const QString folder = scratch("cms");
        testenv::writeFile(folder + "/sig.der", signature);
        // -noverify skips only the validation of the signer's certificate chain; the signature and
        // digest are still checked. No -content is given, so the document must come out of the
        // structure itself.
        const ProcessResult verified =
            run("openssl", {"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in",
                            folder + "/sig.der", "-out", folder + "/out"});
        EXPECT_EQ(verified.exitCode, 0) << verified.err.toStdString();
        EXPECT_EQ(testenv::readFile(folder + "/out"), kDocument);
    } else {
        // An empty string from opensslVerify means that the signature was accepted.
        EXPECT_EQ(sim::opensslVerify(signer, Hash::hash(kDocument, Hash::Sha256), "sha256", signature, false,
                                     false),
                  QString());
    }
    EXPECT_FALSE(server.engine().hasTransactionSelection());
    EXPECT_FALSE(server.engine().hasTransactionKeys());
}

INSTANTIATE_TEST_SUITE_P(Cards, ScsTransaction,
                         ::testing::Values(TransactionCase{kOrgEc, "signature"},
                                           TransactionCase{kOrgRsa, "cms"}),
                         [](const ::testing::TestParamInfo<TransactionCase>& info) {
                             return "card" + std::to_string(info.param.card) + "_" + info.param.signatureType;
                         });

// Nests one client run inside another: the first sign request stops at the PIN dialog, the second
// is sent from there and refused with 403, then the PIN is typed and the first completes.
TEST(ScsTransactionBusy, ASecondSignRequestWhileThePinDialogIsOpenLeavesTheFirstWhole) {
    VisibleCards visible({kOrgEc});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    // The three client runs are separate processes, so the transaction is passed between them
    // through this file.
    const QString state = scratch("transaction") + "/shared.jwk";
    testenv::DialogAnswerer answers;
    answers.choose(1);
    EXPECT_EQ(runClient(server, "begin-save", "signature", state).value("begin").toObject().value("status"),
              "ok");
    QJsonObject second;
    // Takes the place of typePin, so that the second request is over before the PIN goes in. Both
    // objects captured by reference outlive the dialog.
    answers.then([&](QWidget* dialog) {
        // The first sign request of the transaction waits in this PIN dialog.
        second = runClient(server, "execute-saved", "signature", state);
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("input"));
        auto* ok = dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"));
        // A failure here leaves only the lambda, not the test.
        ASSERT_TRUE(input != nullptr && ok != nullptr);
        QTest::keyClicks(input, QString::fromLatin1(sim::kPin2));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // Returns after the handler above has run, so second is filled in by the time it is read.
    const QJsonObject first = runClient(server, "execute-saved", "signature", state);
    EXPECT_TRUE(answers.done());
    const QJsonObject busy = second.value("answer").toObject();
    EXPECT_EQ(busy.value("reasonCode").toInt(), 403) << QJsonDocument(second).toJson().toStdString();
    EXPECT_EQ(busy.value("reasonText").toString(), "Forbidden: Previous SCS sign request still in process");
    const QJsonObject signedAnswer = first.value("answer").toObject();
    ASSERT_EQ(signedAnswer.value("status").toString(), "ok") << QJsonDocument(first).toJson().toStdString();
    const QByteArray signature =
        QByteArray::fromBase64(signedAnswer.value("signature").toString().toLatin1());
    EXPECT_EQ(sim::opensslVerify(sim::cardFile(kOrgEc, "sign"), Hash::hash(kDocument, Hash::Sha256), "sha256",
                                 signature, false, false),
              QString());
    EXPECT_FALSE(server.engine().hasTransactionSelection());
    EXPECT_FALSE(server.engine().hasTransactionKeys());
}

struct RefusalCase {
    const char* mode;
    bool begins; // a transaction is begun (a certificate chosen) before the tampered token
    int status;
    const char* reasonText;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) {
    return out << c.mode;
}

class ScsTamperedToken : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ScsTamperedToken, IsAnsweredInPlainJsonAndLeavesTheEngineIdle) {
    const RefusalCase& c = GetParam();
    VisibleCards visible({kOrgEc});
    ScsServerEnvironment server;
    ASSERT_TRUE(server.listening());
    testenv::DialogAnswerer answers;
    // Only a begun transaction shows the certificate choice. No PIN is queued for either kind, as
    // these tokens are to be refused before signing.
    if (c.begins) {
        answers.choose(1);
    }
    const QJsonObject result = runClient(server, QString::fromLatin1(c.mode));
    EXPECT_TRUE(answers.done());
    // The content type stays application/jwt although the body is plain JSON.
    EXPECT_EQ(result.value("contentType").toString(), "application/jwt");
    const QJsonObject answer = result.value("answer").toObject();
    EXPECT_EQ(answer.value("status").toString(), "failed") << QJsonDocument(result).toJson().toStdString();
    EXPECT_EQ(answer.value("reasonCode").toInt(), c.status);
    EXPECT_EQ(answer.value("reasonText").toString(), QString::fromUtf8(c.reasonText));
    EXPECT_TRUE(answer.contains("version"));
    EXPECT_FALSE(answer.contains("signature"));
    EXPECT_FALSE(server.engine().hasTransactionSelection());
    EXPECT_FALSE(server.engine().hasTransactionKeys());
}

// The short-tag and wrong-iv cases need a begun transaction, because their errors come from
// decrypting with its key; no-transaction fails earlier, when there is no key to set up.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ScsTamperedToken,
    ::testing::Values(
        RefusalCase{"bad-signature", false, 500, "Internal Server Error: Failed to validate JWS"},
        RefusalCase{"wrong-key", false, 500, "Internal Server Error: Failed to validate JWS"},
        RefusalCase{"old-version", false, 400,
                    "Bad request: JWT transactions not supported in requested SCS version '1.1'"},
        RefusalCase{"short-tag", true, 500, "Internal Server Error: Failed to set GCM tag"},
        RefusalCase{"wrong-iv", true, 500, "Internal Server Error: Failed to set IV length"},
        RefusalCase{"no-transaction", false, 500,
                    "Internal Server Error: Failed to initialize key structures for decryption"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
        std::string name = info.param.mode;
        // gtest allows only letters, digits and underscores in test names, so "bad-signature"
        // becomes "bad_signature".
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace tokens_test
