/*
 * Asks an update service for the latest version, and if the user agrees downloads the installer
 * package, verifies it and starts it. A timer drives the silent check, which ends in the
 * updateAvailable signal, while checkForUpdate runs the same request but answers with message
 * boxes. Version, release date and check time go through the settings, so a timer tick can answer
 * from stored values without a request. A download runs from downloadLatest through repeated
 * progress signals to launchInstaller. The checkReply_ and downloadReply_ members name the current
 * requests, and downloadStopped_ tells late signals that the download has already been settled.
 */
#include "dialogs/softwareupdater.h"

#include "core/messagelogger.h"
#include "core/settings.h"
#include "core/systeminfo.h"
#include "platform/installerprogram.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>

#include <algorithm>
#include <climits>

namespace {

void debugLog(const QString& text) {
    MessageLogger::instance()->log(text, MessageLogger::Debug, true);
}

void warningLog(const QString& text) {
    MessageLogger::instance()->log(text, MessageLogger::Warning, true);
}

// Blocks until the box is closed. The button text is replaced so that it follows this class's own
// translations.
void showTitledBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(SoftwareUpdater::tr("OK"));
    box.exec();
}

} // namespace

SoftwareUpdater::SoftwareUpdater(Settings* settings, QObject* parent)
    : QObject(parent), currentVersion_(VersionNumber::current()), settings_(settings),
      dataDir_(settings->dataDir()) {
    // Redirects never lead from https to plain http.
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);

    // The first tick comes one full interval after construction; nothing is requested here.
    connect(&timer_, &QTimer::timeout, this, &SoftwareUpdater::updateCheck);
    timer_.start(kCheckIntervalMs);

    // Built once and sent with both the check and the download request, so the values are those at
    // construction, unlike the service address, which is read anew each time.
    QJsonObject body;
    body.insert(QStringLiteral("Language"), settings->language());
    body.insert(QStringLiteral("OS"), getOSShortName());
    body.insert(QStringLiteral("OSVersion"), getOSVersion());
    body.insert(QStringLiteral("OSVersionCode"), getOSVersionCode());
    requestBody_ = QJsonDocument(body).toJson(QJsonDocument::Indented);
}

// The dialog is created without a parent, so nothing else deletes it.
SoftwareUpdater::~SoftwareUpdater() {
    delete progress_;
}

QString SoftwareUpdater::serviceAddress() const {
    // Read at each request: an address saved in the settings meanwhile applies at once.
    QString base = settings_->updateServerAddress();
    // The API paths are appended as plain text, so the base must end in exactly the slash that
    // separates them. An empty setting becomes "/", which has no host and is therefore refused by
    // isAcceptableServiceAddress.
    if (!base.endsWith('/')) {
        base += '/';
    }
    return base;
}

QUrl SoftwareUpdater::checkAddress() const {
    return QUrl(serviceAddress() + QStringLiteral("api/CheckUpdate"));
}

QUrl SoftwareUpdater::downloadAddress() const {
    return QUrl(serviceAddress() + QStringLiteral("api/DownloadLatest"));
}

bool SoftwareUpdater::serviceAddressAccepted() const {
    const QString base = serviceAddress();
    if (isAcceptableServiceAddress(base)) {
        return true;
    }
    warningLog(QStringLiteral("The update service address is not an https address and is not used: ") + base);
    return false;
}

// Accepts https to any host, and plain http only to this computer. Strict parsing rejects a
// malformed address instead of repairing it, and an address that carries a user name or password
// is refused whatever its scheme.
bool SoftwareUpdater::isAcceptableServiceAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return true;
    }
    if (scheme != QLatin1String("http")) {
        return false;
    }
    const QString host = url.host().toLower();
    // QHostAddress does no name lookup: a host name other than localhost gives a null address,
    // which is not loopback, so only a literal loopback IP passes here.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

void SoftwareUpdater::checkForUpdate() {
    checkForUpdateRequest(false);
}

void SoftwareUpdater::updateCheck() {
    const QDateTime checked = settings_->releaseCheckTime();
    // An invalid time means no check has succeeded yet. With a last success on the 1st at 10:00, a
    // tick on the 3rd at 09:00 uses the stored version, and one at 10:01 asks the service again.
    if (!checked.isValid() || checked.addDays(2) < QDateTime::currentDateTime()) {
        checkForUpdateRequest(true);
        return;
    }
    emitIfNewer();
}

QNetworkReply* SoftwareUpdater::post(const QUrl& url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return network_.post(request, requestBody_);
}

void SoftwareUpdater::checkForUpdateRequest(bool silent) {
    if (!serviceAddressAccepted()) {
        // Answered like a service that cannot be reached.
        checkReply_ = nullptr;
        // Called directly, not by a reply's signal, so sender() gives no network reply; the
        // handler passes its stale check and finds an empty body.
        silent ? checkForUpdateResponseSilent() : checkForUpdateResponse();
        return;
    }
    QNetworkReply* reply = post(checkAddress());
    // The newest request wins: the handlers compare their sender with this pointer and drop an
    // older reply that finishes later.
    checkReply_ = reply;
    connect(reply, &QNetworkReply::finished, this,
            silent ? &SoftwareUpdater::checkForUpdateResponseSilent
                   : &SoftwareUpdater::checkForUpdateResponse);
}

