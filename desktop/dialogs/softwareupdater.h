#pragma once
// Asks the maker's update service for a newer version of the program, tells the tray about it,
// and on the user's consent downloads the installer package and starts Windows Installer on it
// once the package's signature, signer and version have been checked.

#include "core/versionnumber.h"
#include "dialogs/downloadedinstaller.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkReply;
class QProgressDialog;
class Settings;

class SoftwareUpdater : public QObject {
    Q_OBJECT

public:
    static constexpr int kCheckIntervalMs = 3600000;
    // The largest package the updater writes; a larger announced size is refused.
    static constexpr qint64 kMaximumInstallerSize = qint64(512) * 1024 * 1024;

    SoftwareUpdater(Settings* settings, QObject* parent = nullptr);
    ~SoftwareUpdater() override;

    // The update service is reached over https; plain http only on the loopback interface.
    static bool isAcceptableServiceAddress(const QString& address);

    // The addresses under the update service address that the settings hold now.
    QUrl checkAddress() const;
    QUrl downloadAddress() const;
    QByteArray requestBody() const { return requestBody_; }
    QString installerFileName() const { return DownloadedInstaller::pathFor(dataDir_); }
    QTimer* timer() { return &timer_; }
    QProgressDialog* progressDialog() const { return progress_; }

signals:
    void updateAvailable(QString version);

public slots:
    void checkForUpdate();
    void downloadLatest();
    void updateCheck();
    void checkForUpdateRequest(bool silent);
    void checkForUpdateResponse();
    void checkForUpdateResponseSilent();
    void downloadLatestResponse(qint64 received, qint64 total);

private:
    QString serviceAddress() const;
    // Whether the service address may be used; a refused one is logged.
    bool serviceAddressAccepted() const;
    bool parseUpdateReply(const QByteArray& body);
    QByteArray takeCheckReplyBody();
    void emitIfNewer();
    void abortDownload(const QString& message);
    void launchInstaller();
    void downloadFinished();
    QNetworkReply* post(const QUrl& url);

    QNetworkAccessManager network_;
    VersionNumber currentVersion_;
    Settings* settings_;
    QString dataDir_;
    QTimer timer_;
    QPointer<QNetworkReply> checkReply_;
    QPointer<QNetworkReply> downloadReply_;
    // Set when the current download ended early (refused, cancelled, failed): later reports of
    // the same reply are ignored.
    bool downloadStopped_ = false;
    QProgressDialog* progress_ = nullptr;
    DownloadedInstaller installer_;
    QByteArray requestBody_;
};
