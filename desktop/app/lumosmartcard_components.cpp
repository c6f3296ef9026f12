// The tray object's components that other parts of the program provide: the card-status
// notifications, the command interface and its servers, the SCS interface and servers, the
// dialogs of the menu and the software updater. Each member below is the one place where its
// component is created and wired.

#include "app/lumosmartcard.h"

#include "Card/statusobserver.h"
#include "SCSInterface/firefoxtrust.h"
#include "SCSInterface/scscaserver.h"
#include "SCSInterface/scsinterface.h"
#include "SCSInterface/scsserver.h"
#include "app/traymessageclickmanager.h"
#include "core/settings.h"
#include "dialogs/aboutdialog.h"
#include "dialogs/diagnosticsdialog.h"
#include "dialogs/errorreportdialog.h"
#include "dialogs/readersandcardsdialog.h"
#include "dialogs/senderrorreportdialog.h"
#include "dialogs/settingsdialog.h"
#include "dialogs/softwareupdater.h"
#include "server/drivermessage.h"
#include "server/httpinterface.h"
#include "server/httpserver.h"
#include "server/smartcardobserver.h"
#include "signing/documentsigningdialog.h"

#include <QAction>
#include <QSslCertificate>

#include <memory>

void LumoSmartCard::createSmartCardObserver() {
    smartCardObserver_ = new SmartCardObserver(cardBuffer_);
}

void LumoSmartCard::createCommandInterface() {
    httpInterface_ = new HttpInterface(&certificateManager_, cardBuffer_, smartCardObserver_, this);
    connect(httpInterface_, &HttpInterface::nfcTimeoutChanged, statusObserver_,
            &StatusObserver::nfcTimeoutChanged);
    connect(httpInterface_, &HttpInterface::LanguageChanged, this, &LumoSmartCard::ChangeLanguage);
}

void LumoSmartCard::connectCardOperationActions() {
    connect(activateCardAction_, &QAction::triggered, httpInterface_, &HttpInterface::activateCard);
    connect(changePin1Action_, &QAction::triggered, httpInterface_, &HttpInterface::changePin1);
    connect(changePin2Action_, &QAction::triggered, httpInterface_, &HttpInterface::changePin2);
    connect(unlockPin1Action_, &QAction::triggered, httpInterface_, &HttpInterface::unlockPin1);
    connect(unlockPin2Action_, &QAction::triggered, httpInterface_, &HttpInterface::unlockPin2);
}

void LumoSmartCard::createAboutDialog() {
    aboutDialog_ = new AboutDialog(&certificateManager_);
    // The about dialog has no show() of its own: QWidget's.
    connect(aboutAction_, &QAction::triggered, aboutDialog_, &QWidget::show);
}

void LumoSmartCard::createErrorReportDialog() {
    errorReportDialog_ = new ErrorReportDialog(this, cardBuffer_, &certificateManager_, httpInterface_);
    // The form without arguments: a fresh report each time.
    connect(errorReportAction_, &QAction::triggered, errorReportDialog_,
            qOverload<>(&ErrorReportDialog::show));
}

void LumoSmartCard::createSettingsDialog(const QSslCertificate& caCertificate) {
    settingsDialog_ = new SettingsDialog(Settings::instance(), &localCaPageAddress_, caCertificate);
    settingsDialog_->setFirefoxTrustFunction(&configureFirefoxTrust);
    connect(settingsAction_, &QAction::triggered, settingsDialog_, &SettingsDialog::show);
    connect(settingsDialog_, &SettingsDialog::settingsSaved, this, &LumoSmartCard::updateUIFromSettings);
    connect(settingsDialog_, &SettingsDialog::languageChanged, this, &LumoSmartCard::ChangeLanguage);
}

void LumoSmartCard::createDiagnosticsDialog() {
    diagnosticsDialog_ = new DiagnosticsDialog(this, cardBuffer_, &certificateManager_, httpInterface_);
    connect(diagnosticsAction_, &QAction::triggered, diagnosticsDialog_, &DiagnosticsDialog::show);
    connect(diagnosticsDialog_, &DiagnosticsDialog::slowOperationStarted, this,
            &LumoSmartCard::appStatusLoading);
    connect(diagnosticsDialog_, &DiagnosticsDialog::slowOperationFinished, this,
            &LumoSmartCard::appStatusLoadingDone);
}

