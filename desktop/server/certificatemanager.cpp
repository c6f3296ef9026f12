/*
 * Fetches a PKCS #12 bundle from the partner service, has it validated there at intervals and
 * hands out its key and certificate, with a built-in bundle as fallback. The steps form a cycle on
 * the event loop: requestCertificate posts a signed request, its reply handler stores the bundle
 * and calls validateCertificate, and that reply schedules either the next validation or, after
 * falling back, a new request. The member current names the bundle in use, and loadBundle takes
 * its password from there, so current is set before loading. In a closed system the cycle is not
 * started.
 */
#include "server/certificatemanager.h"

#include "core/messagelogger.h"
#include "core/settings.h"
#include "core/systeminfo.h"
#include "core/versionnumber.h"
#include "platform/localfiles.h"
#include "server/drivermessage.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslKey>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <botan/cipher_mode.h>
#include <botan/exceptn.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>

namespace {

// The default scheduler: one single-shot Qt timer.
class TimerScheduler : public CertificateManager::Scheduler {
public:
    TimerScheduler() { timer_.setSingleShot(true); }
    // Starting again replaces the pending task. Without the disconnect the earlier task would stay
    // connected and run together with the new one at the next timeout.
    void start(std::chrono::minutes delay, std::function<void()> task) override {
        timer_.stop();
        QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(task));
        timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    }

private:
    QTimer timer_;
};

// The HTTP-date of RFC 7231 (IMF-fixdate), always in English.
QString httpDate(const QDateTime& time) {
    // The time is converted to UTC before formatting because GMT is appended as fixed text: 14:05
    // at two hours ahead of UTC becomes 12:05:00 GMT. The C locale keeps day and month names
    // independent of the user's language.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) +
           QStringLiteral(" GMT");
}

// The private key of a PEM text, or null.
EVP_PKEY* readPrivateKey(const QByteArray& pem) {
    // The BIO only refers to the bytes of pem, so these have to outlive it. The key returned is an
    // object of its own, which the caller releases with EVP_PKEY_free.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (bio == nullptr) {
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Whether the bytes are a PKCS #12 structure at all (a wrong passphrase is told apart from it).
bool isPkcs12(const QByteArray& bytes) {
    // d2i_PKCS12 moves the pointer it is given past what it parsed, so it gets this local one.
    // Only the outer structure is parsed, which needs no passphrase.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    PKCS12* p12 = d2i_PKCS12(nullptr, &data, long(bytes.size()));
    if (p12 == nullptr) {
        return false;
    }
    PKCS12_free(p12);
    return true;
}

// The array should be the only owner of its buffer: data() detaches a shared one first, and then
// just the new copy is overwritten. The overwriting has to come before clear(), which lets go of
// the buffer.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    }
    bytes.clear();
}

} // namespace

// Leaves the clock and the scheduler unset, so the constructor fills in the system clock and the
// Qt timer. The settings object must not be null here and is kept as a plain pointer for later
// password updates.
CertificateManager::Config CertificateManager::Config::fromSettings(Settings* settings) {
    Config config;
    config.serverAddress = settings->serverAddress();
    config.validityPollInterval = settings->validityPollInterval();
    config.useInClosedSystem = settings->useInClosedSystem();
    config.encryptedCertificatePassword = settings->encryptedCertificatePassword();
    config.provisioning = CertificateProvisioning::load(CertificateProvisioning::defaultPath());
    config.localDataDir = ::localDataDir().absolutePath();
    config.settings = settings;
    return config;
}

CertificateManager::CertificateManager() : CertificateManager(Config::fromSettings(Settings::instance())) {}

