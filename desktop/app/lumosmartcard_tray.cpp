// The user-facing side of the tray object: the status icon, balloon messages, the menu texts
// and the entries that follow the settings, the language, the manual, the prompts of a
// contactless card session and the developer panel.

#include "app/lumosmartcard.h"

#include "Card/cardbuffer.h"
#include "Card/statusobserver.h"
#include "app/traymessageclickmanager.h"
#include "core/cancellationobject.h"
#include "core/dialogs/dialogrunners.h"
#include "core/messagelogger.h"
#include "core/scexception.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/translator.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QUrl>

namespace {

// Five minutes for entering PIN1, in the first prompt as well as after a wrong PIN.
constexpr unsigned kPinPromptSeconds = 300;
// Marks the update balloon. messageClicked reacts to this identifier only; the connection messages
// use -1.
constexpr int kUpdateMessage = 1;

// The developer panel's log view, the target of developerMessageHandler.
QPointer<QTextEdit> g_developerLogView;

// Qt calls the handler on whichever thread logs, but a widget may be touched only from its own
// thread. Lines from other threads are therefore queued to the view's thread.
void developerMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Q_UNUSED(type)
    Q_UNUSED(context)
    const QString line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + message;
    // The QPointer turns null when the view is destroyed; messages arriving after that are
    // dropped.
    QTextEdit* view = g_developerLogView.data();
    if (view == nullptr) {
        return;
    }
    if (QThread::currentThread() == view->thread()) {
        view->append(line);
    } else {
        // The queued call may run much later, so it holds a guarded pointer and checks it again
        // before appending.
        QPointer<QTextEdit> target(view);
        QMetaObject::invokeMethod(
            view,
            [target, line] {
                if (target) {
                    target->append(line);
                }
            },
            Qt::QueuedConnection);
    }
}

} // namespace

QString LumoSmartCard::iconResource(int kind) {
    switch (kind) {
    case IconNoCards:
        return QStringLiteral(":/icons/logo-yellow.png");
    case IconNoReaders:
        return QStringLiteral(":/icons/logo-red.png");
    case IconWarning:
        return QStringLiteral(":/icons/logo-warn.png");
    case IconLoading:
        return QStringLiteral(":/icons/logo-wait.png");
    // Covers IconOk and any value that is not a kind, such as the initial -1.
    default:
        return QStringLiteral(":/icons/logo.png");
    }
}

void LumoSmartCard::setStatusIcon(int kind) {
    // Also protects savedIcon_: a second loading request while the loading icon is shown returns
    // here, so it does not save the loading icon as the one to restore.
    if (kind == currentIcon_) {
        return;
    }
    // Example with all servers fine: at IconNoCards (1), a loading request saves 1 and shows 4;
    // IconRestore (5) is then replaced by 1 and the yellow icon returns.
    if (kind == IconLoading) {
        savedIcon_ = currentIcon_;
    } else if (kind == IconRestore) {
        kind = savedIcon_;
    }
    // Server trouble outranks the card status. currentIcon_ records what is really shown, so it
    // becomes IconWarning here and not the requested kind.
    const int shown = serversFine() ? kind : int(IconWarning);
    trayIcon_->setIcon(QIcon(iconResource(shown)));
    currentIcon_ = shown;
}

void LumoSmartCard::appStatusOk() {
    if (currentIcon_ != IconOk) {
        setStatusIcon(IconOk);
    }
}

void LumoSmartCard::appStatusNoCards() {
    if (currentIcon_ != IconNoCards) {
        setStatusIcon(IconNoCards);
    }
}

void LumoSmartCard::appStatusNoReaders() {
    if (currentIcon_ != IconNoReaders) {
        setStatusIcon(IconNoReaders);
    }
}

void LumoSmartCard::appStatusWarning() {
    if (currentIcon_ != IconWarning) {
        setStatusIcon(IconWarning);
    }
}

void LumoSmartCard::appStatusLoading() {
    if (currentIcon_ != IconLoading) {
        setStatusIcon(IconLoading);
    }
}

void LumoSmartCard::appStatusLoadingDone() {
    // Returns to the icon that was shown before loading began, as a failed insertion gives no new
    // status of its own.
    setStatusIcon(IconRestore);
}

