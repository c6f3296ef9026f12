// "/login" and "/sign" end to end: curl sends the request, the PIN dialog is answered by the
// test hook, and openssl verifies the returned signature with the returned certificate.

#include "commandsupport.h"

#include "core/messagelogger.h"
#include "core/settings.h"
#include "server/certificateprovisioning.h"

#include "integration_card/pcscfaults.h"
#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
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
    // A key given twice keeps its last value, as insert replaces.
    QJsonObject object;
    for (const auto& [key, value] : members) {
        object.insert(key, value);
    }
    return object;
}

// The hashName is what the request says; hash and digest are what the card is expected to have
// used. They are separate because an empty or unknown name leads to a fallback.
struct KeyCase {
    int card;
    const char* path; // "/login" or "/sign"
    const char* hashName;
    Hash::Algorithm hash;
    const char* digest;
};

// With this operator gtest prints a readable case in its messages instead of the raw bytes of the
// struct. The card number is used as a position in the profile list, so it must exist there.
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
    // This one flag decides the PIN, the expected certificate, the key type and the members the
    // answer must have.
    const bool sign = QByteArray(c.path) == "/sign";
    env->showOnly({c.card});
    // The text contains letters outside ASCII, so the check below holds only if the service hashes
    // the UTF-8 bytes.
    const QString data = QStringLiteral("Kirjaudu sisään %1").arg(c.path);

    testenv::DialogAnswerer answers;
    answers.typePin(QString::fromLatin1(sign ? sim::kPin2 : sim::kPin1));
    const Response response = env->post(
        c.path,
        command::loginBody(data, payload({{"HashAlgorithm", c.hashName}, {"IDList", QJsonArray{1, "a"}}})));
    // The exit code is checked first, because an empty body would read as ErrorCode 0 in the next
    // check.
    ASSERT_EQ(response.exitCode, 0) << response.errors.toStdString();
    const QJsonObject answer = response.json();
    ASSERT_EQ(answer.value("ErrorCode").toInt(), 0) << response.body.toStdString();
    EXPECT_TRUE(answers.done());

    const QByteArray certificate =
        QByteArray::fromBase64(answer.value("CertificateData").toString().toLatin1());
    EXPECT_EQ(certificate, sim::cardFile(c.card, sign ? "sign" : "auth"));
    const QByteArray signature = QByteArray::fromBase64(answer.value("Signature").toString().toLatin1());
    // A card may have different key types for login and signing, so the type is taken from the key
    // that was used. It tells openssl which kind of signature to verify.
    const bool ec = (sign ? p.sign : p.auth) == sim::Key::Ec;
    EXPECT_EQ(
        sim::opensslVerify(certificate, Hash::hash(data.toUtf8(), c.hash), c.digest, signature, ec, false),
        QString());
    EXPECT_EQ(answer.value("ReaderMode").toString(), "Normal");
    // A sign answer must have exactly these members. QJsonObject returns its keys sorted, so the
    // list is alphabetical. The mixed IDList, a number and a text, must come back unchanged. A
    // login answer also carries system details, so only some members are looked for.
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

// The rows cover how a hash name is read. "sha512" in lower case selects SHA-512, so case does not
// matter. An empty name gives SHA-1, and so does "SHA-256" with its hyphen: it is not recognised
// as "SHA256" and falls back without an error.
INSTANTIATE_TEST_SUITE_P(Cards, CommandLogin,
                         ::testing::Values(KeyCase{0, "/login", "SHA256", Hash::Sha256, "sha256"},
                                           KeyCase{0, "/sign", "sha512", Hash::Sha512, "sha512"},
                                           KeyCase{1, "/login", "SHA256", Hash::Sha256, "sha256"},
                                           KeyCase{1, "/sign", "", Hash::Sha1, "sha1"},
                                           KeyCase{2, "/login", "", Hash::Sha1, "sha1"},
                                           KeyCase{3, "/login", "SHA256", Hash::Sha256, "sha256"},
                                           KeyCase{3, "/sign", "SHA-256", Hash::Sha1, "sha1"},
                                           KeyCase{3, "/sign", "SHA512", Hash::Sha512, "sha512"}));