CertificateManager::CertificateManager(Config config)
    : QObject(nullptr), network(new QNetworkAccessManager(this)), partner_(network),
      provisioning_(std::move(config.provisioning)), settings_(config.settings),
      clock_(std::move(config.clock)), scheduler_(std::move(config.scheduler)) {
    if (!clock_) {
        clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    }
    if (!scheduler_) {
        scheduler_ = std::make_unique<TimerScheduler>();
    }
    // Redirects would carry the signed request elsewhere.
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // One connection serves all requests; post records in replyHandler_ which member function
    // takes the next answer. That works as long as no second request is posted before the first
    // one has finished.
    connect(&partner_, &OutgoingRequest::finished, this,
            [this](OutgoingRequest::Outcome outcome, const QByteArray& body) {
                // The handler may send the next request, which brings its own handler.
                const ReplyHandler handler = replyHandler_;
                replyHandler_ = nullptr;
                (this->*handler)(outcome, body);
            });

    serverAddress = config.serverAddress;
    validityPollInterval = 10;
    failedFetches = 0;
    retryInterval = 10;
    builtIn = {QString::fromLatin1(kBuiltInFileName), provisioning_.builtInBundlePassphrase,
               provisioning_.builtInBundlePath};

    QByteArray password = decryptCertificatePassword(config.encryptedCertificatePassword,
                                                     provisioning_.desKey, provisioning_.desIv);
    downloaded = {QString::fromLatin1(kDownloadedFileName), QString::fromUtf8(password),
                  QDir(config.localDataDir).filePath(QString::fromLatin1(kDownloadedFileName))};
    wipe(password);
    // Has to come before the loadBundle call below, which opens the file with the password in
    // current.
    current = downloaded;
    validityPollInterval = config.validityPollInterval;

    if (config.useInClosedSystem) {
        logs::log(QStringLiteral("Using BuiltIn Certificate."), MessageLogger::Information);
        useBuiltInCertificate();
        return;
    }
    // A missing file, a file that is not PKCS #12 and a wrong password all give a null
    // certificate, so each of them leads to a new request. A bundle that opens still has to be
    // confirmed by the partner service.
    if (loadBundle(downloaded.path).certificate.isNull()) {
        logs::log(QStringLiteral("Cert is missing. Trying to get new from LUMO."),
                  MessageLogger::Information);
        requestCertificate();
    } else {
        logs::log(QStringLiteral("Certificate found, checking if it is valid."), MessageLogger::Information);
        validateCertificate();
    }
}

CertificateManager::~CertificateManager() = default;

QByteArray CertificateManager::partnerRequestBody(const QString& thumbprint) const {
    QJsonObject object{
        {QStringLiteral("DriverVersion"), VersionNumber::currentText()},
        {QStringLiteral("OSType"), getOSType()},
        {QStringLiteral("OSVersion"), getOSVersion()},
        {QStringLiteral("OSVersionCode"), getOSVersionCode()},
    };
    // The test is for a null string, not an empty one: requestCertificate passes QString() to
    // leave the field out, while validateCertificate passes the thumbprint of the loaded
    // certificate.
    if (!thumbprint.isNull()) {
        object.insert(QStringLiteral("CertificateThumbprint"), thumbprint);
    }
    return toJsonBytes(object);
}

bool CertificateManager::post(const QString& command, const QByteArray& body,
                              const QList<std::pair<QByteArray, QByteArray>>& headers, ReplyHandler handler,
                              qint64 maxBytes) {
    // The command is appended as it stands, so the server address has to end with a slash.
    const QUrl url(serverAddress + command);
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        logs::log(QStringLiteral("The partner service address is not an https address; nothing is sent: ") +
                      serverAddress,
                  MessageLogger::Warning);
        // No reply handler will run after this result, so the caller must schedule the next step
        // itself or the cycle stops.
        return false;
    }
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The partner's requests wait for their answers without a deadline; the cycle goes on from
    // the answer.
    replyHandler_ = handler;
    partner_.post(request, body, {0, maxBytes});
    return true;
}

