// "/login" and "/sign" end to end: curl sends the request, the PIN dialog is answered by the
// test hook, and openssl verifies the returned signature with the returned certificate.

#include "commandsupport.h"

#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDialog>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QTest>

namespace login_test {

const bool g_widgets = testenv::requireWidgets();

using command::CommandEnvironment;
using command::Response;
using Hash = QCryptographicHash;

QJsonObject payload(std::initializer_list<QPair<QString, QJsonValue>> members) {
    QJsonObject object;
    for (const auto& [key, value] : members) {
        object.insert(key, value);
    }
    return object;
}

struct KeyCase {
    int card;
    const char* path; // "/login" or "/sign"
    const char* hashName;
    Hash::Algorithm hash;
    const char* digest;
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c) {
    return out << sim::profiles().at(c.card).name << " " << c.path << " " << c.hashName;
}

class CommandLogin : public ::testing::TestWithParam<KeyCase> {
protected:
    void SetUp() override { env = std::make_unique<CommandEnvironment>(); }
    std::unique_ptr<CommandEnvironment> env;
};

TEST_P(CommandLogin, SignatureVerifiesWithTheReturnedCertificate) {
    const KeyCase c = GetParam();
    const sim::Profile& p = sim::profiles().at(c.card);
    const bool sign = QByteArray(c.path) == "/sign";
    env->showOnly({c.card});
    const QString data = QStringLiteral("Kirjaudu sisään %1").arg(c.path);

    testenv::DialogAnswerer answers;
    answers.typePin(QString::fromLatin1(sign ? sim::kPin2 : sim::kPin1));
    const Response response = env->post(
        c.path,
        command::loginBody(data, payload({{"HashAlgorithm", c.hashName}, {"IDList", QJsonArray{1, "a"}}})));
    ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
    const QJsonObject answer = response.json();
    ASSERT_EQ(answer.value("ErrorCode").toInt(), 0) << response.body.toStdString();
    EXPECT_TRUE(answers.done());

    const QByteArray certificate =
        QByteArray::fromBase64(answer.value("CertificateData").toString().toLatin1());
    EXPECT_EQ(certificate, sim::cardFile(c.card, sign ? "sign" : "auth"));
    const QByteArray signature = QByteArray::fromBase64(answer.value("Signature").toString().toLatin1());
    const bool ec = (sign ? p.sign : p.auth) == sim::Key::Ec;
    EXPECT_EQ(
        sim::opensslVerify(certificate, Hash::hash(data.toUtf8(), c.hash), c.digest, signature, ec, false),
        QString());
    EXPECT_EQ(answer.value("ReaderMode").toString(), "Normal");
    if (sign) {
        EXPECT_EQ(answer.keys(), (QStringList{"CertificateData", "DriverVersion", "ErrorCode", "IDList",
                                              "ReaderMode", "Signature"}));
        EXPECT_EQ(answer.value("IDList"), QJsonValue(QJsonArray{1, "a"}));
    } else {
        EXPECT_TRUE(answer.contains("OSType"));
        EXPECT_TRUE(answer.contains("SoftwareCertificateEndTime"));
        EXPECT_FALSE(answer.value("SoftwareCertificateEndTime").toString().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, CommandLogin,
                         ::testing::Values(KeyCase{0, "/login", "SHA256", Hash::Sha256, "sha256"},
                                           KeyCase{0, "/sign", "sha512", Hash::Sha512, "sha512"},
                                           KeyCase{2, "/login", "", Hash::Sha1, "sha1"},
                                           KeyCase{3, "/login", "SHA256", Hash::Sha256, "sha256"},
                                           KeyCase{3, "/sign", "SHA-256", Hash::Sha1, "sha1"},
                                           KeyCase{3, "/sign", "SHA512", Hash::Sha512, "sha512"}));

class CommandLoginFlow : public ::testing::Test {
protected:
    void SetUp() override { env = std::make_unique<CommandEnvironment>(); }
    void TearDown() override {
        sim::cardEnv({"insert", "2"});
        EXPECT_TRUE(sim::waitForCard(2, true));
    }
    std::unique_ptr<CommandEnvironment> env;
};

TEST_F(CommandLoginFlow, SystemInformationIsSignedWithTheReaderName) {
    env->showOnly({2});
    testenv::DialogAnswerer answers;
    answers.typePin(QString::fromLatin1(sim::kPin1));
    const QJsonObject answer =
        env->post("/login",
                  command::loginBody("data", payload({{"GetSystemInfo", "1"}, {"HashAlgorithm", "SHA256"}})))
            .json();
    ASSERT_EQ(answer.value("ErrorCode").toInt(), 0);
    const QString reader = QString::fromStdWString(sim::readerName(2));
    EXPECT_EQ(answer.value("CardReaderModel").toString(), reader);
    const QString text = HttpInterface::systemInformationText(
        VersionNumber::currentText(), QHostInfo::localHostName(), HttpInterface::userName(), QString());
    QByteArray signedText = text.toUtf8();
    signedText.replace("\"CardReaderModel\":\"\"", "\"CardReaderModel\":\"" + reader.toUtf8() + "\"");
    EXPECT_EQ(sim::opensslVerify(sim::cardFile(2, "auth"), Hash::hash(signedText, Hash::Sha256), "sha256",
                                 QByteArray::fromBase64(answer.value("SignedInfo").toString().toLatin1()),
                                 false, false),
              QString());
    EXPECT_EQ(answer.value("ComputerName").toString(), QHostInfo::localHostName());

    // With SkipPin nothing is signed: the unsigned text comes back with an empty reader member.
    const QJsonObject skipped =
        env->post("/login", command::loginBody("data", payload({{"GetSystemInfo", "1"}, {"SkipPin", "1"}})))
            .json();
    EXPECT_EQ(skipped.value("ErrorCode").toInt(), 0);
    EXPECT_EQ(QByteArray::fromBase64(skipped.value("SignedInfo").toString().toLatin1()), text.toUtf8());
    EXPECT_TRUE(skipped.value("Signature").toString().isEmpty());
}

TEST_F(CommandLoginFlow, GateCodes) {
    struct Case {
        const char* path;
        QByteArray body;
        int code;
    };
    const QByteArray version = VersionNumber::currentText().toUtf8();
    const QList<Case> cases = {
        {"/login", "{}", 1020},
        {"/login", "{\"DataToSign\":\"x\"}", 1006},
        {"/login", "{\"MinVersion\":\"99.0.0.0\",\"DataToSign\":\"x\"}", 1006},
        {"/login", "{\"MinVersion\":\"" + version + "\"}", 1190},
        {"/login", "{\"MinVersion\":\"" + version + "\",\"DataToSign\":\"\",\"SkipPin\":\"1\"}", 1190},
        {"/sign", "{\"MinVersion\":\"" + version + "\"}", 1190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const QJsonObject answer = env->post(c.path, c.body).json();
        EXPECT_EQ(answer.value("ErrorCode").toInt(), c.code);
        EXPECT_EQ(answer.value("DriverVersion").toString(), VersionNumber::currentText());
        if (QByteArray(c.path) == "/login") {
            EXPECT_TRUE(answer.contains("OSVersion"));
            EXPECT_TRUE(answer.contains("SoftwareCertificateBeginTime"));
        }
    }
}

TEST_F(CommandLoginFlow, WrongPinRetryCancelAndTimeOut) {
    env->showOnly({2});
    {
        // Wrong PIN, retry, right PIN.
        testenv::DialogAnswerer answers;
        answers.typePin("9999")
            .pressMessageButton(QMessageBox::Retry)
            .typePin(QString::fromLatin1(sim::kPin1));
        EXPECT_EQ(env->post("/login", command::loginBody("a")).json().value("ErrorCode").toInt(), 0);
        EXPECT_TRUE(answers.done());
    }
    {
        // Wrong PIN, then the user gives up.
        testenv::DialogAnswerer answers;
        answers.typePin("9999").cancel();
        EXPECT_EQ(env->post("/login", command::loginBody("b")).json().value("ErrorCode").toInt(), 1002);
    }
    {
        testenv::DialogAnswerer answers;
        answers.cancel();
        EXPECT_EQ(env->post("/sign", command::loginBody("c")).json().value("ErrorCode").toInt(), 1002);
    }
    {
        testenv::DialogAnswerer answers;
        answers.expire();
        EXPECT_EQ(env->post("/login", command::loginBody("d", payload({{"PINTimeout", 5}})))
                      .json()
                      .value("ErrorCode")
                      .toInt(),
                  1005);
    }
    // The remembered card is forgotten and the lock free after every failure.
    EXPECT_TRUE(env->buffer().requestRegNumber.isEmpty());
    EXPECT_FALSE(HttpInterface::cardOperationInProgress());
    // The good PIN puts the try counter back.
    testenv::DialogAnswerer answers;
    answers.typePin(QString::fromLatin1(sim::kPin1));
    EXPECT_EQ(env->post("/login", command::loginBody("e")).json().value("ErrorCode").toInt(), 0);
}

TEST_F(CommandLoginFlow, CardRemovedBeforeThePinIsEntered) {
    env->showOnly({2});
    testenv::DialogAnswerer answers;
    answers.then([](QWidget* dialog) {
        sim::cardEnv({"remove", "2"});
        EXPECT_TRUE(sim::waitForCard(2, false));
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("input"));
        auto* ok = dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"));
        ASSERT_TRUE(input != nullptr && ok != nullptr);
        QTest::keyClicks(input, QString::fromLatin1(sim::kPin1));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    const QJsonObject answer = env->post("/login", command::loginBody("removed")).json();
    EXPECT_TRUE(answer.value("ErrorCode").toInt() == 1158 || answer.value("ErrorCode").toInt() == 1000)
        << answer.value("ErrorCode").toInt();
    EXPECT_FALSE(HttpInterface::cardOperationInProgress());
}

TEST_F(CommandLoginFlow, ASecondCardOperationIsTurnedAwayWhileOneWaits) {
    env->showOnly({2});
    testenv::DialogAnswerer answers;
    QList<int> codes;
    QByteArray ping;
    answers.then([&](QWidget* dialog) {
        // The first server waits in this dialog; the second one serves.
        for (const char* path : {"/getcards", "/pingcard", "/login", "/sign", "/nfclogin", "/activate"}) {
            const QByteArray body = QByteArray(path) == "/getcards" || QByteArray(path) == "/pingcard" ||
                                            QByteArray(path) == "/activate"
                                        ? "{\"MinVersion\":\"" + VersionNumber::currentText().toUtf8() + "\"}"
                                        : command::loginBody("second");
            codes.append(env->postSecond(path, body).json().value("ErrorCode").toInt());
        }
        ping = env->postSecond("/ping", "{}").body;
        static_cast<QDialog*>(dialog)->reject();
    });
    const QJsonObject first = env->post("/login", command::loginBody("first")).json();
    EXPECT_EQ(first.value("ErrorCode").toInt(), 1002);
    EXPECT_EQ(codes, (QList<int>{1009, 1009, 1009, 1009, 1009, 1009}));
    EXPECT_TRUE(ping.contains("DriverVersion"));
    EXPECT_EQ(
        env->postSecond("/getcards", "{\"MinVersion\":\"" + VersionNumber::currentText().toUtf8() + "\"}")
            .json()
            .value("ErrorCode")
            .toInt(),
        0);
}

} // namespace login_test
