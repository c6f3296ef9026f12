/*
 * Puts the tray application together in the constructor and takes it apart in the destructor.
 * Signals from the status observer take two paths: straight to the prompts and the status icon,
 * and to the card event handler, whose result signals then set the icon again. Menu actions are
 * created without text, so buildMenu must run before the settings, the translation and the server
 * start, all of which touch those actions. The destructor first silences what can still raise
 * events, then deletes what those events would have used.
 */
#include "app/lumosmartcard.h"

#include "Card/cardapdu.h"
#include "Card/cardbuffer.h"
#include "Card/cardeventhandler.h"
#include "Card/observer.h"
#include "Card/statusobserver.h"
#include "SCSInterface/localca.h"
#include "app/traymessageclickmanager.h"
#include "core/localserver.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "server/smartcardobserver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLocalServer>
#include <QMenu>
#include <QMessageBox>
#include <QSslCertificate>

LumoSmartCard::LumoSmartCard(bool devmode, const QString& launchCommand, bool logApdu,
                             const QString& postAddress, bool customLaunch, bool virtualCard, QWidget* parent)
    : QDialog(parent), devmode_(devmode) {
    apduLoggingEnabled = logApdu;
    savedIcon_ = 0;
    scsServerListening_ = false;
    scsCaServerListening_ = false;
    commandServersFine_ = false;
    if (!logApdu) {
        MessageLogger::instance()->log(QStringLiteral("Disabling APDU logging. use -logapdu to enable"),
                                       MessageLogger::Debug, true);
    }

    disconnectBox_ = new QMessageBox();
    disconnectBox_->addButton(QString(), QMessageBox::YesRole); // its text: retranslateMenu
    disconnectBox_->setWindowTitle(QStringLiteral("Velmora ID"));
    sessionEndedBox_ = new QMessageBox();
    sessionEndedBox_->setWindowTitle(QStringLiteral("Velmora ID"));
    sessionEndedBox_->setText(tr("Session has been terminated."));

    // A child of this dialog, so Qt deletes it after the destructor body has run. The event
    // handler and the status observer are built on it and must be gone by then.
    cardBuffer_ = new CardBuffer(this);
    cardEventHandler_ = new CardEventHandler(cardBuffer_, Settings::instance());
    createSmartCardObserver();
    statusObserver_ = new StatusObserver(cardBuffer_, smartCardObserver_);
    // Needs the observer, the event handler and disconnectBox_ to exist, and comes before start()
    // so that the first card and reader signals already have receivers.
    connectStatusObserver();
    statusObserver_->start();
    setRegisteredObserver(statusObserver_);

    // Comes before buildMenu, which wires the card operation entries to the command interface.
    createCommandInterface();

    trayIcon_ = new QSystemTrayIcon(this);
    // Must exist before retryHttpServers, because showConnectionState reports a failed port
    // through it.
    messageClickManager_ = new TrayMessageClickManager(trayIcon_);
    trayIcon_->setToolTip(tr("Velmora ID"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/logo.png")));

    buildMenu();

    trayIcon_->setContextMenu(trayMenu_);
    trayIcon_->show();

    if (devmode_) {
        buildDeveloperPanel();
    }

    // These three calls use actions made in buildMenu: the first shows or hides entries and adds
    // the custom ones, the second gives the entries their texts, the third may show the retry
    // entry.
    updateUIFromSettings(Settings::instance());
    retranslateMenu();
    retryHttpServers();

    createScsServers();
    startListeningToSCSServer();
    startListeningToSCSCAServer();

    // Set after the servers have tried to listen, because setStatusIcon shows the warning icon
    // instead of the requested one while serversFine() is false.
    setStatusIcon(IconNoReaders);

    startSingleInstanceServer();

    // Must follow retryHttpServers: launch and postPortData both ask firstOpenPort for a port and
    // give up with a log entry when it returns 0.
    if (!launchCommand.isEmpty()) {
        launch(launchCommand, customLaunch);
    }
    if (!postAddress.isEmpty()) {
        postPortData(postAddress);
    }
    Settings::instance()->setVirtualCard(virtualCard);
}

LumoSmartCard::~LumoSmartCard() {
    if (devmode_) {
        // The developer panel's log view goes with the tray object.
        installMessageHandler();
    }
    // No second start is answered any more.
    if (localServer_ != nullptr) {
        localServer_->close();
    }
    // The card operations no longer reach the observer, and the observer no longer polls: its
    // timers stop and its worker thread is joined before the card buffer (a child) goes.
    setRegisteredObserver(nullptr);
    if (statusObserver_ != nullptr) {
        statusObserver_->shutdown();
    }
    // Every server closes with the tray object.
    for (HttpServer* server : std::as_const(httpServers_)) {
        closeCommandServer(server);
    }
    // With the list empty, firstOpenPort returns 0 instead of asking a closed server.
    httpServers_.clear();
    deleteUnparentedComponents();
    delete statusObserver_;
    statusObserver_ = nullptr;
    // The handler holds the card buffer; signals still queued for it must not reach it.
    delete cardEventHandler_;
    cardEventHandler_ = nullptr;
    delete messageClickManager_;
    messageClickManager_ = nullptr;
    // Both message boxes were created without a parent, so Qt does not delete them along with this
    // dialog.
    delete disconnectBox_;
    disconnectBox_ = nullptr;
    delete sessionEndedBox_;
    sessionEndedBox_ = nullptr;
    qDeleteAll(customLaunchActions_);
    customLaunchActions_.clear();
}

// Wires the observer in both directions: its signals drive the prompts, the icon and the event
// handler, while startNFCSession and the button of disconnectBox_ go back to it. Called once,
// since a second call would make each slot run twice per signal.
void LumoSmartCard::connectStatusObserver() {
    StatusObserver* observer = statusObserver_;
    connect(observer, &StatusObserver::cardDisconnected, this, &LumoSmartCard::showDisconnectDialog);
    connect(observer, &StatusObserver::NFCSessionEnded, this, &LumoSmartCard::showSessionEndDialog);
    connect(observer, &StatusObserver::cardReconnected, this, &LumoSmartCard::dismissDialog);
    // The card of a running contactless session came back: the card pass reports nothing for it.
    connect(observer, &StatusObserver::cardReconnected, this, &LumoSmartCard::appStatusOk);
    connect(observer, &StatusObserver::askPIN1ForNFC, this, &LumoSmartCard::askPIN1ForNFC);
    connect(observer, &StatusObserver::wrongNFCPIN, this, &LumoSmartCard::showWrongPinCodeDialog);
    connect(observer, &StatusObserver::startingNFCSessionFailed, this, &LumoSmartCard::showNFCFailedDialog);
    connect(observer, &StatusObserver::PIN1CodeLocked, this, &LumoSmartCard::showPIN1Locked);
    connect(this, &LumoSmartCard::startNFCSession, observer, &StatusObserver::startNFCSession);
    connect(observer, &StatusObserver::allCardsRemoved, this, &LumoSmartCard::appStatusNoCards);
    connect(observer, &StatusObserver::allReadersRemoved, this, &LumoSmartCard::appStatusNoReaders);
    // Connected ahead of the event handler's own cardInserted slot below. Qt calls slots in
    // connection order, so the loading icon is set before the handler starts, and its handled or
    // failed signal then replaces that icon.
    connect(observer, &StatusObserver::cardInserted, this, &LumoSmartCard::appStatusLoading);
    connect(cardEventHandler_, &CardEventHandler::cardInsertionHandled, this, &LumoSmartCard::appStatusOk);
    connect(cardEventHandler_, &CardEventHandler::cardInsertionFailed, this,
            &LumoSmartCard::appStatusLoadingDone);
    // Pressing the box's single button first stops the timeout and then reports the end of the
    // session. showSessionEndDialog is also connected to NFCSessionEnded; running it twice does no
    // harm, as it only clears the number and shows the same box.
    connect(disconnectBox_, &QMessageBox::buttonClicked, observer, &StatusObserver::stopNFCTimeout);
    connect(disconnectBox_, &QMessageBox::buttonClicked, this, &LumoSmartCard::showSessionEndDialog);
    connect(observer, &StatusObserver::cardRemoved, this, &LumoSmartCard::dismissDialog);
    connect(observer, &StatusObserver::cardInserted, cardEventHandler_, &CardEventHandler::cardInserted);
    connect(observer, &StatusObserver::cardRemoved, cardEventHandler_, &CardEventHandler::cardRemoved);
}

// Takes the address of a member pointer so that one call creates the action, stores it and appends
// it to the menu. The returned action lets the caller chain a connect. It has no text until
// retranslateMenu runs.
QAction* LumoSmartCard::addMenuAction(QAction** action) {
    *action = new QAction(this);
    trayMenu_->addAction(*action);
    return *action;
}

// Entries appear in the order they are added here. Each action is created before the call that
// sets up its dialog, because that call is where the action gets connected.
void LumoSmartCard::buildMenu() {
    trayMenu_ = new QMenu(this);
    loginAction_ = new QAction(this);
    // loginLaunchCommand reads this data from the action that triggered it and uses it as the
    // launch request. Custom entries carry their command id in the same place.
    loginAction_->setData(QStringLiteral("default"));
    connect(loginAction_, &QAction::triggered, this, &LumoSmartCard::loginLaunchCommand);
    trayMenu_->addAction(loginAction_);
    // Kept in a member because updateUIFromSettings inserts the custom launch entries in front of
    // it.
    launchSeparator_ = trayMenu_->addSeparator();

    if (devmode_) {
        Settings::instance()->setDebugLog(true);
        auto* debug = new QAction(QStringLiteral("Debug"), this);
        connect(debug, &QAction::triggered, this, &QWidget::show);
        trayMenu_->addAction(debug);
    }

    addMenuAction(&aboutAction_);
    createAboutDialog();
    trayMenu_->addSeparator();

    connect(addMenuAction(&manualAction_), &QAction::triggered, this, &LumoSmartCard::showInstructions);
    trayMenu_->addSeparator();

    addMenuAction(&errorReportAction_);
    createErrorReportDialog();

    // Hidden from the start, since the entry is of use only while a software updater exists.
    addMenuAction(&updateAction_)->setVisible(false);

    connect(addMenuAction(&retryConnectionAction_), &QAction::triggered, this,
            &LumoSmartCard::retryHttpServers);

    addMenuAction(&settingsAction_);
    createSettingsDialog(loadCaCertificate());

    addMenuAction(&diagnosticsAction_);
    createDiagnosticsDialog();
    addMenuAction(&readersAndCardsAction_);
    createReadersAndCardsDialog();
    addMenuAction(&signDocumentAction_);
    createDocumentSigningDialog();
    trayMenu_->addSeparator();

    addMenuAction(&activateCardAction_);
    addMenuAction(&changePin1Action_);
    addMenuAction(&changePin2Action_);
    addMenuAction(&unlockPin1Action_);
    addMenuAction(&unlockPin2Action_);
    connectCardOperationActions();

    quitAction_ = new QAction(this);
    // State 0 is the one without connection trouble, in which the retry entry stays hidden.
    // retryHttpServers compares against it when it starts.
    connectionState_ = 0;
    commandServersFine_ = true;
    retryConnectionAction_->setVisible(false);
    setStatusIcon(IconLoading);
    trayMenu_->addSeparator();
    connect(quitAction_, &QAction::triggered, qApp, &QCoreApplication::quit);
    trayMenu_->addAction(quitAction_);
}

void LumoSmartCard::startSingleInstanceServer() {
    // The leading :: selects the free function; without it the name would refer to this member,
    // which takes no argument.
    localServer_ = ::startSingleInstanceServer(this);
    connect(localServer_, &QLocalServer::newConnection, this, &LumoSmartCard::LocalServerNewConnection);
}
