// "/nfclogin" and a contactless "/login" against the simulated PACE card: the password is
// derived from the salt and the typed password, and the card's signature over PACE verifies.

#include "core/scexception.h"
#include "core/settings.h"
#include "integration_card/simulatedcards.h"
#include "integration_command/commandsupport.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonDocument>

namespace {

const bool g_widgets = testenv::requireWidgets();

// These are the simulator's card indexes, as readerName, waitForCard and cardFile take them.
// kCardCount bounds the loop in showOnly: a further profile not counted there would keep its
// reader visible beside the card under test.
constexpr int kCard = 0;         // nfc-org-idme: PACE with PIN1, EC P-256
constexpr int kIdentityCard = 1; // nfc-fineid-id-atr5: identity card of generation 2, P-384 keys
constexpr int kCardCount = 2;

class ContactlessCommands : public ::testing::Test {
protected:
    void SetUp() override {
        env = std::make_unique<command::CommandEnvironment>();
        showOnly(kCard);
    }
    // Settings is one instance for the whole process, so an exclusion left in place would hide a
    // reader from a later test in it.
    void TearDown() override { Settings::instance()->setExcludedReaders({}); }
    // Only the card's reader is seen.
    void showOnly(int card) {
        QSet<QString> excluded;
        // With two cards, showOnly(0) excludes reader 1 and showOnly(1) excludes reader 0. The set
        // is built anew on each call, so a switch makes the other card's reader visible again.
        for (int other = 0; other < kCardCount; ++other) {
            if (other != card) {
                excluded.insert(
                    Settings::normalizeReaderName(QString::fromStdWString(sim::readerName(other))));
            }
        }
        Settings::instance()->setExcludedReaders(excluded);
        reader = sim::readerName(card);
        ASSERT_TRUE(sim::waitForCard(card, true));
    }
    // What the status observer's contactless session does when the user gives the PIN.
    void openSession() {
        // An SCException becomes a test failure that shows its code and detail. FAIL and the
        // ASSERT lines below return from this method alone, so a caller has to check
        // HasFatalFailure() before it uses regNumber or uid.
        try {
            regNumber = env->buffer().reconnectNfcCard(reader, QString::fromLatin1(sim::kPin1), {}, &uid);
        } catch (const SCException& e) {
            FAIL() << "contactless connection: " << e.code() << " " << e.detail().toStdString();
        }
        ASSERT_FALSE(regNumber.isEmpty());
        ASSERT_FALSE(uid.isEmpty());
    }
    std::unique_ptr<command::CommandEnvironment> env;
    std::wstring reader;
    QString regNumber;
    QByteArray uid;
};

TEST_F(ContactlessCommands, NfcLoginDerivesThePassword) {
    // A null hash means that the request carries no HashAlgorithm; asked tells whether a PIN
    // dialog has to be answered.
    struct Case {
        const char* type;
        QJsonValue hash;
        QString expected;
        bool asked;
    };
    // A contactless card without a session is known by its UID alone, as the card scan stores it.
    env->buffer().updateCardInfo();
    // No session is opened in this test, so the UID to compare with comes from the simulator and
    // is put in the fixture's field here.
    uid = QByteArray::fromHex(sim::cardEnv({"uid", QString::number(kCard)}).trimmed().toLatin1());
    ASSERT_FALSE(uid.isEmpty());
    // The salt comes first and the typed password follows without a separator. The first row sends
    // no algorithm and expects SHA-256 of these bytes, "sha1" expects their SHA-1, and "none"
    // expects the bytes themselves. The rows spell the type in different cases, which must make no
    // difference.
    const QByteArray input = "s4lt" + QByteArray(sim::kPin1);
    const QList<Case> cases = {
        {"numeric", QJsonValue(),
         QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex()), true},
        {"ALPHANUMERIC", "sha1",
         QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex()), true},
        {"Numeric", "none", QString::fromUtf8(input), true},
        {"PIN", QJsonValue(), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        testenv::DialogAnswerer answers;
        if (c.asked) {
            answers.typePin(QString::fromLatin1(sim::kPin1));
        }
        QJsonObject request{{"MinVersion", VersionNumber::currentText()},
                            {"PasswordType", c.type},
                            {"Salt", "s4lt"},
                            {"GetSystemInfo", "1"},
                            {"Timeout", 20}};
        // QJsonValue() is a JSON null: without this check the request would carry "HashAlgorithm":
        // null instead of leaving the member out.
        if (!c.hash.isUndefined() && !c.hash.isNull()) {
            request.insert("HashAlgorithm", c.hash);
        }
        const command::Response response = env->post("/nfclogin", QJsonDocument(request).toJson());
        const QJsonObject answer = response.json();
        EXPECT_EQ(answer.value("ErrorCode").toInt(), 0) << response.body.toStdString();
        EXPECT_EQ(answer.value("Password").toString(), c.expected);
        EXPECT_EQ(answer.value("CardID").toString(), QString::fromLatin1(uid.toHex()));
        EXPECT_EQ(answer.value("CardReaderModel").toString(), QString::fromStdWString(reader));
        EXPECT_TRUE(answers.done());
    }
}

