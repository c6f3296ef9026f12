// The tray object's components that other parts of the program provide: the card-status
// notifications, the command interface and its servers, the SCS interface and servers, the
// dialogs of the menu and the software updater.
//
// Each member below is the one place where its component is created and wired. Until the
// component is part of the build, the member logs that it is not available and leaves its
// pointer null; the tray then runs without it (its menu entry stays disabled, its server is
// neither listening nor failing).

#include "app/lumosmartcard.h"

#include "core/messagelogger.h"

#include <QSslCertificate>

namespace {

void notAvailable(const char* component) {
    MessageLogger::instance()->log(
        QStringLiteral("%1 is not available in this build").arg(QLatin1String(component)),
        MessageLogger::Debug, true);
}

} // namespace

void LumoSmartCard::createSmartCardObserver() {
    // new SmartCardObserver(cardBuffer_), no parent.
    notAvailable("SmartCardObserver");
}

void LumoSmartCard::createCommandInterface() {
    // new HttpInterface(&certificateManager_, cardBuffer_, smartCardObserver_, this); its
    // nfcTimeoutChanged(int) to statusObserver_'s nfcTimeoutChanged(int), its
    // LanguageChanged(QString) to ChangeLanguage(QString).
    notAvailable("HttpInterface");
}

void LumoSmartCard::connectCardOperationActions() {
    // activateCardAction_, changePin1Action_, changePin2Action_, unlockPin1Action_,
    // unlockPin2Action_ triggered() to httpInterface_'s activateCard(), changePin1(),
    // changePin2(), unlockPin1(), unlockPin2().
}

void LumoSmartCard::createAboutDialog() {
    // aboutDialog_ = new AboutDialog(&certificateManager_); aboutAction_ triggered() to its
    // QWidget::show().
    notAvailable("AboutDialog");
}

void LumoSmartCard::createErrorReportDialog() {
    // new ErrorReportDialog(this, cardBuffer_, &certificateManager_, httpInterface_), no parent;
    // errorReportAction_ triggered() to its show().
    notAvailable("ErrorReportDialog");
}

void LumoSmartCard::createSettingsDialog(const QSslCertificate& caCertificate) {
    Q_UNUSED(caCertificate)
    // new SettingsDialog(Settings::instance(), &localCaPageAddress_, caCertificate), no parent;
    // settingsAction_ triggered() to its show(); settingsSaved(Settings*) to
    // updateUIFromSettings(Settings*); languageChanged(QString) to ChangeLanguage(QString).
    notAvailable("SettingsDialog");
}

void LumoSmartCard::createDiagnosticsDialog() {
    // new DiagnosticsDialog(this, cardBuffer_, &certificateManager_, httpInterface_), no parent;
    // diagnosticsAction_ triggered() to its show(); slowOperationStarted() to
    // appStatusLoading(), slowOperationFinished() to appStatusLoadingDone().
    notAvailable("DiagnosticsDialog");
}

void LumoSmartCard::createReadersAndCardsDialog() {
    // new ReadersAndCardsDialog(cardBuffer_, &certificateManager_), no parent;
    // readersAndCardsAction_ triggered() to its show(); startSlowOperation() to
    // appStatusLoading(), finishSlowOperation() to appStatusLoadingDone().
    notAvailable("ReadersAndCardsDialog");
}

void LumoSmartCard::createDocumentSigningDialog() {
    // new DocumentSigningDialog(cardBuffer_), no parent; signDocumentAction_ triggered() to its
    // show().
    notAvailable("DocumentSigningDialog");
}

void LumoSmartCard::createSoftwareUpdater(Settings* settings) {
    Q_UNUSED(settings)
    // softwareUpdater_ = new SoftwareUpdater(settings, this); updateAvailable(QString) to
    // showUpdateNotify(QString); updateAction_ triggered() to its checkForUpdate(); show
    // updateAction_; messageClickManager_'s messageClicked(int) to messageClicked(int).
    notAvailable("SoftwareUpdater");
}

void LumoSmartCard::deleteSoftwareUpdater() {
    // delete softwareUpdater_ (a SoftwareUpdater).
    softwareUpdater_ = nullptr;
}

void LumoSmartCard::runInteractiveUpdateCheck() {
    // softwareUpdater_->checkForUpdateRequest(false) when softwareUpdater_ is set.
    notAvailable("SoftwareUpdater");
}

void LumoSmartCard::createScsServers() {
    // scsInterface_ = new SCSInterface(cardBuffer_, &scsServerIdentity_, this);
    // scsServer_ = new SCSServer(scsInterface_, &scsServerIdentity_, this);
    // scsCaServer_ = new SCSCAServer(&scsServerIdentity_, this).
    notAvailable("SCSInterface, SCSServer and SCSCAServer");
}

bool LumoSmartCard::listenScsServer() {
    // scsServer_->listenOnPort(kScsPort).
    return false;
}

bool LumoSmartCard::listenScsCaServer() {
    // scsCaServer_->listenOnPort(kScsCaPort).
    return false;
}

HttpServer* LumoSmartCard::createCommandServer() {
    // new HttpServer(httpInterface_, &certificateManager_, this), no Qt parent.
    notAvailable("HttpServer");
    return nullptr;
}

bool LumoSmartCard::listenCommandServer(HttpServer* server, std::uint16_t port) {
    Q_UNUSED(server)
    Q_UNUSED(port)
    // server->listenOnPort(port).
    return false;
}

bool LumoSmartCard::isCommandServerListening(const HttpServer* server) const {
    Q_UNUSED(server)
    // server->isListening().
    return false;
}

std::uint16_t LumoSmartCard::commandServerPort(const HttpServer* server) const {
    Q_UNUSED(server)
    // server->serverPort().
    return 0;
}

void LumoSmartCard::closeCommandServer(HttpServer* server) {
    Q_UNUSED(server)
    // server->close(); delete server.
}

void LumoSmartCard::aboutClearPorts() {
    // aboutDialog_->clearPorts() when aboutDialog_ is set.
}

void LumoSmartCard::aboutAddPort(std::uint16_t port, bool open) {
    Q_UNUSED(port)
    Q_UNUSED(open)
    // aboutDialog_->addPort(port, open) when aboutDialog_ is set.
}

void LumoSmartCard::aboutSetScsPortStatus(std::uint16_t port, bool running) {
    Q_UNUSED(port)
    Q_UNUSED(running)
    // aboutDialog_->setScsPortStatus(port, running) when aboutDialog_ is set.
}

void LumoSmartCard::runLoginTest(const QString& regNumber, const QString& data) {
    Q_UNUSED(regNumber)
    Q_UNUSED(data)
    // delete httpInterface_->signForLoginTest(regNumber, data, 2) when httpInterface_ is set.
    notAvailable("HttpInterface");
}

void LumoSmartCard::deleteUnparentedComponents() {
    // The dialogs without a parent (about, error report, settings, diagnostics, readers and
    // cards, document signing) and smartCardObserver_ are deleted here, after the status
    // observer has stopped: they hold the card buffer.
}
