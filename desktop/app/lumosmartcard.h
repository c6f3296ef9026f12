/*
 * Shared state ties the members together. Three listening flags feed serversFine(), which decides
 * whether setStatusIcon may show the requested icon or must show the warning one. The list of
 * command servers feeds firstOpenPort(), on which launch requests, the port hand-over and the
 * answer to a second program start depend. The status slots are thin entries into setStatusIcon,
 * and the contactless prompts end in the startNFCSession signal, which carries the PIN back to the
 * status observer.
 */
#pragma once
// The desktop application's central object: creates every long-lived component in a fixed
// order, wires them, shows the tray icon and its menu, opens the local servers and the
// single-instance server, and carries out the launch or post request of the command line.
// The dialog itself is only shown as the developer panel ("-devmode").

#include "SCSInterface/scsserveridentity.h"
#include "dialogs/diagnosticsaccess.h"
#include "server/certificatemanager.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <cstdint>

// The class uses these types only through pointers and references, so declarations are enough.
// CertificateManager and SCSServerIdentity are held by value and need their headers.
class AboutDialog;
class CardBuffer;
class CardEventHandler;
class DiagnosticsDialog;
class DocumentSigningDialog;
class ErrorReportDialog;
class HttpInterface;
class HttpServer;
class QAction;
class QLineEdit;
class QLocalServer;
class QMenu;
class QMessageBox;
class QSslCertificate;
class QTextEdit;
class ReadersAndCardsDialog;
class SCSCAServer;
class SCSInterface;
class SCSServer;
class Settings;
class SettingsDialog;
class SmartCardObserver;
class SoftwareUpdater;
class StatusObserver;
class TrayMessageClickManager;

// QDialog has to stay the first base: Qt's meta-object compiler requires the QObject-derived base
// to come first.
class LumoSmartCard : public QDialog, public TrayServerAccess {
    Q_OBJECT

public:
    // Status-icon kinds.
    enum IconKind : int {
        IconOk = 0,
        IconNoCards = 1,
        IconNoReaders = 2,
        IconWarning = 3,
        // Requesting this kind also remembers the icon shown until then, for IconRestore.
        IconLoading = 4,
        // A request, not an icon: setStatusIcon replaces it with the saved kind, so currentIcon_
        // never holds this value.
        IconRestore = 5
    };

    // The two SCS ports are fixed, whereas the command servers take theirs from the settings and
    // may fall back to random ones.
    static constexpr std::uint16_t kScsPort = 53952;
    static constexpr std::uint16_t kScsCaPort = 53953;
    // How long a tray message stays up.
    static constexpr int kMessageMilliseconds = 30000;

    // An empty launchCommand or postAddress means that there is no such request. A failed SCS
    // server start opens a modal box, so construction can wait for the user.
    LumoSmartCard(bool devmode, const QString& launchCommand, bool logApdu, const QString& postAddress,
                  bool customLaunch, bool virtualCard, QWidget* parent = nullptr);
    // Stops the status observer's polling and joins its worker before the card buffer goes,
    // and closes every server, so nothing runs on after the tray object.
    ~LumoSmartCard() override;

    // Launch requests (the first open command port put in).
    void launch(const QString& request, bool custom);
    void postPortData(const QString& postAddress);
    // Returns 0 when no command server listens; callers treat 0 as "no port" and must check it
    // before use.
    std::uint16_t firstOpenPort() const;
    QString replacePortPlaceholder(const QString& text) override;
    // The ports of the command servers that listen, in the order they started.
    QList<std::uint16_t> commandServerPorts() override;

    // Takes an IconKind, including IconRestore. Needs the tray icon to exist.
    void setStatusIcon(int kind);
    // State 0 means no trouble, 1 that a configured port could not be opened, and 2 that no
    // command server could be started at all. Repeating the current state does nothing.
    void showConnectionState(int state);
    // Sets texts on the menu actions and on the button of disconnectBox_ without null checks, so
    // it may run only after both have been built.
    void retranslateMenu();