void CertificateManager::requestCertificate() {
    const QByteArray body = partnerRequestBody(QString());
    // The host between "https://" and the closing "/".
    QString host = serverAddress.mid(8);
    host.chop(1);
    const QString date = httpDate(clock_());
    // The digest and the length are computed from the same bytes that are posted below; changing
    // the body after this point would make the signed values disagree with it.
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64());
    const QString length = QString::number(body.size());
    const QString signingString =
        QStringLiteral("(request-target): post /Driver/GetCertificate\nhost: %1\ndate: "
                       "%2\ndigest: SHA-256=%3\ncontent-length: %4")
            .arg(host, date, digest, length);

    // The key is read from the provisioning for each request and wiped right after the signature
    // is made, so it is not held between requests.
    QByteArray key = provisioning_.readSigningKey();
    const QByteArray signature = signWithClientKey(key, signingString.toUtf8());
    wipe(key);
    const QList<QSslCertificate> signer =
        QSslCertificate::fromData(provisioning_.readSigningCertificate(), QSsl::Der);
    // An unreadable key and an unreadable certificate are handled alike: the attempt counts as a
    // failed fetch and is repeated later. Because of this check signer.front() below has an
    // element to return.
    if (signature.isEmpty() || signer.isEmpty()) {
        logs::log(QStringLiteral("The certificate request cannot be signed: the request-signing key or its "
                                 "certificate is not available."),
                  MessageLogger::Warning);
        fetchFailed();
        return;
    }

    // The list in headers names the signed lines in the order in which signingString holds them,
    // and the receiver rebuilds the text from it. A change to one has to be made in the other, and
    // the header values sent have to equal the signed ones.
    const QString authorization =
        QStringLiteral(
            "Signature keyId=\"%1\", algorithm=\"rsa-sha256\", headers=\"(request-target) host date "
            "digest content-length\", signature=\"%2\"")
            .arg(thumbprint(signer.front()), QString::fromLatin1(signature.toBase64()));
    const QList<std::pair<QByteArray, QByteArray>> headers{
        {"Host", host.toUtf8()},
        {"Date", date.toUtf8()},
        {"Digest", ("SHA-256=" + digest).toUtf8()},
        {"Content-Length", length.toUtf8()},
        {"Authorization", authorization.toUtf8()},
    };
    // When nothing could be sent there is no answer to wait for, so the failure is handled here.
    // Otherwise handleCertificateReply carries the cycle on.
    if (!post(QStringLiteral("Driver/GetCertificate"), body, headers,
              &CertificateManager::handleCertificateReply, kMaxCertificateAnswerSize)) {
        fetchFailed();
    }
}

void CertificateManager::logFailedRequest(OutgoingRequest::Outcome outcome) const {
    if (outcome == OutgoingRequest::Outcome::TooLarge) {
        logs::log(QStringLiteral("Partner service answer not read: ") + partner_.errorText(),
                  MessageLogger::Warning);
    } else {
        logs::debug(QStringLiteral("Partner service request failed: ") + partner_.errorText());
    }
}

void CertificateManager::handleCertificateReply(OutgoingRequest::Outcome outcome, const QByteArray& body) {
    if (outcome != OutgoingRequest::Outcome::Data) {
        logFailedRequest(outcome);
        logs::log(QStringLiteral("Certificate fetch failed. Let's try again later."),
                  MessageLogger::Information);
        fetchFailed();
        return;
    }
    logs::log(QStringLiteral("Certificate got from LUMO."), MessageLogger::Information);
    // An answer that is not the expected JSON ends in the same branch as an empty certificate,
    // since a missing value reads as an empty string.
    const QJsonObject answer = fromJsonBytes(body);
    QByteArray bundle =
        QByteArray::fromBase64(answer.value(QStringLiteral("Certificate")).toString().toUtf8());
    if (bundle.isEmpty()) {
        logs::log(QStringLiteral("Certificate fetch succeeded, but cert was empty. Try fetch again later."),
                  MessageLogger::Information);
        fetchFailed();
        return;
    }
    validityPollInterval = answer.value(QStringLiteral("ValidityPollIntervall")).toInt(0);
    const QString encrypted = answer.value(QStringLiteral("CertificatePassword")).toString();
    // The encrypted text goes to the settings unchanged, and only the decrypted form is kept in
    // downloaded. At the next start the constructor decrypts the stored text again to open the
    // saved file.
    QByteArray password = decryptCertificatePassword(encrypted, provisioning_.desKey, provisioning_.desIv);
    downloaded.password = QString::fromUtf8(password);
    wipe(password);
    if (settings_ != nullptr) {
        settings_->setEncryptedCertificatePassword(encrypted);
    }
    // Copied after the new password is in place and before validateCertificate, which opens the
    // bundle through current. Copying earlier would pair the new file with the old password.
    current = downloaded;
    saveBundle(bundle);
    wipe(bundle);
    validateCertificate();
}