// Runs at start-up and after each successful language change. Custom launch entries are left out,
// because their titles come from the settings.
void LumoSmartCard::retranslateMenu() {
    setWindowTitle(tr("Velmora ID"));
    loginAction_->setText(tr("Login to LUMO"));
    manualAction_->setText(tr("Show User's Manual"));
    aboutAction_->setText(tr("About"));
    quitAction_->setText(tr("Quit"));
    errorReportAction_->setText(tr("Error report"));
    updateAction_->setText(tr("Update"));
    retryConnectionAction_->setText(tr("Retry connection"));
    settingsAction_->setText(tr("Settings"));
    diagnosticsAction_->setText(tr("Diagnostics"));
    readersAndCardsAction_->setText(tr("Readers and cards"));
    signDocumentAction_->setText(tr("Sign document"));
    activateCardAction_->setText(tr("Activate card"));
    changePin1Action_->setText(tr("Change PIN1"));
    changePin2Action_->setText(tr("Change PIN2"));
    unlockPin1Action_->setText(tr("Unlock PIN1 with PUK"));
    unlockPin2Action_->setText(tr("Unlock PIN2 with PUK"));
    // The contactless session's box is built once; its message is set whenever it is shown.
    for (QAbstractButton* button : disconnectBox_->buttons()) {
        button->setText(tr("Terminate session"));
    }
}

void LumoSmartCard::updateUIFromSettings(Settings* settings) {
    // Creates or deletes the updater only when the setting and the pointer disagree, so saving
    // unrelated settings leaves a running updater alone.
    if (settings->notifyUpdate() && softwareUpdater_ == nullptr) {
        createSoftwareUpdater(settings);
    } else if (!settings->notifyUpdate() && softwareUpdater_ != nullptr) {
        // createSoftwareUpdater is where this connection belongs; left in place, it would be
        // doubled when the updater is switched on again, and one click would start two checks.
        disconnect(messageClickManager_, &TrayMessageClickManager::messageClicked, this,
                   &LumoSmartCard::messageClicked);
        deleteSoftwareUpdater();
        updateAction_->setVisible(false);
    }

    loginAction_->setVisible(settings->showLogin());
    // Shown only when there is something above it to separate: the login entry or at least one
    // custom command.
    launchSeparator_->setVisible(!settings->customLaunchCommands().isEmpty() || settings->showLogin());

    for (QAction* action : std::as_const(customLaunchActions_)) {
        trayMenu_->removeAction(action);
        delete action;
    }
    customLaunchActions_.clear();
    for (const LaunchCommand& command : settings->customLaunchCommands()) {
        auto* action = new QAction(command.title, this);
        action->setData(command.id);
        connect(action, &QAction::triggered, this, &LumoSmartCard::loginLaunchCommand);
        // Inserting in front of the separator keeps the order of the settings: commands A and B
        // end up as login, A, B, separator.
        trayMenu_->insertAction(launchSeparator_, action);
        customLaunchActions_.append(action);
    }
}

void LumoSmartCard::ChangeLanguage(QString code) {
    qDebug() << "change language to: " << code;
    // The language is stored only after its translation has loaded, so a failed change leaves both
    // the menu and the saved setting as they were.
    if (loadTranslator(code)) {
        retranslateMenu();
        Settings::instance()->setLanguage(code);
    } else {
        MessageLogger::instance()->log(QStringLiteral("Cannot load language file ") + code,
                                       MessageLogger::Error, true);
    }
}