// Hands over the body once and releases the reply. Without a reply the result is empty, which
// parseUpdateReply rejects. Network errors are not examined separately; they show up as a body
// that does not parse.
QByteArray SoftwareUpdater::takeCheckReplyBody() {
    QByteArray body;
    if (checkReply_ != nullptr) {
        body = checkReply_->readAll();
        checkReply_->deleteLater();
        checkReply_ = nullptr;
    }
    return body;
}

bool SoftwareUpdater::parseUpdateReply(const QByteArray& body) {
    debugLog(QStringLiteral("reply data: '") + QString::fromUtf8(body) + QStringLiteral("'"));
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const VersionNumber version(object.value(QStringLiteral("LatestVersion")).toString());
    const QDate date = QDate::fromString(object.value(QStringLiteral("ReleaseDate")).toString(),
                                         QStringLiteral("yyyy-MM-dd"));
    // Both values must be valid before anything is stored, so a bad reply leaves the settings as
    // they were. The check time stays old too, and the next timer tick that finds it overdue asks
    // again.
    if (!version.isValid() || !date.isValid()) {
        return false;
    }
    settings_->setLatestVersion(version);
    settings_->setReleaseDate(date);
    settings_->setReleaseCheckTime(QDateTime::currentDateTime());
    return true;
}

// Compares against the stored version, so an update found earlier is announced again even when the
// latest silent request failed. An equal version emits nothing.
void SoftwareUpdater::emitIfNewer() {
    const VersionNumber& latest = settings_->latestVersion();
    if (latest.isValid() && currentVersion_ < latest) {
        emit updateAvailable(latest.toString());
    }
}

void SoftwareUpdater::checkForUpdateResponseSilent() {
    // A reply that a newer request replaced is not the answer any more.
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply != nullptr && reply != checkReply_) {
        reply->deleteLater();
        return;
    }
    parseUpdateReply(takeCheckReplyBody());
    emitIfNewer();
}

void SoftwareUpdater::checkForUpdateResponse() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply != nullptr && reply != checkReply_) {
        reply->deleteLater();
        return;
    }
    const QString title = QStringLiteral("Velmora ID");
    if (!parseUpdateReply(takeCheckReplyBody())) {
        showTitledBox(QMessageBox::Information, title, tr("Unable to check updates."));
        return;
    }
    const VersionNumber& latest = settings_->latestVersion();
    if (latest.isValid() && currentVersion_ < latest) {
        QMessageBox question(QMessageBox::Question, tr("Velmora ID \u2013 Update"),
                             tr("Update to version %1?").arg(latest.toString()),
                             QMessageBox::Yes | QMessageBox::No);
        question.button(QMessageBox::Yes)->setText(tr("Yes"));
        question.button(QMessageBox::No)->setText(tr("No"));
        // Pressing Enter at once declines the update.
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() == QMessageBox::Yes) {
            // Only starts the transfer; the rest happens in the progress and finished handlers
            // once the event loop runs.
            downloadLatest();
            debugLog(QStringLiteral("do update"));
        }
        return;
    }
    showTitledBox(QMessageBox::Information, title, tr("No updates available."));
}

void SoftwareUpdater::downloadLatest() {
    if (!serviceAddressAccepted()) {
        warningLog(
            QStringLiteral("No update is downloaded: the update service address is not an https address."));
        return;
    }
    // One package file serves all downloads, so a second one must not start while the first is
    // still writing to it.
    if (downloadReply_ != nullptr && downloadReply_->isRunning()) {
        debugLog(QStringLiteral("An update download is already running."));
        return;
    }
    if (!installer_.create(dataDir_)) {
        return;
    }
    // Must be cleared before the new reply can signal, because the progress handler ignores
    // everything while it is set.
    downloadStopped_ = false;
    QNetworkReply* reply = post(downloadAddress());
    downloadReply_ = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, &SoftwareUpdater::downloadLatestResponse);
    connect(reply, &QNetworkReply::finished, this, &SoftwareUpdater::downloadFinished);
    if (progress_ == nullptr) {
        progress_ = new QProgressDialog();
        connect(progress_, &QProgressDialog::canceled, this, [this] {
            if (downloadReply_ != nullptr && !downloadStopped_) {
                // Set before abort(), which makes the reply emit finished: downloadFinished then
                // sees a cancellation and discards the package without logging a failure.
                downloadStopped_ = true;
                debugLog(QStringLiteral("Update download cancelled."));
                downloadReply_->abort();
            }
        });
    }
}