// Handles each failed fetch the same way: count it, fall back to the built-in bundle and plan
// another request. The first five failures keep the retry interval at 10 minutes; the sixth and
// later ones set it to 60. The new value already applies to the retry scheduled here.
void CertificateManager::fetchFailed() {
    ++failedFetches;
    if (failedFetches > 5) {
        retryInterval = 60;
    }
    useBuiltInCertificate();
    schedule(retryInterval, &CertificateManager::requestCertificate);
}

void CertificateManager::validateCertificate() {
    logs::log(QStringLiteral("Checking cert validity."), MessageLogger::Debug);
    // The bundle is read from the file again for every check, so the thumbprint sent is that of
    // the file as it is now.
    const ServerCredentials credentials = currentBundle();
    if (credentials.certificate.isNull()) {
        // A bundle that does not open is as good as none: fetch a new one.
        logs::log(QStringLiteral(
                      "The downloaded certificate bundle cannot be opened. A new one is requested later."),
                  MessageLogger::Information);
        fetchFailed();
        return;
    }
    const QByteArray body = partnerRequestBody(thumbprint(credentials.certificate));
    // An unsendable validation falls back like a failed one but does not add to failedFetches, so
    // it leaves the retry interval as it is.
    if (!post(QStringLiteral("Driver/ValidateCertificate"), body, {},
              &CertificateManager::handleValidateReply, kMaxValidationAnswerSize)) {
        useBuiltInCertificate();
        schedule(retryInterval, &CertificateManager::requestCertificate);
    }
}

void CertificateManager::handleValidateReply(OutgoingRequest::Outcome outcome, const QByteArray& body) {
    if (outcome != OutgoingRequest::Outcome::Data) {
        logFailedRequest(outcome);
        logs::log(QStringLiteral("Validity check failed. Use BuiltIn cert."), MessageLogger::Information);
        useBuiltInCertificate();
        // The retry asks for a new certificate instead of repeating the validation.
        schedule(retryInterval, &CertificateManager::requestCertificate);
        return;
    }
    const QJsonObject answer = fromJsonBytes(body);
    const QJsonValue valid = answer.value(QStringLiteral("IsValid"));
    // Only the JSON value true counts. A missing field, the text "true", the number 1 or an
    // unreadable answer all lead to the invalid branch below.
    if (valid.isBool() && valid.toBool()) {
        logs::log(QStringLiteral("Cert is valid. Check again later."), MessageLogger::Information);
        // A missing or non-integer interval gives 0, which schedule raises to
        // kMinimumDelayMinutes, so the next check is not started at once.
        validityPollInterval = answer.value(QStringLiteral("ValidityPollIntervall")).toInt(0);
        current = downloaded;
        schedule(validityPollInterval, &CertificateManager::validateCertificate);
        return;
    }
    logs::log(QStringLiteral("Cert is invalid, try to get new one from Lumo."), MessageLogger::Information);
    useBuiltInCertificate();
    schedule(retryInterval, &CertificateManager::requestCertificate);
}

