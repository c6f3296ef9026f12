/*
 * Runs CertificateManager against a Python stub that plays the partner's server, and checks which
 * bundle is in use, what is stored and when the next step is due. The fixture writes the stub's
 * answers to behaviour.json and reads the requests it saw from requests.jsonl. Time does not pass
 * by itself: the clock is fixed, and FakeScheduler holds the next step until the test calls
 * fire(). A test that needs the partner starts the stub before it makes the manager, because the
 * address is copied into the configuration at that moment.
 */
#include "core/settings.h"
#include "core/systeminfo.h"
#include "core/versionnumber.h"
#include "server/certificatemanager.h"
#include "server/drivermessage.h"
#include "support/qtprinters.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// Records every delay the manager asks for; the test decides when the pending one has passed.
class FakeScheduler : public CertificateManager::Scheduler {
public:
    // Only the latest task is kept: a second start() before fire() drops the first task, though
    // its delay stays recorded.
    void start(std::chrono::minutes delay, std::function<void()> task) override {
        delays.push_back(delay);
        task_ = std::move(task);
    }
    bool pending() const { return bool(task_); }
    // The task is taken out and the slot cleared before the call, because the task may itself call
    // start(). Clearing afterwards would throw away the step it has just scheduled. With nothing
    // pending the assertion fails and ends this function, but not the calling test.
    void fire() {
        auto task = std::move(task_);
        task_ = nullptr;
        ASSERT_TRUE(task);
        task();
    }
    // Never cleared, so its size tells how many steps a manager has scheduled since it was made;
    // waitForRequests() relies on that.
    std::vector<std::chrono::minutes> delays;

private:
    std::function<void()> task_;
};

QByteArray readFile(const QString& path) {
    return testenv::readFile(path);
}

