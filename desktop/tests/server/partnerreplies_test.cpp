// What the certificate manager accepts of the partner service's answers, against the local partner
// stand-in over TLS: each answer is bounded while it arrives, whether its length is declared or it
// simply goes on, and what passes the bound is a failed request of the manager's cycle.

#include "core/settings.h"
#include "server/certificatemanager.h"
#include "support/processresult.h"
#include "support/qtprinters.h"
#include "support/residentmemory.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <iostream>

namespace partnerreplies_test {

using namespace std::chrono_literals;

// Records the delays the manager asks for; the test decides when the pending one has passed.
class ManualScheduler : public CertificateManager::Scheduler {
public:
    void start(std::chrono::minutes delay, std::function<void()> task) override {
        delays.push_back(delay);
        task_ = std::move(task);
    }
    void fire() {
        auto task = std::move(task_);
        task_ = nullptr;
        task();
    }
    std::vector<std::chrono::minutes> delays;

private:
    std::function<void()> task_;
};

// Eight random letters and digits: a DES key or IV of the password's encryption.
QString randomDesText() {
    return QString::number(QRandomGenerator::global()->bounded(Q_INT64_C(1) << 40), 36)
        .rightJustified(8, QLatin1Char('0'));
}

class PartnerReplies : public ::testing::Test {
protected:
    void SetUp() override {
        pki = servertest::testPki();
        servertest::trustTestCa();
        const QString folder = testenv::freshFolder("partner-replies");
        dataDir = folder + "/localdata";
        stubFolder = folder + "/stub";
        QDir().mkpath(dataDir);
        QDir().mkpath(stubFolder);
        provisioning.loaded = true;
        provisioning.builtInBundlePath = pki + "/builtin.pfx";
        provisioning.builtInBundlePassphrase = QString::fromUtf8(testenv::readFile(pki + "/builtin.pass"));
        provisioning.signingKeyPath = pki + "/signing.key";
        provisioning.signingCertificatePath = pki + "/signing.der";
        provisioning.desKey = randomDesText().toLatin1();
        provisioning.desIv = randomDesText().toLatin1();
        answer({}, {});
        settings = files.open();
        stub = std::make_unique<servertest::PythonProcess>(
            "partnerstub.py", QStringList{stubFolder, pki + "/server.pem", pki + "/server.key"});
    }

    // The partner's certificate and validation steps (partnerstub.py).
    void answer(const QJsonObject& certificate, const QJsonObject& validate) {
        const QJsonObject behaviour{{"signingCertificate", pki + "/signing.der"},
                                    {"desKey", QString::fromLatin1(provisioning.desKey)},
                                    {"desIv", QString::fromLatin1(provisioning.desIv)},
                                    {"certificate", certificate},
                                    {"validate", validate}};
        testenv::writeFile(stubFolder + "/behaviour.json", QJsonDocument(behaviour).toJson());
    }

    // The certificate answer with downloaded.pfx, or another bundle of the same passphrase.
    QJsonObject bundle(const QString& file = QString()) const {
        return {{"status", 200},
                {"bundle", file.isEmpty() ? pki + "/downloaded.pfx" : file},
                {"password", QString::fromUtf8(testenv::readFile(pki + "/downloaded.pass"))},
                {"interval", 30}};
    }

    // A manager's first start without a stored bundle: the certificate request, then the validation
    // when a bundle came. Returns when the manager has scheduled its next step.
    std::unique_ptr<CertificateManager> start() {
        QFile::remove(dataDir + "/certFromLUMO.pfx");
        QFile::remove(stubFolder + "/requests.jsonl");
        CertificateManager::Config config;
        config.serverAddress = "https://localhost:" + stub->readyLine() + "/";
        config.provisioning = provisioning;
        config.localDataDir = dataDir;
        config.settings = settings.get();
        auto manual = std::make_unique<ManualScheduler>();
        scheduler = manual.get();
        config.scheduler = std::move(manual);
        auto manager = std::make_unique<CertificateManager>(std::move(config));
        EXPECT_TRUE(servertest::waitFor([this] { return !scheduler->delays.empty(); }));
        return manager;
    }

    // downloaded.pfx again, its keys derived in one round instead of thousands: importing it (at
    // every validation) then allocates next to nothing, also under the address sanitizer, whose
    // quarantine keeps every byte freed in those rounds resident for a while.
    QString quickBundle() const {
        const QString passphrase = "file:" + pki + "/downloaded.pass";
        // openssl reads its input twice (key, certificates): a file, not a pipe.
        const QString pem = stubFolder + "/downloaded.pem";
        const QString path = stubFolder + "/quick.pfx";
        for (const QStringList& arguments : {QStringList{"pkcs12", "-in", pki + "/downloaded.pfx", "-passin",
                                                         passphrase, "-nodes", "-out", pem},
                                             QStringList{"pkcs12", "-export", "-in", pem, "-passout",
                                                         passphrase, "-iter", "1", "-out", path}}) {
            const testenv::RunResult run = testenv::runServing("openssl", arguments);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        }
        QFile::remove(pem);
        return path;
    }

    qsizetype requests() const { return servertest::jsonLines(stubFolder + "/requests.jsonl").size(); }
    QString lastPath() const {
        return servertest::jsonLines(stubFolder + "/requests.jsonl").value(requests() - 1)["path"].toString();
    }