// Brings the delay into the allowed range before it reaches the scheduler, since intervals can
// come from the settings or from an answer. Negative values and 0 become the minimum. The task
// captures this, so it must not run after the manager is gone.
void CertificateManager::schedule(std::int32_t minutes, void (CertificateManager::*step)()) {
    const std::int32_t delay = std::clamp(minutes, kMinimumDelayMinutes, kMaximumDelayMinutes);
    scheduler_->start(std::chrono::minutes(delay), [this, step] { (this->*step)(); });
}

// Switches current only; downloaded keeps its path and password in memory. Clearing the stored
// password means that the next start does not find the one belonging to the downloaded file.
void CertificateManager::useBuiltInCertificate() {
    current = builtIn;
    if (settings_ != nullptr) {
        settings_->setEncryptedCertificatePassword(QString());
    }
}

// A failed write is only logged. The caller goes on to validate whatever file is then at that
// path.
void CertificateManager::saveBundle(const QByteArray& bytes) {
    // Written beside the old file with owner-only permissions, then moved over it.
    if (!localfiles::replaceOwnerOnly(downloaded.path, bytes)) {
        logs::log(QStringLiteral("Cannot write the certificate bundle: ") + downloaded.path,
                  MessageLogger::Warning);
    }
}

ServerCredentials CertificateManager::currentBundle() const {
    return loadBundle(current.path);
}

// Returns null credentials on any failure, which callers detect by the null certificate. The path
// is a parameter but the password comes from current, so the two have to belong to the same
// bundle.
ServerCredentials CertificateManager::loadBundle(const QString& path) const {
    ServerCredentials credentials;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        logs::log(QStringLiteral("Could not open bundle ") + path, MessageLogger::Warning);
        return credentials;
    }
    const QByteArray bytes = file.readAll();
    if (!isPkcs12(bytes)) {
        logs::log(QStringLiteral("Cannot read certificates."), MessageLogger::Debug);
        return credentials;
    }
    // The bytes were already read for the structure check, so the import reads them from a buffer
    // instead of the file.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QByteArray passphrase = current.password.toUtf8();
    if (!QSslCertificate::importPkcs12(&buffer, &credentials.key, &credentials.certificate, nullptr,
                                       passphrase)) {
        // Drops anything a failed import may have filled in, so that callers see either both key
        // and certificate or neither.
        credentials = ServerCredentials();
    }
    wipe(passphrase);
    return credentials;
}

// Opens the bundle in use on each call; two null dates mean that it could not be loaded.
std::pair<QDateTime, QDateTime> CertificateManager::certificateValidity() const {
    const ServerCredentials credentials = currentBundle();
    if (credentials.certificate.isNull()) {
        return {};
    }
    return {credentials.certificate.effectiveDate(), credentials.certificate.expiryDate()};
}

bool CertificateManager::verifyBundleChain(bool useDownloaded, QSslCertificate* certificate,
                                           QList<QSslCertificate>* chain, QList<QSslError>* errors) const {
    QFile file(useDownloaded ? downloaded.path : QString());
    // Only the downloaded bundle can be verified, so the call fails at once for the built-in one.
    // The password is taken from downloaded rather than current, which lets the check work while
    // the built-in bundle is in use.
    if (!useDownloaded || !file.open(QIODevice::ReadOnly)) {
        logs::log(QStringLiteral("Validating cert chain failed. Can not open file."), MessageLogger::Debug);
        return false;
    }
    QSslKey key;
    QSslCertificate leaf;
    QList<QSslCertificate> authorities;
    QByteArray passphrase = downloaded.password.toUtf8();
    const bool imported = QSslCertificate::importPkcs12(&file, &key, &leaf, &authorities, passphrase);
    wipe(passphrase);
    if (!imported) {
        logs::log(QStringLiteral("Validating cert chain failed. Can not read certificate."),
                  MessageLogger::Debug);
        return false;
    }
    if (authorities.isEmpty()) {
        logs::log(QStringLiteral("Validating cert chain failed. No cert chain found."), MessageLogger::Debug);
        return false;
    }
    // Verification expects the leaf certificate first, followed by its issuers, while the import
    // returns the leaf separately.
    QList<QSslCertificate> fullChain{authorities};
    fullChain.prepend(leaf);
    const QList<QSslError> found = QSslCertificate::verify(fullChain);
    // The errors are handed out before the result is judged, so the caller can see why a chain
    // failed. The certificate and the chain are set only on success, and an earlier return leaves
    // all three outputs untouched.
    if (errors != nullptr) {
        *errors = found;
    }
    if (!found.isEmpty()) {
        logs::log(QStringLiteral("Validating cert chain failed. Erros occurred."), MessageLogger::Debug);
        return false;
    }
    if (certificate != nullptr) {
        *certificate = leaf;
    }
    if (chain != nullptr) {
        *chain = fullChain;
    }
    return true;
}