TEST_F(ContactlessCommands, LoginOverPaceSignsAndVerifies) {
    openSession();
    if (HasFatalFailure()) {
        return;
    }
    const QString data = QStringLiteral("contactless login");
    QJsonObject answer;
    {
        // The inner block ends this answerer before the next one is made for the diagnostics'
        // login test; answer is declared outside because the checks below need it.
        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(sim::kPin1));
        answer = env->post("/login", command::loginBody(data, QJsonObject{{"ReaderMode", "NFC"},
                                                                          {"HashAlgorithm", "SHA256"}}))
                     .json();
    }
    ASSERT_EQ(answer.value("ErrorCode").toInt(), 0);
    EXPECT_EQ(answer.value("ReaderMode").toString(), "NFC");
    const QByteArray certificate =
        QByteArray::fromBase64(answer.value("CertificateData").toString().toLatin1());
    EXPECT_EQ(certificate, sim::cardFile(kCard, "auth"));
    // The digest is computed here from the plain text, so a signature over other data or another
    // hash fails the check. An empty string is the result for a signature that verifies.
    EXPECT_EQ(sim::opensslVerify(
                  certificate, QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Sha256), "sha256",
                  QByteArray::fromBase64(answer.value("Signature").toString().toLatin1()), true, false),
              QString());

    // The diagnostics' login test over the same session reports the contactless reader.
    testenv::DialogAnswerer again;
    again.typePin(QString::fromLatin1(sim::kPin1));
    // The returned message belongs to the caller, so the unique_ptr deletes it.
    std::unique_ptr<DriverMessage> test(env->commandInterface().signForLoginTest(regNumber, "test", 4));
    EXPECT_EQ(test->ErrorCode, 0);
    EXPECT_EQ(test->ReaderMode, "NFC");
}

// An identity card of generation 2 over PACE: its EC keys sign in the identity card's form for a
// login (with the system information) and a signature.
TEST_F(ContactlessCommands, IdentityCardWithEcKeysLogsInAndSigns) {
    // SetUp has left the first card visible. The switch has to come before openSession, which
    // connects to the reader that showOnly stored.
    showOnly(kIdentityCard);
    openSession();
    if (HasFatalFailure()) {
        return;
    }
    struct Case {
        const char* path;
        const char* pin;
        const char* certificate;
    };
    // Both requests use the one session opened above: the login pairs PIN1 with the "auth"
    // certificate, the signature pairs PIN2 with the "sign" certificate.
    for (const Case& c : {Case{"/login", sim::kPin1, "auth"}, Case{"/sign", sim::kPin2, "sign"}}) {
        SCOPED_TRACE(c.path);
        const QString data = QStringLiteral("contactless %1").arg(c.path);
        QJsonObject answer;
        {
            testenv::DialogAnswerer answers;
            answers.typePin(QString::fromLatin1(c.pin));
            answer = env->post(c.path, command::loginBody(data, QJsonObject{{"ReaderMode", "NFC"},
                                                                            {"HashAlgorithm", "SHA256"}}))
                         .json();
            EXPECT_TRUE(answers.done());
        }
        ASSERT_EQ(answer.value("ErrorCode").toInt(), 0) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_EQ(answer.value("ReaderMode").toString(), "NFC");
        const QByteArray certificate =
            QByteArray::fromBase64(answer.value("CertificateData").toString().toLatin1());
        EXPECT_EQ(certificate, sim::cardFile(kIdentityCard, c.certificate));
        EXPECT_EQ(sim::opensslVerify(
                      certificate, QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Sha256),
                      "sha256", QByteArray::fromBase64(answer.value("Signature").toString().toLatin1()), true,
                      false),
                  QString());
    }
}

} // namespace