    // For the program's tests and diagnostics.
    int currentIcon() const { return currentIcon_; }
    int savedIcon() const { return savedIcon_; }
    int connectionState() const { return connectionState_; }
    // True only while both SCS servers listen and the command servers count as fine.
    bool serversFine() const;
    QMenu* menu() const { return trayMenu_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    CardBuffer* cardBuffer() const { return cardBuffer_; }
    StatusObserver* statusObserver() const { return statusObserver_; }
    TrayMessageClickManager* messageClickManager() const { return messageClickManager_; }
    QLocalServer* singleInstanceServer() const { return localServer_; }
    QMessageBox* disconnectBox() const { return disconnectBox_; }
    QMessageBox* sessionEndedBox() const { return sessionEndedBox_; }
    const QString& localCaPageAddress() const { return localCaPageAddress_; }
    // The image resource of a kind.
    static QString iconResource(int kind);

signals:
    // Carries the PIN to the status observer. Emitted through emitNfcSessionPin, which gives the
    // receiver a buffer of its own.
    void startNFCSession(QString password);

public slots:
    // Can be called again after each settings change: it removes the custom launch entries before
    // adding the current ones.
    void updateUIFromSettings(Settings* settings);
    void showInstructions();
    void testSignature();
    void testLogin();
    void ChangeLanguage(QString code);
    void showUpdateNotify(QString version);
    void retryHttpServers();
    void startListeningToSCSServer();
    void startListeningToSCSCAServer();
    // Works only as the slot of a QAction, whose data is the launch request; called directly, it
    // finds no sender and does nothing.
    void loginLaunchCommand();
    void LocalServerNewConnection();
    void messageClicked(int identifier);
    // Called repeatedly during the countdown; zero or less closes the box.
    void showDisconnectDialog(int secondsLeft);
    void showSessionEndDialog();
    void dismissDialog();
    void askPIN1ForNFC();
    void showNFCFailedDialog();
    void showWrongPinCodeDialog(int triesLeft);
    void showPIN1Locked();
    void appStatusNoCards();
    void appStatusNoReaders();
    void appStatusLoading();
    void appStatusLoadingDone();
    void appStatusOk();
    void appStatusWarning();

private:
    void connectStatusObserver();
    void buildMenu();
    void buildDeveloperPanel();
    void startSingleInstanceServer();
    void emitNfcSessionPin(const QString& pin);
    QAction* addMenuAction(QAction** action);

    // The components that other parts of the program provide (lumosmartcard_components.cpp):
    // each creates its component and wires it.
    void createSmartCardObserver();
    void createCommandInterface();
    void connectCardOperationActions();
    void createAboutDialog();
    void createErrorReportDialog();
    void createSettingsDialog(const QSslCertificate& caCertificate);
    void createDiagnosticsDialog();
    void createReadersAndCardsDialog();
    void createDocumentSigningDialog();
    void createSoftwareUpdater(Settings* settings);
    void deleteSoftwareUpdater();
    void createScsServers();
    HttpServer* createCommandServer();
    // retryHttpServers passes on the result of createCommandServer unchecked, so this helper and
    // closeCommandServer must cope with null. For null this one must return false, because a
    // success puts the pointer into httpServers_.
    bool listenCommandServer(HttpServer* server, std::uint16_t port);
    bool isCommandServerListening(const HttpServer* server) const;
    std::uint16_t commandServerPort(const HttpServer* server) const;
    void closeCommandServer(HttpServer* server);
    bool listenScsServer();
    bool listenScsCaServer();
    void aboutClearPorts();
    void aboutAddPort(std::uint16_t port, bool open);
    void aboutSetScsPortStatus(std::uint16_t port, bool running);
    void runLoginTest(const QString& regNumber, const QString& data);
    void runInteractiveUpdateCheck();
    void deleteUnparentedComponents();

    // Holds only servers whose listen call succeeded, in the order they started; firstOpenPort
    // takes the first that still listens.
    QList<HttpServer*> httpServers_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    // This field and panelData_ stay null unless the developer panel is built, which testLogin
    // checks.
    QLineEdit* panelRegNumber_ = nullptr;
    QTextEdit* panelData_ = nullptr;
    bool devmode_ = false;
    AboutDialog* aboutDialog_ = nullptr;
    ErrorReportDialog* errorReportDialog_ = nullptr;
    SettingsDialog* settingsDialog_ = nullptr;
    DiagnosticsDialog* diagnosticsDialog_ = nullptr;
    ReadersAndCardsDialog* readersAndCardsDialog_ = nullptr;
    DocumentSigningDialog* documentSigningDialog_ = nullptr;
    HttpInterface* httpInterface_ = nullptr;
    SCSServer* scsServer_ = nullptr;
    SCSCAServer* scsCaServer_ = nullptr;
    SCSInterface* scsInterface_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* loginAction_ = nullptr;
    QAction* launchSeparator_ = nullptr;
    // The entries made from the settings. They are kept apart from the fixed ones so that they can
    // be removed and rebuilt.
    QList<QAction*> customLaunchActions_;
    QAction* manualAction_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QAction* errorReportAction_ = nullptr;
    QAction* updateAction_ = nullptr;
    QAction* retryConnectionAction_ = nullptr;
    QAction* settingsAction_ = nullptr;
    QAction* diagnosticsAction_ = nullptr;
    QAction* readersAndCardsAction_ = nullptr;
    QAction* signDocumentAction_ = nullptr;
    QAction* activateCardAction_ = nullptr;
    QAction* changePin1Action_ = nullptr;
    QAction* changePin2Action_ = nullptr;
    QAction* unlockPin1Action_ = nullptr;
    QAction* unlockPin2Action_ = nullptr;
    // Null means that no updater runs; updateUIFromSettings compares this with the settings to
    // decide whether to create or delete one.
    SoftwareUpdater* softwareUpdater_ = nullptr;
    TrayMessageClickManager* messageClickManager_ = nullptr;
    int connectionState_ = 0;
    QLocalServer* localServer_ = nullptr;
    // Empty until the SCS CA server listens.
    QString localCaPageAddress_;
    CertificateManager certificateManager_;
    SCSServerIdentity scsServerIdentity_;
    CardBuffer* cardBuffer_ = nullptr;
    QMessageBox* disconnectBox_ = nullptr;
    QMessageBox* sessionEndedBox_ = nullptr;
    StatusObserver* statusObserver_ = nullptr;
    CardEventHandler* cardEventHandler_ = nullptr;
    SmartCardObserver* smartCardObserver_ = nullptr;
    // -1 matches no IconKind, so the first setStatusIcon call is not dropped as a repeat.
    int currentIcon_ = -1;
    int savedIcon_ = 0;
    // Initially false, so serversFine() cannot be true before both SCS servers have tried to
    // listen.
    bool scsServerListening_ = false;
    bool scsCaServerListening_ = false;
    bool commandServersFine_ = false;
};