class CommandLoginFlow : public ::testing::Test {
protected:
    void SetUp() override { env = std::make_unique<CommandEnvironment>(); }
    // The simulated cards outlive the environment, and some tests pull out card 2. It is put back
    // here, which gtest does even after a fatal failure, so the next test finds it present.
    void TearDown() override {
        sim::cardEnv({"insert", "2"});
        EXPECT_TRUE(sim::waitForCard(2, true));
    }
    std::unique_ptr<CommandEnvironment> env;
};

TEST_F(CommandLoginFlow, SystemInformationIsSignedWithTheReaderName) {
    // The expected text is built with an empty reader name, because the reader is known only once
    // a card is chosen. The loop fills the name in for each card.
    const QString text = HttpInterface::systemInformationText(
        VersionNumber::currentText(), QHostInfo::localHostName(), HttpInterface::userName(), QString());
    // An organisation card, and an identity card whose keys only take the identity card's form.
    for (const int card : {2, 1}) {
        SCOPED_TRACE(sim::profiles().at(card).name);
        env->showOnly({card});
        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(sim::kPin1));
        const QJsonObject answer =
            env->post("/login", command::loginBody(
                                    "data", payload({{"GetSystemInfo", "1"}, {"HashAlgorithm", "SHA256"}})))
                .json();
        ASSERT_EQ(answer.value("ErrorCode").toInt(), 0);
        const QString reader = QString::fromStdWString(sim::readerName(card));
        EXPECT_EQ(answer.value("CardReaderModel").toString(), reader);
        QByteArray signedText = text.toUtf8();
        // The name is put in without JSON escaping, so this works for reader names that need none.
        // If the empty member were not found, the text would stay as it was and the verification
        // below would fail.
        signedText.replace("\"CardReaderModel\":\"\"", "\"CardReaderModel\":\"" + reader.toUtf8() + "\"");
        const bool ec = sim::profiles().at(card).auth == sim::Key::Ec;
        // SignedInfo is a signature over the system text, not over the "data" of the request.
        EXPECT_EQ(sim::opensslVerify(
                      sim::cardFile(card, "auth"), Hash::hash(signedText, Hash::Sha256), "sha256",
                      QByteArray::fromBase64(answer.value("SignedInfo").toString().toLatin1()), ec, false),
                  QString());
        EXPECT_EQ(answer.value("ComputerName").toString(), QHostInfo::localHostName());
    }

    // With SkipPin nothing is signed: the unsigned text comes back with an empty reader member.
    const QJsonObject skipped =
        env->post("/login", command::loginBody("data", payload({{"GetSystemInfo", "1"}, {"SkipPin", "1"}})))
            .json();
    EXPECT_EQ(skipped.value("ErrorCode").toInt(), 0);
    EXPECT_EQ(QByteArray::fromBase64(skipped.value("SignedInfo").toString().toLatin1()), text.toUtf8());
    EXPECT_TRUE(skipped.value("Signature").toString().isEmpty());
}

