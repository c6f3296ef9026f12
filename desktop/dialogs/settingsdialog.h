#pragma once
// The user's settings: language, notifications, logging, card wait time and login retries, the
// update service address, the time-stamp server, the login and custom launch commands; the
// registration of the two URL schemes, start on boot, Firefox's trust in the local SCS
// certificate authority, the page to download that certificate and, when started with
// "-clearlog", emptying the log file.

#include "dialogs/customlaunchrow.h"

#include <QDialog>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QEvent;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class Settings;

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // Adds the certificate to the Firefox profiles' trust; see configureFirefoxTrust of the SCS
    // interface: (certificate, restart required out, password required out) -> all succeeded.
    using FirefoxTrustFunction = std::function<bool(const QSslCertificate&, bool*, bool*)>;

    SettingsDialog(Settings* settings, const QString* caPageAddress, const QSslCertificate& caCertificate,
                   QWidget* parent = nullptr);
    ~SettingsDialog() override;

    void setFirefoxTrustFunction(FirefoxTrustFunction function) { firefoxTrust_ = std::move(function); }

    void retranslateUi();
    void configureFirefox();
    void addCustomLaunchRow(const QString& id, const QString& command, const QString& url,
                            const QString& title);
    void removeCustomLaunchRow(int index);
    void updateProtocolButtons();

    const QList<CustomLaunchRow>& customLaunchRows() const { return rows_; }

signals:
    void settingsSaved(Settings* settings);
    void languageChanged(QString newLanguage);

public slots:
    void show();
    void addCustomLaunchClicked();
    void deleteCustomLaunchClicked();
    void okClicked();
    void installLumoSmartCardProtocol();
    void installLumoSmartCardPostProtocol();
    void installStartOnBoot();
    void uninstallStartOnBoot();
    void clearErrorLog();
    void setEnabledStatesAndShow();

protected:
    void changeEvent(QEvent* event) override;

private:
    // The constructor's steps: the controls from top to bottom, then their connections.
    void addLanguageRow(QVBoxLayout* layout);
    void addCheckBoxes(QVBoxLayout* layout);
    void addNumberFields(QVBoxLayout* layout);
    void addProtocolButtons(QVBoxLayout* layout);
    void addAddressFields(QVBoxLayout* layout);
    void addCustomLaunchGroup(QVBoxLayout* layout);
    void addScsButtons(QVBoxLayout* layout);
    void addSaveAndCancel(QVBoxLayout* layout);
    void connectControls();

    void installProtocol(bool post);
    void openCaDownloadPage();

    Settings* settings_;
    const QString* caPageAddress_;
    QSslCertificate caCertificate_;
    bool shownStartOnBoot_ = false;
    QList<CustomLaunchRow> rows_;
    FirefoxTrustFunction firefoxTrust_;

    QLabel* languageLabel_;
    QComboBox* languageCombo_;
    QCheckBox* notifyUpdateCheck_;
    QCheckBox* notifyPartialCheck_;
    QCheckBox* showLoginCheck_;
    QCheckBox* startOnBootCheck_;
    QCheckBox* allowLoggingCheck_;
    QCheckBox* debugLogCheck_;
    QLineEdit* waitCardEdit_;
    QLabel* waitCardLabel_;
    QLineEdit* retryEdit_;
    QLabel* retryLabel_;
    QPushButton* registerLaunchButton_;
    QPushButton* registerPostButton_;
    QPushButton* clearLogButton_ = nullptr;
    QLabel* updateServerLabel_;
    QLineEdit* updateServerEdit_;
    QLabel* timeStampLabel_;
    QLineEdit* timeStampEdit_;
    QLabel* loginCommandLabel_;
    QLineEdit* loginCommandEdit_;
    QGroupBox* customGroup_;
    QGridLayout* customGrid_;
    QLabel* idHeader_;
    QLabel* titleHeader_;
    QLabel* commandHeader_;
    QLabel* urlHeader_;
    QPushButton* addRowButton_;
    QPushButton* firefoxButton_;
    QPushButton* caPageButton_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
};