void LumoSmartCard::showInstructions() {
    const QString language = Settings::instance()->language();
    // The Finnish manual is the fallback for every language other than "en" and "sv".
    QString file = QStringLiteral("/VelmoraID_Manual_Win_Fi.pdf");
    if (language == QLatin1String("en")) {
        file = QStringLiteral("/VelmoraID_Manual_Win_En.pdf");
    } else if (language == QLatin1String("sv")) {
        file = QStringLiteral("/VelmoraID_Manual_Win_Sv.pdf");
    }
    const QString path = QCoreApplication::applicationDirPath() + file;
    // No manual ships with this build: the user is told so instead of nothing happening.
    if (!QFileInfo::exists(path)) {
        MessageLogger::instance()->log(QStringLiteral("No user's manual at ") + path,
                                       MessageLogger::Information, true);
        showMessageBox(tr("No user's manual is included in this build of Velmora ID."),
                       QMessageBox::Information);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void LumoSmartCard::showUpdateNotify(QString version) {
    messageClickManager_->showMessage(tr("Velmora ID – Update available"), tr("Version %1").arg(version),
                                      QSystemTrayIcon::Information, kMessageMilliseconds, kUpdateMessage);
}

void LumoSmartCard::messageClicked(int identifier) {
    if (identifier == kUpdateMessage) {
        runInteractiveUpdateCheck();
    }
}

void LumoSmartCard::showDisconnectDialog(int secondsLeft) {
    const QString text =
        tr("NFC session terminates after %1 seconds. Bring card back to NFC reader.").arg(secondsLeft);
    // The countdown calls this again and again. With 10 seconds left the box opens, with 9 only
    // its text changes, and with 0 it closes.
    if (!disconnectBox_->isVisible()) {
        disconnectBox_->show();
    }
    disconnectBox_->setText(text);
    if (secondsLeft <= 0) {
        disconnectBox_->close();
    }
}

void LumoSmartCard::dismissDialog() {
    // Hiding does not emit buttonClicked, so the session is not ended when the card comes back.
    disconnectBox_->hide();
}

void LumoSmartCard::showSessionEndDialog() {
    // The registration number belongs to the session that has ended, so the card buffer must not
    // keep it.
    cardBuffer_->nfcRegNumber = QString();
    // Set again on each showing, because retranslateMenu does not update this box after a language
    // change.
    sessionEndedBox_->setText(tr("Session has been terminated."));
    sessionEndedBox_->show();
}

void LumoSmartCard::askPIN1ForNFC() {
    CancellationObject canceller;
    // Removing the card cancels the prompt. The canceller is local, so Qt drops the connection
    // when this method returns.
    connect(statusObserver_, &StatusObserver::cardRemoved, &canceller, &CancellationObject::cancel);
    QString pin;
    try {
        pin = askPin(tr("Enter PIN1:"), kPinPromptSeconds, true, QString(), std::nullopt, &canceller);
    } catch (const SCException&) {
        return;
    }
    // An empty PIN starts no session.
    if (!pin.isEmpty()) {
        emitNfcSessionPin(pin);
    }
    // Clears only the prompt's copy; the observer has received its own through emitNfcSessionPin.
    wipeString(pin);
}

void LumoSmartCard::showWrongPinCodeDialog(int triesLeft) {
    QString pin;
    try {
        pin = askPin(tr("PIN1 was incorrect. %1 tries left.").arg(triesLeft), kPinPromptSeconds, true,
                     QString());
    } catch (const SCException&) {
        // Unlike the first prompt, giving up here is reported, since a connection attempt has
        // already been made.
        showNFCFailedDialog();
        return;
    }
    emitNfcSessionPin(pin);
    wipeString(pin);
}

void LumoSmartCard::emitNfcSessionPin(const QString& pin) {
    // The observer keeps the PIN for the session's reconnections: it gets a buffer of its own,
    // so that wiping the prompt's copy here does not wipe the one on its way.
    emit startNFCSession(QString(pin.constData(), pin.size()));
}

void LumoSmartCard::showNFCFailedDialog() {
    showMessageBox(tr("Nfc connection failed"), QMessageBox::Warning);
}

void LumoSmartCard::showPIN1Locked() {
    showMessageBox(tr("PIN1 was locked after too many tries. Unlock PIN1 using PUK code."),
                   QMessageBox::Warning);
}

// Lays the panel out on a grid of three columns. The widgets are created without a parent and
// become children of this dialog through setLayout at the end.
void LumoSmartCard::buildDeveloperPanel() {
    auto* layout = new QGridLayout();
    auto* logView = new QTextEdit();
    logView->setReadOnly(true);
    layout->addWidget(logView, 0, 0, 1, 3);
    // Set before the handler is installed, because the handler drops messages while there is no
    // view.
    g_developerLogView = logView;
    qInstallMessageHandler(developerMessageHandler);

    layout->addWidget(new QLabel(QStringLiteral("Data to sign:")), 1, 0);
    panelData_ = new QTextEdit();
    layout->addWidget(panelData_, 2, 0, 1, 3);

    layout->addWidget(new QLabel(QStringLiteral("Signer reg number:")), 3, 0);
    panelRegNumber_ = new QLineEdit();
    layout->addWidget(panelRegNumber_, 3, 1);
    auto* signatureButton = new QPushButton(QStringLiteral("Test signature"));
    connect(signatureButton, &QPushButton::clicked, this, &LumoSmartCard::testSignature);
    layout->addWidget(signatureButton, 3, 2);

    auto* loginButton = new QPushButton(QStringLiteral("Test login"));
    connect(loginButton, &QPushButton::clicked, this, &LumoSmartCard::testLogin);
    layout->addWidget(loginButton, 4, 2);

    setLayout(layout);
}

// Makes no signature: it reads the card information again and logs how many milliseconds that
// took.
void LumoSmartCard::testSignature() {
    QElapsedTimer timer;
    timer.start();
    cardBuffer_->updateCardInfo();
    qDebug() << "time: " << timer.elapsed();
}

void LumoSmartCard::testLogin() {
    // Both fields are null when the program runs without the developer panel.
    if (panelRegNumber_ == nullptr || panelData_ == nullptr) {
        return;
    }
    runLoginTest(panelRegNumber_->text(), panelData_->toPlainText());
}