// The rows also show the order of the checks. An empty object gives 1020. Data without a version,
// or with one newer than the program, gives 1006. Only with an accepted version does missing or
// empty data give 1190, and SkipPin does not change that. None of the requests gets as far as a
// PIN dialog.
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
        // A login server's name makes a sign read none of the ordinary keys: nothing to sign.
        {"/sign",
         "{\"MinVersion\":\"" + version + "\",\"DataToSign\":\"x\",\"LoginServer\":\"https://127.0.0.1:1/\"}",
         1190},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const QJsonObject answer = env->post(c.path, c.body).json();
        EXPECT_EQ(answer.value("ErrorCode").toInt(), c.code);
        // Error answers name the program version too, and a login adds its system details even
        // when it is refused.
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
        // The steps are used in order, one for each dialog: the first PIN dialog, the message
        // about the wrong PIN, then the PIN dialog that Retry opens.
        answers.typePin("9999")
            .pressMessageButton(QMessageBox::Retry)
            .typePin(QString::fromLatin1(sim::kPin1));
        EXPECT_EQ(env->post("/login", command::loginBody("a")).json().value("ErrorCode").toInt(), 0);
        EXPECT_TRUE(answers.done());
    }
    {
        // Wrong PIN, then the user gives up.
        testenv::DialogAnswerer answers;
        // This leaves one failed try on the card. The successful login at the end of the test
        // clears it, so later tests do not start nearer to a blocked PIN.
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
        // A dialog that runs out gives 1005, which keeps it apart from the 1002 of a user who
        // cancels.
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
    // The step runs while the login waits in its PIN dialog. The card is removed, and its absence
    // awaited, before the PIN is typed, so the correct PIN is sent when no card is there to take
    // it.
    answers.then([](QWidget* dialog) {
        sim::cardEnv({"remove", "2"});
        EXPECT_TRUE(sim::waitForCard(2, false));
        auto* input = dialog->findChild<QLineEdit*>(QStringLiteral("input"));
        auto* ok = dialog->findChild<QAbstractButton*>(QStringLiteral("okButton"));
        // A fatal failure inside the lambda leaves only the lambda, not the test; the dialog would
        // then still be open.
        ASSERT_TRUE(input != nullptr && ok != nullptr);
        QTest::keyClicks(input, QString::fromLatin1(sim::kPin1));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    const QJsonObject answer = env->post("/login", command::loginBody("removed")).json();
    // Two codes are accepted. What the test pins down is that the login fails with one of them and
    // that the lock is released.
    EXPECT_TRUE(answer.value("ErrorCode").toInt() == 1158 || answer.value("ErrorCode").toInt() == 1000)
        << answer.value("ErrorCode").toInt();
    EXPECT_FALSE(HttpInterface::cardOperationInProgress());
}

TEST_F(CommandLoginFlow, ASecondCardOperationIsTurnedAwayWhileOneWaits) {
    env->showOnly({2});
    testenv::DialogAnswerer answers;
    QList<int> codes;
    QByteArray ping;
    // This runs in the event loop of the first login's dialog. Each postSecond starts another curl
    // and a further nested loop, in which the second server answers. Both servers share one
    // command interface, so the second meets the lock held by the first.
    answers.then([&](QWidget* dialog) {
        // The first server waits in this dialog; the second one serves.
        for (const char* path : {"/getcards", "/pingcard", "/login", "/sign", "/nfclogin", "/activate"}) {
            // Every body would pass the earlier checks for version and data, so the 1009 can only
            // come from the lock and not from, say, a 1190 for missing data.
            const QByteArray body = QByteArray(path) == "/getcards" || QByteArray(path) == "/pingcard" ||
                                            QByteArray(path) == "/activate"
                                        ? "{\"MinVersion\":\"" + VersionNumber::currentText().toUtf8() + "\"}"
                                        : command::loginBody("second");
            codes.append(env->postSecond(path, body).json().value("ErrorCode").toInt());
        }
        // Ping needs no card, so it must be answered while the lock is held.
        ping = env->postSecond("/ping", "{}").body;
        // Closing the dialog ends the first login with 1002; without it the outer request would go
        // on waiting.
        static_cast<QDialog*>(dialog)->reject();
    });
    const QJsonObject first = env->post("/login", command::loginBody("first")).json();
    EXPECT_EQ(first.value("ErrorCode").toInt(), 1002);
    EXPECT_EQ(codes, (QList<int>{1009, 1009, 1009, 1009, 1009, 1009}));
    EXPECT_TRUE(ping.contains("DriverVersion"));
    // The same command that gave 1009 now succeeds, which shows that the lock went with the first
    // login.
    EXPECT_EQ(
        env->postSecond("/getcards", "{\"MinVersion\":\"" + VersionNumber::currentText().toUtf8() + "\"}")
            .json()
            .value("ErrorCode")
            .toInt(),
        0);
}

// The log text written since the object was made.
class LogSince {
public:
    // Remembers the size of the log file in bytes. The object must be made before the action to be
    // observed, and the file may only grow in between: if it were shortened below that size,
    // added() would return an empty text.
    LogSince() : start_(testenv::readFile(MessageLogger::instance()->fileName()).size()) {}
    QString added() const {
        return QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(start_));
    }

private:
    qsizetype start_;
};

// A login whose signing fails (the card's answer to the signature command is lost) is tried
// again: automatically as often as "LoginAutoRetryCount" says, or, with 0, as long as the user
// chooses Retry. The first retry uses the PIN already typed; a sign is never retried.
TEST_F(CommandLoginFlow, FailedSigningIsRetriedAsConfigured) {
    env->showOnly({2});
    pcscfaults::Scope faults;
    const QString pin = QString::fromLatin1(sim::kPin1);
    const QString question =
        QStringLiteral("Login failed while reading the card.\nDo you want to retry login?");
    const QString retry1 = QStringLiteral("Login failed with alcor micro reader. Retry attempt 1/2.");
    const QString retry2 = QStringLiteral("Login failed with alcor micro reader. Retry attempt 2/2.");
    // The count is how many retries are allowed, failures how many signature commands are lost.
    // With "2" there are at most 3 attempts: 3 failures end in 1104, 2 failures let the third
    // attempt sign. Those three attempts show only two PIN dialogs, since the first retry reuses
    // the typed PIN and the second asks again.
    struct Case {
        const char* name;
        const char* path;
        const char* count;
        int failures;
        std::function<void(testenv::DialogAnswerer&)> answer;
        QStringList dialogs; // a text each dialog shows, in order
        int code;
        QStringList warnings;
    };
    // Makes an answer function that types the PIN n times. The number is copied into it, while the
    // PIN is held by reference and must outlive the table.
    const auto pins = [&pin](int n) {
        return [&pin, n](testenv::DialogAnswerer& a) {
            for (int i = 0; i < n; ++i) {
                a.typePin(pin);
            }
        };
    };
    const QList<Case> cases = {
        {"two retries, both fail",
         "/login",
         "2",
         3,
         pins(2),
         {"Enter PIN1:", "Enter PIN1:"},
         1104,
         {retry1, retry2}},
        {"two retries, the second signs",
         "/login",
         "2",
         2,
         pins(2),
         {"Enter PIN1:", "Enter PIN1:"},
         0,
         {retry1, retry2}},
        {"first retry signs with the typed PIN", "/login", "2", 1, pins(1), {"Enter PIN1:"}, 0, {retry1}},
        {"negative: no retry", "/login", "-1", 1, pins(1), {"Enter PIN1:"}, 1104, {}},
        {"0: the user retries",
         "/login",
         "0",
         1,
         [&pin](testenv::DialogAnswerer& a) { a.typePin(pin).pressMessageButton(QMessageBox::Retry); },
         {"Enter PIN1:", question},
         0,
         {}},
        {"0: the user declines",
         "/login",
         "0",
         1,
         [&pin](testenv::DialogAnswerer& a) { a.typePin(pin).pressMessageButton(QMessageBox::Cancel); },
         {"Enter PIN1:", question},
         1104,
         {}},
        {"a sign fails at once",
         "/sign",
         "2",
         1,
         [](testenv::DialogAnswerer& a) { a.typePin(QString::fromLatin1(sim::kPin2)); },
         {"Enter PIN2:"},
         1104,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::instance()->setLoginAutoRetryCount(QString::fromLatin1(c.count));
        testenv::DialogAnswerer answers;
        c.answer(answers);
        // Set just before the request, so the failures are used up by this case's signature
        // commands. Afterwards pending() must be false, otherwise leftovers would hit the next
        // case.
        pcscfaults::failNextCommand(0x2A, SCARD_E_COMM_DATA_LOST, c.failures);
        const LogSince log;
        const QJsonObject answer = env->post(c.path, command::loginBody(c.name)).json();
        EXPECT_EQ(answer.value("ErrorCode").toInt(), c.code);
        EXPECT_FALSE(pcscfaults::pending()) << "every failure was met";
        EXPECT_TRUE(answers.done());
        // Fatal, because the loop indexes the dialogs seen by the expected texts.
        ASSERT_EQ(answers.seen().size(), c.dialogs.size());
        for (qsizetype i = 0; i < c.dialogs.size(); ++i) {
            EXPECT_TRUE(answers.seen().at(i).texts.join('|').contains(c.dialogs.at(i)))
                << answers.seen().at(i).texts.join('|').toStdString();
        }
        if (c.code == 1104 && QByteArray(c.path) == "/login") {
            EXPECT_EQ(answer.value("OSErrorCode").toString(), QString());
        }
        if (c.code == 0) {
            // The request names no hash, so SHA-1 applies, and the signed data is the name of the
            // case.
            EXPECT_EQ(
                sim::opensslVerify(sim::cardFile(2, "auth"), Hash::hash(c.name, Hash::Sha1), "sha1",
                                   QByteArray::fromBase64(answer.value("Signature").toString().toLatin1()),
                                   false, false),
                QString());
        }
        const QString added = log.added();
        // Counting all retry lines also catches one too many. A retry that the user chose in the
        // message box writes no such warning, so the rows with "0" expect none.
        EXPECT_EQ(added.count(QStringLiteral("Retry attempt")), c.warnings.size()) << added.toStdString();
        for (const QString& warning : c.warnings) {
            EXPECT_TRUE(added.contains(QStringLiteral("  Warning   | ") + warning)) << warning.toStdString();
        }
        EXPECT_TRUE(env->buffer().requestRegNumber.isEmpty());
    }
    // The setting belongs to the process-wide Settings object, so it is emptied for the tests that
    // follow.
    Settings::instance()->setLoginAutoRetryCount(QString());
}

// With "WaitCardTimeout" from 1 to 120, a login without a reader or without a card waits in a
// dialog that says which is missing; its end, however it comes, lets the login go on. A sign
// and the values outside that range never wait.
TEST_F(CommandLoginFlow, ALoginWaitsForAReaderOrACard) {
    const QString noReaders = QStringLiteral(
        "No readers found!\nPlease connect the reader and the card to your computer to continue login.");
    const QString noCards =
        QStringLiteral("No cards found!\nPlease connect the card to the reader to continue login.");
    // With "reader" false no simulated reader is visible; with true the reader of card 2 is
    // visible but empty. That decides which of the two texts the dialog must show.
    struct Case {
        const char* name;
        const char* path;
        const char* seconds;
        bool reader;
        std::function<void(testenv::DialogAnswerer&)> answer;
        QString waitText; // empty: no wait dialog
        QString warning;
        int code;
    };
    // The rows around the limits use 121, one above the highest accepted value, and a text that is
    // no number. Both must fail at once with 1000, the same code as a wait that was cancelled or
    // ran out.
    const QList<Case> cases = {
        {"no reader, cancelled", "/login", "30", false, [](testenv::DialogAnswerer& a) { a.cancel(); },
         noReaders, QStringLiteral("User cancelled the wait for reader or card!"), 1000},
        {"no card, timed out", "/login", "30", true, [](testenv::DialogAnswerer& a) { a.expire(); }, noCards,
         QStringLiteral("Waiting for reader or card timed out!"), 1000},
        {"no card, then the card comes", "/login", "30", true,
         [](testenv::DialogAnswerer& a) {
             // The observer sees the card and closes the dialog by itself.
             a.then([](QWidget*) { sim::cardEnv({"insert", "2"}); }).typePin(QString::fromLatin1(sim::kPin1));
         },
         noCards, QString(), 0},
        {"a sign does not wait", "/sign", "30", false, [](testenv::DialogAnswerer&) {}, QString(), QString(),
         1000},
        {"121 does not wait", "/login", "121", false, [](testenv::DialogAnswerer&) {}, QString(), QString(),
         1000},
        {"a text does not wait", "/login", "x", true, [](testenv::DialogAnswerer&) {}, QString(), QString(),
         1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings::instance()->setWaitCardTimeout(QString::fromLatin1(c.seconds));
        env->showOnly(c.reader ? QList<int>{2} : QList<int>{});
        if (c.reader) {
            sim::cardEnv({"remove", "2"});
            // Without this wait the login could still find the card and never open the wait
            // dialog.
            ASSERT_TRUE(sim::waitForCard(2, false));
        }
        testenv::DialogAnswerer answers;
        c.answer(answers);
        const LogSince log;
        const QJsonObject answer = env->post(c.path, command::loginBody(c.name)).json();
        EXPECT_EQ(answer.value("ErrorCode").toInt(), c.code);
        EXPECT_TRUE(answers.done());
        // No dialog at all may appear here, not even one for a PIN, because the request fails
        // before a card is found.
        if (c.waitText.isEmpty()) {
            EXPECT_TRUE(answers.seen().isEmpty());
        } else {
            ASSERT_FALSE(answers.seen().isEmpty());
            EXPECT_TRUE(answers.seen().first().texts.contains(c.waitText))
                << answers.seen().first().texts.join('|').toStdString();
        }
        if (c.warning.isEmpty()) {
            // Both warnings contain this phrase, so its absence rules out either of them.
            EXPECT_FALSE(log.added().contains(QStringLiteral("for reader or card")))
                << log.added().toStdString();
        } else {
            EXPECT_TRUE(log.added().contains(QStringLiteral("  Warning   | ") + c.warning))
                << log.added().toStdString();
        }
        // Each row starts with the card present, so it is put back before the next one removes it
        // or hides its reader.
        sim::cardEnv({"insert", "2"});
        ASSERT_TRUE(sim::waitForCard(2, true));
    }
    Settings::instance()->setWaitCardTimeout(QString());
}

// A command interface whose built-in server bundle is valid for the given days from now.
struct BuiltInBundleOfDays {
    // The buffer and observer are borrowed from the environment, which must outlive this object.
    // No server is made: the test calls the command interface directly.
    explicit BuiltInBundleOfDays(CardBuffer& buffer, SmartCardObserver& observer, int days) {
        const QString folder = testenv::freshFolder(QStringLiteral("bundle"));
        const QString pass = QStringLiteral("bundle-pass");
        // The order matters: the first command writes a self-signed certificate and its key, the
        // second packs those two files into the bundle. A failure is reported but does not stop
        // the constructor.
        for (const QStringList& arguments :
             {QStringList{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", folder + "/key.pem", "-out", folder + "/cert.pem", "-days",
                          QString::number(days), "-subj", "/CN=builtin.localhost"},
              QStringList{"pkcs12", "-export", "-inkey", folder + "/key.pem", "-in", folder + "/cert.pem",
                          "-out", folder + "/builtin.pfx", "-passout", "pass:" + pass}}) {
            const command::ProcessResult made =
                command::runWhileServing(QStringLiteral("openssl"), arguments);
            EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
        }
        const QString provisioning = folder + QStringLiteral("/provisioning.conf");
        testenv::writeFile(provisioning, "BuiltInBundle=" + folder.toUtf8() +
                                             "/builtin.pfx\nBuiltInBundlePassphrase=" + pass.toUtf8() + "\n");
        QFile::setPermissions(provisioning, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        CertificateManager::Config config;
        config.serverAddress = QStringLiteral("https://localhost/");
        config.useInClosedSystem = true;
        config.provisioning = CertificateProvisioning::load(provisioning);
        config.localDataDir = folder;
        certificates = std::make_unique<CertificateManager>(std::move(config));
        commands = std::make_unique<HttpInterface>(certificates.get(), &buffer, &observer);
    }
    // Declared before the command interface, which points to it, so that the interface is
    // destroyed first.
    std::unique_ptr<CertificateManager> certificates;
    std::unique_ptr<HttpInterface> commands;
};

// A login with the built-in server bundle that ends within two months tells so in the PIN
// dialog; a sign, and a bundle that lasts longer, do not.
TEST_F(CommandLoginFlow, TheServerCertificateNoticeOfALogin) {
    env->showOnly({2});
    struct Case {
        const char* name;
        int days;
        bool sign;
        bool notice;
    };
    // Two months are 59 to 62 days, depending on the calendar. With 30 and 90 days the cases stay
    // well clear of the limit whatever the date of the run.
    const QList<Case> cases = {
        {"login, ends in 30 days", 30, false, true},
        {"sign, ends in 30 days", 30, true, false},
        {"login, ends in 90 days", 90, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltInBundleOfDays bundle(env->buffer(), env->observer(), c.days);
        // The expected notice is worded from the end date of the certificate in use, so an invalid
        // date has to stop the test here.
        const QDateTime end = bundle.certificates->certificateValidity().second;
        ASSERT_TRUE(end.isValid());
        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(c.sign ? sim::kPin2 : sim::kPin1));
        const QByteArray body = command::loginBody(c.name);
        // Both calls block in the PIN dialog until the answerer has typed, then return the JSON
        // answer as bytes.
        const QJsonObject answer =
            QJsonDocument::fromJson(c.sign ? bundle.commands->sign(body) : bundle.commands->login(body))
                .object();
        EXPECT_EQ(answer.value("ErrorCode").toInt(), 0);
        ASSERT_EQ(answers.seen().size(), 1);
        const QString shown = answers.seen().first().texts.join('|');
        const QString notice =
            QStringLiteral("Server certificate expires on %1.").arg(end.toString(Qt::TextDate));
        // The first check wants the exact date. The second looks only for the start of the
        // sentence, so in the rows without a notice one with any other date would be caught as
        // well.
        EXPECT_EQ(shown.contains(notice), c.notice) << shown.toStdString();
        EXPECT_EQ(shown.contains(QStringLiteral("Server certificate expires")), c.notice)
            << shown.toStdString();
    }
}

} // namespace login_test
