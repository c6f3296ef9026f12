#pragma once
// The TLS identity of the local HTTPS command servers: a bundle that the partner service issues
// (downloaded with a signed request, stored in the user's local data folder and validated with
// the partner service at intervals), or the built-in bundle whenever that one is missing,
// refused or cannot be fetched.

#include "core/outgoingrequest.h"
#include "server/bundleinfo.h"
#include "server/certificateprovisioning.h"
#include "server/servercredentials.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QNetworkAccessManager;
class QTimer;
class Settings;

class CertificateManager : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // The manager's one pending delay (before the next fetch or validation). Starting a new one
    // replaces the pending one; destroying the scheduler drops it.
    class Scheduler {
    public:
        virtual ~Scheduler() = default;
        virtual void start(std::chrono::minutes delay, std::function<void()> task) = 0;
    };

    // What the manager reads when it is constructed.
    struct Config {
        QString serverAddress;
        std::int32_t validityPollInterval = 10; // minutes
        bool useInClosedSystem = false;
        QString encryptedCertificatePassword;
        CertificateProvisioning provisioning;
        QString localDataDir;
        Settings* settings = nullptr; // receives the encrypted password of a new bundle
        Clock clock;                  // the time of the signed request's Date header
        std::unique_ptr<Scheduler> scheduler;

        // The settings, the provisioning file at its default place, the local data folder, the
        // system clock and a Qt timer.
        static Config fromSettings(Settings* settings);
    };

    static constexpr const char* kBuiltInFileName = "BuiltInCert_Prod.pfx";
    static constexpr const char* kDownloadedFileName = "certFromLUMO.pfx";
    // A delay of 0 (or an absent interval) must not turn the cycle into a request loop, and a
    // delay must fit a timer.
    static constexpr std::int32_t kMinimumDelayMinutes = 1;
    static constexpr std::int32_t kMaximumDelayMinutes = 35791; // just below 2^31 ms

    // The most of the partner's answers that is taken. The certificate answer carries a bundle in
    // Base64 (a key and a few certificates: kilobytes); the validation answer a flag and a number.
    static constexpr qint64 kMaxCertificateAnswerSize = 1024 * 1024;
    static constexpr qint64 kMaxValidationAnswerSize = 64 * 1024;

    CertificateManager();
    explicit CertificateManager(Config config);
    ~CertificateManager() override;

    // Loads the bundle in use, for every TLS connection the command servers accept.
    ServerCredentials currentBundle() const;
    ServerCredentials loadBundle(const QString& path) const;
    BundleInfo currentBundleInfo() const { return current; }
    // Effective and expiry date of the certificate in use; null when it does not load.
    std::pair<QDateTime, QDateTime> certificateValidity() const;
    bool verifyBundleChain(bool useDownloaded, QSslCertificate* certificate, QList<QSslCertificate>* chain,
                           QList<QSslError>* errors) const;

    // SHA-1 of the DER encoding, lower-case hexadecimal.
    static QString thumbprint(const QSslCertificate& certificate);
    // RSASSA-PKCS1-v1_5 with SHA-256; empty when the key cannot sign.
    static QByteArray signWithClientKey(const QByteArray& pemKey, const QByteArray& data);

private:
    // What runs when the partner's answer has come (or the request failed): its outcome and body.
    using ReplyHandler = void (CertificateManager::*)(OutgoingRequest::Outcome, const QByteArray&);

    void requestCertificate();
    void validateCertificate();
    void handleCertificateReply(OutgoingRequest::Outcome outcome, const QByteArray& body);
    void handleValidateReply(OutgoingRequest::Outcome outcome, const QByteArray& body);
    // The cause of a request that brought no answer, for the log.
    void logFailedRequest(OutgoingRequest::Outcome outcome) const;
    void useBuiltInCertificate();
    void saveBundle(const QByteArray& bytes);
    void fetchFailed();
    void schedule(std::int32_t minutes, void (CertificateManager::*step)());
    QByteArray partnerRequestBody(const QString& thumbprint) const;
    // Sends a POST to the partner service, reading at most maxBytes of its answer; false when the
    // address is not an https address.
    bool post(const QString& command, const QByteArray& body,
              const QList<std::pair<QByteArray, QByteArray>>& headers, ReplyHandler handler, qint64 maxBytes);

    QString serverAddress;
    std::int32_t validityPollInterval = 10;
    std::int32_t failedFetches = 0;
    std::int32_t retryInterval = 10;
    QNetworkAccessManager* network;
    // The one request to the partner service at a time, and what handles its end.
    OutgoingRequest partner_;
    ReplyHandler replyHandler_ = nullptr;
    BundleInfo builtIn;
    BundleInfo downloaded;
    BundleInfo current;

    CertificateProvisioning provisioning_;
    Settings* settings_ = nullptr;
    Clock clock_;
    std::unique_ptr<Scheduler> scheduler_;
};

// The stored bundle password: Base64 of its DES/CBC/PKCS #7 encryption with the configured key
// and IV. Anything that does not decrypt gives empty bytes.
QByteArray decryptCertificatePassword(const QString& text, const QByteArray& key, const QByteArray& iv);

// The user's local application-data folder, then "Velmora Oy" and "Velmora ID" where they exist.
QDir localDataDir();