void LumoSmartCard::createReadersAndCardsDialog() {
    readersAndCardsDialog_ = new ReadersAndCardsDialog(cardBuffer_, &certificateManager_);
    connect(readersAndCardsAction_, &QAction::triggered, readersAndCardsDialog_,
            &ReadersAndCardsDialog::show);
    connect(readersAndCardsDialog_, &ReadersAndCardsDialog::startSlowOperation, this,
            &LumoSmartCard::appStatusLoading);
    connect(readersAndCardsDialog_, &ReadersAndCardsDialog::finishSlowOperation, this,
            &LumoSmartCard::appStatusLoadingDone);
}

void LumoSmartCard::createDocumentSigningDialog() {
    documentSigningDialog_ = new DocumentSigningDialog(cardBuffer_);
    connect(signDocumentAction_, &QAction::triggered, documentSigningDialog_, &DocumentSigningDialog::show);
}

void LumoSmartCard::createSoftwareUpdater(Settings* settings) {
    softwareUpdater_ = new SoftwareUpdater(settings, this);
    connect(softwareUpdater_, &SoftwareUpdater::updateAvailable, this, &LumoSmartCard::showUpdateNotify);
    connect(updateAction_, &QAction::triggered, softwareUpdater_, &SoftwareUpdater::checkForUpdate);
    updateAction_->setVisible(true);
    connect(messageClickManager_, &TrayMessageClickManager::messageClicked, this,
            &LumoSmartCard::messageClicked);
}

void LumoSmartCard::deleteSoftwareUpdater() {
    delete softwareUpdater_;
    softwareUpdater_ = nullptr;
}

void LumoSmartCard::runInteractiveUpdateCheck() {
    if (softwareUpdater_ != nullptr) {
        softwareUpdater_->checkForUpdateRequest(false);
    }
}

void LumoSmartCard::createScsServers() {
    scsInterface_ = new SCSInterface(cardBuffer_, &scsServerIdentity_, this);
    scsServer_ = new SCSServer(scsInterface_, &scsServerIdentity_, this);
    scsCaServer_ = new SCSCAServer(&scsServerIdentity_, this);
}

bool LumoSmartCard::listenScsServer() {
    return scsServer_->listenOnPort(kScsPort);
}

bool LumoSmartCard::listenScsCaServer() {
    return scsCaServer_->listenOnPort(kScsCaPort);
}

HttpServer* LumoSmartCard::createCommandServer() {
    // No Qt parent: the list of command servers holds them.
    return new HttpServer(httpInterface_, &certificateManager_);
}

bool LumoSmartCard::listenCommandServer(HttpServer* server, std::uint16_t port) {
    return server->listenOnPort(port);
}

bool LumoSmartCard::isCommandServerListening(const HttpServer* server) const {
    return server->isListening();
}

std::uint16_t LumoSmartCard::commandServerPort(const HttpServer* server) const {
    return server->serverPort();
}

void LumoSmartCard::closeCommandServer(HttpServer* server) {
    server->close();
    delete server;
}

QList<std::uint16_t> LumoSmartCard::commandServerPorts() {
    QList<std::uint16_t> ports;
    for (const HttpServer* server : std::as_const(httpServers_)) {
        if (server->isListening()) {
            ports.append(server->serverPort());
        }
    }
    return ports;
}

void LumoSmartCard::aboutClearPorts() {
    aboutDialog_->clearPorts();
}

void LumoSmartCard::aboutAddPort(std::uint16_t port, bool open) {
    aboutDialog_->addPort(port, open);
}

void LumoSmartCard::aboutSetScsPortStatus(std::uint16_t port, bool running) {
    aboutDialog_->setScsPortStatus(port, running);
}

void LumoSmartCard::runLoginTest(const QString& regNumber, const QString& data) {
    // The result is not shown: the panel's log view has what happened.
    std::unique_ptr<DriverMessage> result(httpInterface_->signForLoginTest(regNumber, data, 2));
}

void LumoSmartCard::deleteUnparentedComponents() {
    // After the status observer has stopped: these hold the card buffer.
    delete documentSigningDialog_;
    documentSigningDialog_ = nullptr;
    delete readersAndCardsDialog_;
    readersAndCardsDialog_ = nullptr;
    delete diagnosticsDialog_;
    diagnosticsDialog_ = nullptr;
    delete settingsDialog_;
    settingsDialog_ = nullptr;
    delete errorReportDialog_;
    errorReportDialog_ = nullptr;
    delete aboutDialog_;
    aboutDialog_ = nullptr;
    delete smartCardObserver_;
    smartCardObserver_ = nullptr;
}