    QString pki;
    QString dataDir;
    QString stubFolder;
    CertificateProvisioning provisioning;
    testenv::SettingsFiles files;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<servertest::PythonProcess> stub;
    ManualScheduler* scheduler = nullptr;
};

// The bundle answer and the validation answer at their caps are read; one byte more is a failed
// fetch or validation: the built-in bundle is used and a new fetch follows in 10 minutes.
TEST_F(PartnerReplies, AnAnswerPastItsCapIsAFailure) {
    constexpr qint64 kBundleCap = CertificateManager::kMaxCertificateAnswerSize;
    constexpr qint64 kValidationCap = CertificateManager::kMaxValidationAnswerSize;
    const QJsonObject valid{{"status", 200}, {"isValid", true}, {"interval", 30}};
    struct Case {
        const char* name;
        QJsonObject certificate;
        QJsonObject validate;
        qsizetype requests;
        const char* failure; // the cycle's line for a failed step, null when the bundle is in use
    };
    const auto padded = [](QJsonObject step, qint64 size, bool stream) {
        step.insert("pad", size);
        step.insert("stream", stream);
        return step;
    };
    const char* const fetchFailed = "Certificate fetch failed. Let's try again later.";
    const char* const validationFailed = "Validity check failed. Use BuiltIn cert.";
    const Case cases[] = {
        {"bundle answer at the cap", padded(bundle(), kBundleCap, false), valid, 2, nullptr},
        {"bundle answer past the cap", padded(bundle(), kBundleCap + 1, false), valid, 1, fetchFailed},
        {"streamed bundle answer past the cap", padded(bundle(), kBundleCap + 1, true), valid, 1,
         fetchFailed},
        {"validation answer at the cap", bundle(), padded(valid, kValidationCap, false), 2, nullptr},
        {"validation answer past the cap", bundle(), padded(valid, kValidationCap + 1, false), 2,
         validationFailed},
        {"streamed validation answer past the cap", bundle(), padded(valid, kValidationCap + 1, true), 2,
         validationFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.certificate, c.validate);
        const servertest::LogTail log;
        const auto manager = start();
        EXPECT_EQ(requests(), c.requests);
        const QString text = log.text();
        if (c.failure == nullptr) {
            EXPECT_EQ(manager->currentBundleInfo().fileName, QString("certFromLUMO.pfx"))
                << text.toStdString();
            EXPECT_EQ(scheduler->delays, std::vector<std::chrono::minutes>{30min});
            continue;
        }
        EXPECT_TRUE(text.contains(c.failure)) << text.toStdString();
        EXPECT_EQ(manager->currentBundleInfo().fileName, QString("BuiltInCert_Prod.pfx"));
        EXPECT_TRUE(settings->encryptedCertificatePassword().isEmpty());
        EXPECT_EQ(scheduler->delays, std::vector<std::chrono::minutes>{10min});
        // A bundle answer past the cap stores nothing.
        EXPECT_EQ(QFileInfo::exists(dataDir + "/certFromLUMO.pfx"), c.requests == 2);
    }
}

// 128 MiB answers: what the program holds while it refuses them stays far below their size.
TEST_F(PartnerReplies, AnOversizedAnswerIsNotKept) {
    constexpr qint64 kAnswer = 128 << 20;
    constexpr qint64 kAllowedGrowth = 32 << 20;
    const QJsonObject valid{{"status", 200}, {"isValid", true}, {"interval", 30}};
    const QJsonObject quick = bundle(quickBundle());
    // A first fetch and validation as the partner answers them: whatever they allocate once (the
    // network manager's thread, TLS, ...) is not counted. Each step below is the manager's next
    // request: a refused answer leaves a fetch pending.
    answer(quick, valid);
    const auto manager = start();
    ASSERT_EQ(manager->currentBundleInfo().fileName, QString("certFromLUMO.pfx"));
    struct Step {
        const char* name;
        bool validation; // the validation answer is the large one (after a fetch, when one is due)
        bool stream;
    };
    const Step steps[] = {
        {"declared validation answer", true, false},
        {"declared bundle answer", false, false},
        {"streamed bundle answer", false, true},
        {"streamed validation answer", true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QJsonObject huge = step.validation ? valid : quick;
        huge.insert("pad", kAnswer);
        huge.insert("stream", step.stream);
        answer(step.validation ? quick : huge, step.validation ? huge : valid);
        const std::size_t delays = scheduler->delays.size();
        ASSERT_TRUE(testenv::resetPeakResident());
        const qint64 before = testenv::peakResident();
        scheduler->fire();
        ASSERT_TRUE(servertest::waitFor([&] { return scheduler->delays.size() > delays; }));
        const qint64 growth = testenv::peakResident() - before;
        std::cout << "peak growth for a 128 MiB " << step.name << ": " << (growth >> 10) << " KiB\n";
        // The large answer was the one refused.
        EXPECT_EQ(lastPath(),
                  QString(step.validation ? "/Driver/ValidateCertificate" : "/Driver/GetCertificate"));
        EXPECT_EQ(manager->currentBundleInfo().fileName, QString("BuiltInCert_Prod.pfx"));
        EXPECT_EQ(scheduler->delays.back(), 10min);
        EXPECT_LT(growth, kAllowedGrowth);
    }
}

} // namespace partnerreplies_test