QString CertificateManager::thumbprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex());
}

// Makes an RSA signature with SHA-256 and PKCS #1 v1.5 padding, matching the rsa-sha256 named in
// the Authorization header. An unreadable key, a key of another type or a failed step gives an
// empty array, which requestCertificate treats as a missing signature.
QByteArray CertificateManager::signWithClientKey(const QByteArray& pemKey, const QByteArray& data) {
    EVP_PKEY* key = readPrivateKey(pemKey);
    if (key == nullptr) {
        return {};
    }
    QByteArray signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_PKEY_CTX* keyContext = nullptr;
    size_t length = 0;
    // The first EVP_DigestSign call has no output buffer and only reports the largest possible
    // length, for example 256 bytes for a 2048-bit key. The second call writes the signature and
    // sets the real length, to which the array is then cut.
    if (context != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
        EVP_DigestSignInit(context, &keyContext, EVP_sha256(), nullptr, key) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) == 1 &&
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                       size_t(data.size())) == 1) {
        signature.resize(qsizetype(length));
        if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(data.constData()),
                           size_t(data.size())) == 1) {
            signature.resize(qsizetype(length));
        } else {
            signature.clear();
        }
    }
    // The context owns keyContext, so that one is not freed separately. Both calls accept what the
    // failed branches leave behind, including a null context.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return signature;
}

// Decodes base64 and decrypts with DES in CBC mode. Empty text or a key or vector that is not 8
// bytes long gives an empty result without trying.
QByteArray decryptCertificatePassword(const QString& text, const QByteArray& key, const QByteArray& iv) {
    const QByteArray cipherText = QByteArray::fromBase64(text.toUtf8());
    if (cipherText.isEmpty() || key.size() != 8 || iv.size() != 8) {
        return {};
    }
    try {
        auto mode = Botan::Cipher_Mode::create_or_throw("DES/CBC/PKCS7", Botan::DECRYPTION);
        mode->set_key(reinterpret_cast<const std::uint8_t*>(key.constData()), size_t(key.size()));
        mode->start(reinterpret_cast<const std::uint8_t*>(iv.constData()), size_t(iv.size()));
        // The secure_vector is cleared by Botan when it is released; finish decrypts in place and
        // removes the padding. The array returned is a plain copy that the caller wipes.
        Botan::secure_vector<std::uint8_t> buffer(cipherText.begin(), cipherText.end());
        mode->finish(buffer);
        return QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(buffer.size()));
    } catch (const std::exception&) {
        return {};
    }
}

QDir localDataDir() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        logs::log(QStringLiteral("Failed to get local data path"), MessageLogger::Warning);
        return QDir::current();
    }
    QDir folder(base);
    for (const QString& sub : {QStringLiteral("Velmora Oy"), QStringLiteral("Velmora ID")}) {
        // Creates nothing: a subfolder that does not exist is skipped, so the result is the
        // deepest existing folder on this path, or the base folder itself when neither is there.
        if (folder.exists(sub)) {
            folder.cd(sub);
        }
    }
    return folder;
}