// The alphabet is plain ASCII, so 8 characters are also 8 bytes in UTF-8, as the DES key and IV
// need. It has no space, quotes or backslash, but it does have '=' and '#', which the provisioning
// file must therefore accept inside a value. The upper bound is exclusive, so the index stays in
// range.
QString randomPrintable(int length) {
    static const QString alphabet = QStringLiteral(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#%&()*+,-./:;<=>?@[]^_{|}~");
    QString text;
    for (int i = 0; i < length; ++i) {
        text += alphabet[int(QRandomGenerator::global()->bounded(alphabet.size()))];
    }
    return text;
}

// The provisioning file is refused when others can read it, so files written for the loader get
// owner-only permissions.
void writePrivate(const QString& path, const QByteArray& content) {
    testenv::writeFile(path, content);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Gives the first certificate of the file, or a null certificate when there is none.
QSslCertificate pemCertificate(const QString& path) {
    return QSslCertificate::fromPath(path).value(0);
}

class CertificateManagerTest : public ::testing::Test {
protected:
    // The order matters: the key and IV have to exist before the provisioning file and the stub's
    // behaviour are written, since both get a copy and must agree. No stub runs yet and
    // serverAddress is still empty, so a manager made without startStub() has no partner to reach.
    void SetUp() override {
        pki = servertest::testPki();
        servertest::trustTestCa();
        folder = testenv::freshFolder("certificates");
        dataDir = folder + "/localdata";
        QDir().mkpath(dataDir);
        stubFolder = folder + "/stub";
        QDir().mkpath(stubFolder);
        desKey = randomPrintable(8);
        desIv = randomPrintable(8);
        provisioningPath = folder + "/provisioning/provisioning.conf";
        writePrivate(provisioningPath, "# test values\n"
                                       "BuiltInBundle=" +
                                           pki.toUtf8() +
                                           "/builtin.pfx\n"
                                           "BuiltInBundlePassphrase=" +
                                           readFile(pki + "/builtin.pass") +
                                           "\n"
                                           "RequestSigningKey=" +
                                           pki.toUtf8() +
                                           "/signing.key\n"
                                           "RequestSigningCertificate=" +
                                           pki.toUtf8() +
                                           "/signing.der\n"
                                           "CertificatePasswordKey=" +
                                           desKey.toUtf8() +
                                           "\n"
                                           "CertificatePasswordIV=" +
                                           desIv.toUtf8() + "\n");
        setBehaviour({}, {});
        settings = files.open();
    }

    // The name selects both the certificate and its key, which lets a test present a bad identity.
    // The ready line is used as the port, so every start gives a new address; managers made
    // earlier keep the old one. Starting again replaces the previous process.
    void startStub(const QString& certificate = "server") {
        stub = std::make_unique<servertest::PythonProcess>(
            "partnerstub.py",
            QStringList{stubFolder, pki + "/" + certificate + ".pem", pki + "/" + certificate + ".key"});
        serverAddress = "https://localhost:" + stub->readyLine() + "/";
    }

    // The partner's answers: certificate and validation steps (see partnerstub.py).
    void setBehaviour(const QJsonObject& certificate, const QJsonObject& validate) {
        // The stub gets the same DES key and IV as the provisioning file, so the password in its
        // answer can be decrypted by the manager.
        const QJsonObject behaviour{{"signingCertificate", pki + "/signing.der"},
                                    {"desKey", desKey},
                                    {"desIv", desIv},
                                    {"certificate", certificate},
                                    {"validate", validate}};
        testenv::writeFile(stubFolder + "/behaviour.json", QJsonDocument(behaviour).toJson());
    }

    // Bundle and password file are named separately so that a test can pair a bundle with a
    // password that does not open it.
    QJsonObject bundleAnswer(const QString& bundle, const QString& passwordFile, int interval = 30) const {
        return {{"status", 200},
                {"bundle", pki + "/" + bundle},
                {"password", QString::fromUtf8(readFile(pki + "/" + passwordFile))},
                {"interval", interval}};
    }

    // Each call makes a new FakeScheduler but reuses the settings, the data folder and the
    // provisioning file, so a second manager in the same test sees what the first one stored. The
    // encrypted password is the exception: it is passed in through `stored` and not taken from the
    // settings here.
    std::unique_ptr<CertificateManager> makeManager(bool closedSystem = false,
                                                    const QString& stored = QString()) {
        CertificateManager::Config config;
        config.serverAddress = serverAddress;
        config.validityPollInterval = 10;
        config.useInClosedSystem = closedSystem;
        config.encryptedCertificatePassword = stored;
        config.provisioning = CertificateProvisioning::load(provisioningPath);
        config.localDataDir = dataDir;
        config.settings = settings.get();
        // A fixed time makes the Date header, and with it the signed text, predictable.
        config.clock = [] { return QDateTime(QDate(2026, 12, 17), QTime(8, 9, 10), Qt::UTC); };
        auto fake = std::make_unique<FakeScheduler>();
        // The pointer is taken before ownership moves to the manager, as `fake` is empty
        // afterwards.
        scheduler = fake.get();
        config.scheduler = std::move(fake);
        return std::make_unique<CertificateManager>(std::move(config));
    }

    // Reads the whole file again on each call; a test that removes the file starts counting from
    // zero.
    QList<QJsonObject> requests() const { return servertest::jsonLines(stubFolder + "/requests.jsonl"); }

    // Runs the event loop until the stub has seen `count` requests and the manager has scheduled
    // its next step.
    void waitForRequests(qsizetype count, std::size_t delays) {
        // Both conditions are needed: a request is logged by the stub before the manager has
        // handled the answer, so the count alone would let a test look at the state too early. A
        // timeout ends only this helper and the test goes on.
        ASSERT_TRUE(servertest::waitFor([&] {
            return requests().size() >= count && scheduler->delays.size() >= delays;
        })) << "requests "
            << requests().size() << ", delays " << scheduler->delays.size();
        // The wait accepts more requests than asked for, so a surplus one is caught here.
        EXPECT_EQ(requests().size(), count);
    }

    QString downloadedPath() const { return dataDir + "/certFromLUMO.pfx"; }

    QString pki;
    QString folder;
    QString dataDir;
    QString stubFolder;
    QString provisioningPath;
    QString desKey;
    QString desIv;
    QString serverAddress;
    testenv::SettingsFiles files;
    // Managers get a raw pointer to it. They are locals of the tests, so they are gone before the
    // fixture destroys it.
    std::unique_ptr<Settings> settings;
    std::unique_ptr<servertest::PythonProcess> stub;
    // Owned by the manager made last, and dangling once that manager is destroyed; use it only
    // while the manager lives.
    FakeScheduler* scheduler = nullptr;
};

// Built with the same JSON writer settings for both kinds of request, so the bodies can be
// compared byte for byte. QJsonObject sorts its members, hence the order of insertion does not
// matter. The test is for null, not empty: without an argument the thumbprint member is left out,
// while an empty but non-null text would add it.
QByteArray expectedBody(const QString& thumbprint = QString()) {
    QJsonObject object{{"DriverVersion", VersionNumber::currentText()},
                       {"OSType", getOSType()},
                       {"OSVersion", getOSVersion()},
                       {"OSVersionCode", getOSVersionCode()}};
    if (!thumbprint.isNull()) {
        object.insert("CertificateThumbprint", thumbprint);
    }
    return toJsonBytes(object);
}

TEST_F(CertificateManagerTest, FirstStartFetchesStoresAndValidatesTheBundle) {
    startStub();
    // The two intervals differ on purpose: the single delay of 30 expected below shows that the
    // validation's answer decides, not the 45 from the fetch.
    setBehaviour(bundleAnswer("downloaded.pfx", "downloaded.pass", 45),
                 {{"status", 200}, {"isValid", true}, {"interval", 30}});
    const auto manager = makeManager();
    // Two requests but one delay: the validation follows the fetch at once, and only its answer
    // schedules a next step.
    waitForRequests(2, 1);

    const QList<QJsonObject> seen = requests();
    // The signed certificate request, checked by the partner's side.
    const QJsonObject fetch = seen[0];
    EXPECT_EQ(fetch["path"].toString(), QString("/Driver/GetCertificate"));
    EXPECT_EQ(fetch["errors"].toArray(), QJsonArray()) << QJsonDocument(fetch).toJson().toStdString();
    const QJsonObject headers = fetch["headers"].toObject();
    const QString host = "localhost:" + stub->readyLine();
    EXPECT_EQ(headers["host"].toString(), host);
    EXPECT_EQ(headers["date"].toString(), QString("Thu, 17 Dec 2026 08:09:10 GMT"));
    EXPECT_EQ(headers["content-type"].toString(), QString("application/json"));
    const QByteArray body = QByteArray::fromBase64(fetch["body"].toString().toLatin1());
    EXPECT_EQ(body, expectedBody());
    EXPECT_EQ(headers["digest"].toString(),
              "SHA-256=" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64());
    EXPECT_EQ(headers["content-length"].toString(), QString::number(body.size()));
    // The signed text depends on the order of its lines, the lower-case names, the port in the
    // host and the absence of a final newline; a change in one of them gives a different
    // signature.
    EXPECT_EQ(fetch["signingString"].toString(),
              "(request-target): post /Driver/GetCertificate\nhost: " + host +
                  "\ndate: Thu, 17 Dec 2026 08:09:10 GMT\ndigest: " + headers["digest"].toString() +
                  "\ncontent-length: " + QString::number(body.size()));

    // The bundle is stored owner-only, the encrypted password kept as received.
    EXPECT_EQ(readFile(downloadedPath()), readFile(pki + "/downloaded.pfx"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(downloadedPath()).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions, which must be read and write
    // for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(settings->encryptedCertificatePassword(),
              fetch["answer"].toObject()["CertificatePassword"].toString());
    EXPECT_FALSE(settings->encryptedCertificatePassword().isEmpty());
    // The settings file that now holds it is private to the user as well.
    ASSERT_EQ(::stat(QFile::encodeName(files.userFile()).constData(), &info), 0);
    // Only the group and other bits are looked at here; the owner's are left open.
    EXPECT_EQ(info.st_mode & 077, 0u);

    // The validation names the new certificate, unsigned.
    const QSslCertificate downloadedCertificate = pemCertificate(pki + "/downloaded.cert.pem");
    const QString thumbprint = CertificateManager::thumbprint(downloadedCertificate);
    EXPECT_EQ(seen[1]["path"].toString(), QString("/Driver/ValidateCertificate"));
    EXPECT_EQ(QByteArray::fromBase64(seen[1]["body"].toString().toLatin1()), expectedBody(thumbprint));
    EXPECT_FALSE(seen[1]["headers"].toObject().contains("authorization"));

    // Valid: the downloaded bundle is used and validated again after the returned interval.
    EXPECT_EQ(scheduler->delays, std::vector<std::chrono::minutes>{30min});
    EXPECT_EQ(manager->currentBundleInfo().fileName, QString("certFromLUMO.pfx"));
    const ServerCredentials credentials = manager->currentBundle();
    EXPECT_EQ(credentials.certificate, downloadedCertificate);
    EXPECT_FALSE(credentials.key.isNull());
    EXPECT_EQ(manager->certificateValidity().second, downloadedCertificate.expiryDate());

    QSslCertificate leaf;
    QList<QSslCertificate> chain;
    QList<QSslError> errors;
    EXPECT_TRUE(manager->verifyBundleChain(true, &leaf, &chain, &errors)) << errors.size();
    EXPECT_EQ(leaf, downloadedCertificate);
    EXPECT_EQ(chain.size(), 2);

    // The next validation refuses the bundle: built-in in use, password forgotten, fetch in 10.
    setBehaviour(bundleAnswer("downloaded.pfx", "downloaded.pass"), {{"status", 200}, {"isValid", false}});
    scheduler->fire();
    // The log was not cleared, so the new validation is the third request, and its delay is the
    // second one.
    waitForRequests(3, 2);
    EXPECT_EQ(requests()[2]["path"].toString(), QString("/Driver/ValidateCertificate"));
    EXPECT_EQ(scheduler->delays.back(), 10min);
    EXPECT_EQ(manager->currentBundleInfo().fileName, QString("BuiltInCert_Prod.pfx"));
    EXPECT_EQ(manager->currentBundle().certificate, pemCertificate(pki + "/builtin.cert.pem"));
    EXPECT_TRUE(settings->encryptedCertificatePassword().isEmpty());
}

TEST_F(CertificateManagerTest, AStoredBundleIsValidatedAtStart) {
    startStub();
    // What an earlier run stored: the bundle and the password encrypted by the partner.
    {
        setBehaviour(bundleAnswer("downloaded.pfx", "downloaded.pass"), {{"status", 200}, {"isValid", true}});
        // This manager and its scheduler end with the block. What remains is the bundle in the
        // data folder and the encrypted password in the settings, as after a program restart.
        auto first = makeManager();
        waitForRequests(2, 1);
    }
    const QString stored = settings->encryptedCertificatePassword();
    ASSERT_FALSE(stored.isEmpty());
    // Clearing the log makes the next manager's first request number 0, so a fetch in place of the
    // validation would be seen.
    QFile::remove(stubFolder + "/requests.jsonl");

    // No interval in the answer: the next validation waits the minimum, never 0.
    setBehaviour({}, {{"status", 200}, {"isValid", true}});
    const auto manager = makeManager(false, stored);
    waitForRequests(1, 1);
    EXPECT_EQ(requests()[0]["path"].toString(), QString("/Driver/ValidateCertificate"));
    EXPECT_EQ(scheduler->delays, std::vector<std::chrono::minutes>{1min});
    EXPECT_EQ(manager->currentBundleInfo().fileName, QString("certFromLUMO.pfx"));

    // An explicit 0 must be treated like a missing interval, or the manager would validate again
    // without pause.
    setBehaviour({}, {{"status", 200}, {"isValid", true}, {"interval", 0}});
    scheduler->fire();
    waitForRequests(2, 2);
    EXPECT_EQ(scheduler->delays.back(), 1min);

    // An interval too long for a timer is cut to the longest one.
    setBehaviour({}, {{"status", 200}, {"isValid", true}, {"interval", 100000}});
    scheduler->fire();
    waitForRequests(3, 3);
    // 100000 minutes are 6,000,000,000 ms, while a signed 32-bit millisecond count ends at
    // 2,147,483,647.
    EXPECT_EQ(scheduler->delays.back(), std::chrono::minutes(CertificateManager::kMaximumDelayMinutes));
}

TEST_F(CertificateManagerTest, FailedFetchesRetryAfterTenMinutesThenSixty) {
    startStub();
    setBehaviour({{"status", 500}}, {});
    const auto manager = makeManager();
    // Each round sees one more failed fetch and one more delay, since neither the log nor the list
    // is cleared. Six fires follow the first attempt, which gives seven in all; firing after the
    // seventh would send an eighth request. The first five failures wait 10 minutes, the sixth
    // waits 60, and the seventh shows that it stays at 60.
    for (int attempt = 1; attempt <= 7; ++attempt) {
        waitForRequests(attempt, std::size_t(attempt));
        EXPECT_EQ(manager->currentBundleInfo().fileName, QString("BuiltInCert_Prod.pfx"));
        if (attempt < 7) {
            scheduler->fire();
        }
    }
    const std::vector<std::chrono::minutes> expected{10min, 10min, 10min, 10min, 10min, 60min, 60min};
    EXPECT_EQ(scheduler->delays, expected);
    EXPECT_EQ(manager->currentBundle().certificate, pemCertificate(pki + "/builtin.cert.pem"));
}

TEST_F(CertificateManagerTest, AnswersWithoutAUsableBundle) {
    struct Case {
        const char* name;
        QJsonObject certificate;
        qsizetype requests; // the fetch, and a validation only when the bundle was stored
    };
    const Case cases[] = {
        {"no certificate member", {{"status", 200}, {"password", "x"}}, 1},
        {"bundle whose password does not open it", bundleAnswer("downloaded.pfx", "builtin.pass"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the log and a bundle left by the previous case have to
        // go first.
        QFile::remove(stubFolder + "/requests.jsonl");
        QFile::remove(downloadedPath());
        startStub();
        // The stub would accept a validation, so a manager that wrongly asked for one would show
        // up as an extra request.
        setBehaviour(c.certificate, {{"status", 200}, {"isValid", true}});
        // Starts before the manager is made, so that what it logs while handling the answer is
        // included.
        const servertest::LogTail log;
        const auto manager = makeManager();
        waitForRequests(c.requests, 1);
        // The built-in bundle is used and a new fetch follows later: no validation, no loop.
        EXPECT_EQ(scheduler->delays, std::vector<std::chrono::minutes>{10min});
        EXPECT_EQ(manager->currentBundleInfo().fileName, QString("BuiltInCert_Prod.pfx"));
        EXPECT_TRUE(settings->encryptedCertificatePassword().isEmpty());
        scheduler->fire();
        waitForRequests(c.requests + 1, 2);
        EXPECT_EQ(requests().back()["path"].toString(), QString("/Driver/GetCertificate"));
        // Neither the passphrase nor the decrypted password reaches the log.
        const QString logged = log.text();
        EXPECT_FALSE(logged.contains(QString::fromUtf8(readFile(pki + "/downloaded.pass"))));
        EXPECT_FALSE(logged.contains(QString::fromUtf8(readFile(pki + "/builtin.pass"))));
    }
}

// The diagnostics' chain check of the stored bundle: only a chain that verifies against the
// trusted authorities is reported as trusted; any other gives false, its log line and no chain.
TEST_F(CertificateManagerTest, OnlyABundleWhoseChainVerifiesIsTrusted) {
    struct Case {
        const char* bundle;
        const char* failure; // nullptr: trusted
    };
    // Two kinds of failure are told apart: a chain that is there but fails verification, and a
    // bundle that brings no chain at all. The texts must match the log letter for letter.
    const Case cases[] = {
        {"downloaded", nullptr},        {"ownroot", "Erros occurred."},      {"wrongca", "Erros occurred."},
        {"expired", "Erros occurred."}, {"nochain", "No cert chain found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        const QString bundle = pki + "/" + c.bundle;
        QFile::remove(downloadedPath());
        // QFile::copy() does not overwrite, which is why the previous case's bundle is removed
        // first.
        ASSERT_TRUE(QFile::copy(bundle + ".pfx", downloadedPath()));
        QByteArray stored;
        ASSERT_EQ(servertest::runPython("despassword.py",
                                        {desKey, desIv, QString::fromUtf8(readFile(bundle + ".pass"))},
                                        &stored),
                  0);
        // No partner here: the built-in bundle serves, the stored one is what the check reads.
        const auto manager = makeManager(false, QString::fromLatin1(stored.trimmed()));

        // Begins after the manager is made, so lines from its start cannot satisfy the check
        // below.
        const servertest::LogTail log;
        QSslCertificate leaf;
        QList<QSslCertificate> chain;
        QList<QSslError> errors;
        const bool trusted = manager->verifyBundleChain(true, &leaf, &chain, &errors);
        EXPECT_EQ(trusted, c.failure == nullptr);
        if (c.failure == nullptr) {
            EXPECT_EQ(leaf, pemCertificate(bundle + ".cert.pem"));
            EXPECT_EQ(chain.size(), 2);
            EXPECT_TRUE(errors.isEmpty());
            continue;
        }
        EXPECT_TRUE(leaf.isNull());
        EXPECT_TRUE(chain.isEmpty()) << "a chain that does not verify is not handed out";
        // A failed verification must also list its errors, while "nochain" has nothing to verify
        // and leaves the list empty.
        EXPECT_EQ(errors.isEmpty(), QString(c.failure) != "Erros occurred.");
        EXPECT_TRUE(log.text().contains("Validating cert chain failed. " + QString(c.failure)))
            << log.text().toStdString();
    }
}

TEST_F(CertificateManagerTest, ThePartnerMustPresentATrustedCertificateForItsName) {
    for (const char* certificate : {"untrusted", "otherhost"}) {
        SCOPED_TRACE(certificate);
        QFile::remove(stubFolder + "/requests.jsonl");
        startStub(certificate);
        setBehaviour(bundleAnswer("downloaded.pfx", "downloaded.pass"), {{"status", 200}, {"isValid", true}});
        const auto manager = makeManager();
        // The handshake fails before an HTTP request is sent, so there is no request to wait for.
        // The scheduled retry is the sign that the attempt is over, and only then does an empty
        // log mean something.
        ASSERT_TRUE(servertest::waitFor([&] { return !scheduler->delays.empty(); }));
        EXPECT_TRUE(requests().isEmpty());
        EXPECT_EQ(scheduler->delays, std::vector<std::chrono::minutes>{10min});
        EXPECT_FALSE(QFileInfo::exists(downloadedPath()));
        EXPECT_EQ(manager->currentBundleInfo().fileName, QString("BuiltInCert_Prod.pfx"));
    }
}

TEST_F(CertificateManagerTest, AClosedSystemNeverContactsThePartner) {
    startStub();
    // A password from earlier use is in the settings and in the configuration; a closed system has
    // to forget it at start. The stub runs all the same, so that a contact would be recorded.
    settings->setEncryptedCertificatePassword("c3RvcmVk");
    const auto manager = makeManager(true, "c3RvcmVk");
    EXPECT_FALSE(scheduler->pending());
    EXPECT_TRUE(scheduler->delays.empty());
    EXPECT_EQ(manager->currentBundleInfo().fileName, QString("BuiltInCert_Prod.pfx"));
    EXPECT_TRUE(settings->encryptedCertificatePassword().isEmpty());
    EXPECT_FALSE(manager->currentBundle().certificate.isNull());
    servertest::settle(300); // give a stray request the chance to arrive
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(CertificateManagerTest, OnlyHttpsPartnerAddressesAreUsed) {
    startStub();
    serverAddress = "http://localhost:" + stub->readyLine() + "/";
    const auto manager = makeManager();
    // Checked without running the event loop: the address is turned down while the manager is
    // being made, and the retry is scheduled right then.
    EXPECT_EQ(scheduler->delays, std::vector<std::chrono::minutes>{10min});
    servertest::settle(300);
    EXPECT_TRUE(requests().isEmpty());
}

// The same file is loaded with two modes, so the permissions alone explain the different results.
// A refused file leaves the fields empty and does not hand out part of its content; a missing file
// also counts as not loaded.
TEST_F(CertificateManagerTest, AProvisioningFileOthersCanReadIsNotUsed) {
    QFile::setPermissions(provisioningPath,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    const CertificateProvisioning refused = CertificateProvisioning::load(provisioningPath);
    EXPECT_FALSE(refused.loaded);
    EXPECT_TRUE(refused.builtInBundlePassphrase.isEmpty());
    EXPECT_TRUE(refused.desKey.isEmpty());

    QFile::setPermissions(provisioningPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const CertificateProvisioning accepted = CertificateProvisioning::load(provisioningPath);
    EXPECT_TRUE(accepted.loaded);
    EXPECT_EQ(accepted.desKey, desKey.toUtf8());
    EXPECT_EQ(accepted.desIv, desIv.toUtf8());
    EXPECT_EQ(accepted.builtInBundlePath, pki + "/builtin.pfx");

    EXPECT_FALSE(CertificateProvisioning::load(folder + "/missing.conf").loaded);
}

// A relative path is resolved against the folder of the provisioning file, not the working
// directory, and an absolute one is kept. A line is split at its first '=' only, so
// "CertificatePasswordKey=a=b=c=d" gives the value "a=b=c=d". Its 7 bytes also show that loading
// does not enforce the key length.
TEST_F(CertificateManagerTest, RelativePathsInTheProvisioningFile) {
    const QString path = folder + "/relative/provisioning.conf";
    writePrivate(
        path, "BuiltInBundle=bundle.pfx\nRequestSigningKey=/abs/key.pem\nCertificatePasswordKey=a=b=c=d\n");
    const CertificateProvisioning p = CertificateProvisioning::load(path);
    EXPECT_EQ(p.builtInBundlePath, folder + "/relative/bundle.pfx");
    EXPECT_EQ(p.signingKeyPath, QString("/abs/key.pem"));
    EXPECT_EQ(p.desKey, QByteArray("a=b=c=d"));
}

TEST(CertificatePassword, Decryption) {
    // Key and IV are 8 bytes each, the DES key and block size.
    const QByteArray key = "k3y!K3Y?";
    const QByteArray iv = "iv-iv-iv";
    QByteArray encrypted;
    ASSERT_EQ(servertest::runPython(
                  "despassword.py",
                  {QString::fromLatin1(key), QString::fromLatin1(iv), "Secret passphrase \xc3\xa4"},
                  &encrypted),
              0);
    const QString text = QString::fromLatin1(encrypted.trimmed());
    EXPECT_EQ(decryptCertificatePassword(text, key, iv), QByteArray("Secret passphrase \xc3\xa4"));

    struct Case {
        const char* name;
        QString text;
        QByteArray key;
    };
    // The last byte is cut from the raw ciphertext, which is then encoded again, so the Base64
    // stays valid and only the block length is wrong. The password has 20 bytes, padded to 24,
    // which leaves 23.
    const QByteArray raw = QByteArray::fromBase64(text.toLatin1());
    const Case failures[] = {
        {"empty", "", key},
        {"wrong key", text, "otherkey"},
        {"length not a multiple of 8", QString::fromLatin1(raw.left(raw.size() - 1).toBase64()), key},
        {"no Base64 content", "!!!!", key},
        {"key of the wrong size", text, "short"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        const QByteArray plain = decryptCertificatePassword(c.text, c.key, iv);
        // A wrong key may by chance give valid padding; it never gives the password.
        EXPECT_NE(plain, QByteArray("Secret passphrase \xc3\xa4"));
        // Except for the wrong key, failures can be recognised with certainty and must give an
        // empty result.
        if (QString(c.name) != "wrong key") {
            EXPECT_TRUE(plain.isEmpty());
        }
    }
}

// SHA-1 gives 20 bytes, hence 40 hex digits. The hash is taken over the DER form, not over the PEM
// text of the file.
TEST(CertificateManagerStatic, ThumbprintIsLowerCaseSha1Hex) {
    const QString pki = servertest::testPki();
    const QSslCertificate certificate = pemCertificate(pki + "/server.pem");
    const QString print = CertificateManager::thumbprint(certificate);
    EXPECT_EQ(print.size(), 40);
    EXPECT_EQ(print, print.toLower());
    EXPECT_EQ(print, QString::fromLatin1(
                         QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha1).toHex()));
}

// Text that is no key gives an empty result, which callers can test for. An RSA signature is as
// long as the modulus, so 256 bytes mean that the test key has 2048 bits.
TEST(CertificateManagerStatic, SigningNeedsAnRsaKey) {
    EXPECT_TRUE(CertificateManager::signWithClientKey("not a key", "data").isEmpty());
    const QByteArray key = testenv::readFile(servertest::testPki() + "/signing.key");
    EXPECT_EQ(CertificateManager::signWithClientKey(key, "data").size(), 256);
}

} // namespace
