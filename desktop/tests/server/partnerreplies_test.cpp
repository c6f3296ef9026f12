// What the certificate manager accepts of the partner service's answers, against the local partner
// stand-in over TLS: each answer is bounded while it arrives, whether its length is declared or it
// simply goes on, and what passes the bound is a failed request of the manager's cycle.

#include "core/settings.h"
#include "server/certificatemanager.h"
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

// Counts the delays the manager asks for; the tests never let one pass.
class CountingScheduler : public CertificateManager::Scheduler {
public:
    void start(std::chrono::minutes delay, std::function<void()>) override { delays.push_back(delay); }
    std::vector<std::chrono::minutes> delays;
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

    QJsonObject bundle() const {
        return {{"status", 200},
                {"bundle", pki + "/downloaded.pfx"},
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
        auto counting = std::make_unique<CountingScheduler>();
        scheduler = counting.get();
        config.scheduler = std::move(counting);
        auto manager = std::make_unique<CertificateManager>(std::move(config));
        EXPECT_TRUE(servertest::waitFor([this] { return !scheduler->delays.empty(); }));
        return manager;
    }

    qsizetype requests() const { return servertest::jsonLines(stubFolder + "/requests.jsonl").size(); }

    QString pki;
    QString dataDir;
    QString stubFolder;
    CertificateProvisioning provisioning;
    testenv::SettingsFiles files;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<servertest::PythonProcess> stub;
    CountingScheduler* scheduler = nullptr;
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
    // Whatever the first requests allocate once (the network manager's thread, TLS, ...) is not
    // counted.
    answer(bundle(), valid);
    start();
    for (const bool stream : {false, true}) {
        for (const bool validation : {false, true}) {
            const std::string name = std::string(stream ? "streamed " : "declared ") +
                                     (validation ? "validation" : "bundle") + " answer";
            SCOPED_TRACE(name);
            QJsonObject huge = validation ? valid : bundle();
            huge.insert("pad", kAnswer);
            huge.insert("stream", stream);
            answer(validation ? bundle() : huge, validation ? huge : valid);
            ASSERT_TRUE(testenv::resetPeakResident());
            const qint64 before = testenv::peakResident();
            const auto manager = start();
            const qint64 growth = testenv::peakResident() - before;
            std::cout << "peak growth for a 128 MiB " << name << ": " << (growth >> 10) << " KiB\n";
            EXPECT_EQ(manager->currentBundleInfo().fileName, QString("BuiltInCert_Prod.pfx"));
            EXPECT_LT(growth, kAllowedGrowth);
        }
    }
}

} // namespace partnerreplies_test