// Ends the current download and tells the user why. The flag is set first so that the finished
// signal caused by abort() is not taken for a network failure, and the package is discarded before
// the message box starts its own event loop.
void SoftwareUpdater::abortDownload(const QString& message) {
    downloadStopped_ = true;
    if (progress_ != nullptr) {
        progress_->cancel();
        progress_->hide();
    }
    installer_.discard();
    if (downloadReply_ != nullptr) {
        downloadReply_->abort();
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Velmora ID"), message, QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(tr("OK"));
    box.exec();
}

void SoftwareUpdater::downloadLatestResponse(qint64 received, qint64 total) {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    // Drops signals from a replaced reply and those that arrive after the download was cancelled,
    // aborted or completed.
    if ((reply != nullptr && reply != downloadReply_) || downloadReply_ == nullptr || downloadStopped_) {
        return;
    }
    debugLog(QStringLiteral("Downloading new version ") + QString::number(received) + QStringLiteral("/") +
             QString::number(total));
    if (total < 1) {
        // Also a size the service does not announce: nothing is written without a bound.
        debugLog(QStringLiteral("file not found"));
        abortDownload(tr("Update not found in server."));
        return;
    }
    if (total > kMaximumInstallerSize || received > total) {
        warningLog(QStringLiteral("The update download is larger than announced or allowed and is stopped."));
        abortDownload(tr("Update download failed."));
        return;
    }
    if (progress_ == nullptr) {
        progress_ = new QProgressDialog();
    }
    progress_->setLabelText(tr("Downloading Velmora ID update."));
    progress_->setCancelButtonText(tr("Cancel"));
    // The dialog counts in int while the sizes are 64-bit, so both values are capped at INT_MAX.
    progress_->setMaximum(int(std::min<qint64>(total, INT_MAX)));
    progress_->setValue(int(std::min<qint64>(received, INT_MAX)));
    if (downloadReply_->isRunning()) {
        progress_->show();
    } else {
        progress_->hide();
    }

    const QByteArray data = downloadReply_->readAll();
    // Checks the bytes really read, not just the reported count, before they are written. With
    // 1000 announced and 900 stored, a block of 200 stops the download and none of it is written.
    if (installer_.size() + data.size() > total) {
        warningLog(QStringLiteral("The update download is larger than announced and is stopped."));
        abortDownload(tr("Update download failed."));
        return;
    }
    if (!installer_.append(data)) {
        warningLog(QStringLiteral("Cannot write the update package: ") + installer_.fileName());
        abortDownload(tr("Update download failed."));
        return;
    }
    if (received != total) {
        return;
    }
    downloadStopped_ = true; // this download is done, whatever the checks say
    // finish() is called only when the stored size matches the announced one; a failure of either
    // discards the package below.
    const bool complete = installer_.size() == total && installer_.finish();
    if (progress_ != nullptr) {
        progress_->hide();
    }
    const QString nativeName = QDir::toNativeSeparators(installer_.fileName());
    debugLog(QStringLiteral("launch installer ") + nativeName);
    if (!complete) {
        warningLog(QStringLiteral("The update package is incomplete and is not started."));
        debugLog(QStringLiteral("Failed to start update process"));
        installer_.discard();
        return;
    }
    launchInstaller();
}

void SoftwareUpdater::launchInstaller() {
    // The check returns a description of the problem, and only an empty text lets the package
    // start. It must come after finish() and before msiexec is given the file.
    const QString problem = installer_.check(currentVersion_);
    if (!problem.isEmpty()) {
        warningLog(QStringLiteral("The update package is not started: ") + problem);
        debugLog(QStringLiteral("Failed to start update process"));
        installer_.discard();
        return;
    }
    // msiexec installs the package given after /i; /passive shows progress without asking
    // questions.
    const QStringList arguments{QStringLiteral("/i"), QDir::toNativeSeparators(installer_.fileName()),
                                QStringLiteral("/passive"), QStringLiteral("KEEPOLDSETTINGS=true")};
    debugLog(QStringLiteral("install: ") + QStringLiteral("msiexec") + QStringLiteral(" ") +
             arguments.join(' '));
    const bool started = winapi::startInstallerDetached(arguments);
    debugLog(started ? QStringLiteral("Update process started")
                     : QStringLiteral("Failed to start update process"));
    debugLog(QStringLiteral("done"));
}

// Runs for every download reply, however it ended, and is where the reply is released. After a
// completed download neither branch applies, so the package stays in place for the installer.
void SoftwareUpdater::downloadFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr) {
        return;
    }
    if (reply == downloadReply_ && !downloadStopped_) {
        // Ended before the announced size arrived (network or TLS failure).
        downloadStopped_ = true;
        warningLog(QStringLiteral("The update download failed: ") + reply->errorString());
        installer_.discard();
        if (progress_ != nullptr) {
            progress_->hide();
        }
    } else if (reply == downloadReply_ && reply->error() == QNetworkReply::OperationCanceledError) {
        installer_.discard();
    }
    reply->deleteLater();
}
