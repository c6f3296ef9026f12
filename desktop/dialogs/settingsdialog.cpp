/*
 * Edits the application's settings through widgets: the constructor builds the controls section by
 * section, show() loads stored values into them, and okClicked() checks and writes them back.
 * Until then edits live only in the widgets, so cancelling just hides the dialog. Custom launch
 * commands are kept in rows_, where a deleted entry stays as an inactive slot so that the
 * positions of the others remain valid. Protocol registration, Firefox trust, the download page
 * and log clearing act at once, independent of saving.
 */
#include "dialogs/settingsdialog.h"

#include "core/dialogs/dialogrunners.h"
#include "core/messagelogger.h"
#include "core/registryresult.h"
#include "core/settings.h"
#include "core/windowsintegration.h"
#include "dialogs/softwareupdater.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Modal: exec() returns only after the user has dismissed the box, so the caller's next steps wait
// for that.
void showBox(QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(icon, QStringLiteral("Velmora ID"), text, QMessageBox::Ok);
    box.exec();
}

// The validator belongs to the edit and is deleted with it. It limits typing, not setText(), and
// treats an empty field as unfinished rather than wrong, so text() can still return an empty
// string.
QLineEdit* validatedEdit(const QString& pattern, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
    return edit;
}

// Zeros are listed too, so the position of a code tells which status it came from: a 5 in status2
// alone gives "0, 5, 0, 0, 0, 0, 0, ".
QString codes(const RegistryResult& r) {
    QString text;
    for (const std::uint32_t code :
         {r.status1, r.status2, r.status3, r.status4, r.status5, r.status6, r.status7}) {
        text += QString::number(code) + QStringLiteral(", ");
    }
    return text;
}

// Stops at the first of the seven codes that passes the test.
bool anyCode(const RegistryResult& r, const std::function<bool(std::uint32_t)>& test) {
    for (const std::uint32_t code :
         {r.status1, r.status2, r.status3, r.status4, r.status5, r.status6, r.status7}) {
        if (test(code)) {
            return true;
        }
    }
    return false;
}

} // namespace

// The settings and the page address are held as pointers, not copies, so both must outlive the
// dialog. The address may be null, and it is read again at each use, so a later change to it is
// picked up.
SettingsDialog::SettingsDialog(Settings* settings, const QString* caPageAddress,
                               const QSslCertificate& caCertificate, QWidget* parent)
    : QDialog(parent), settings_(settings), caPageAddress_(caPageAddress), caCertificate_(caCertificate) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    // The window follows its size hint and cannot be resized by hand; it grows and shrinks as
    // launch rows are added and deleted.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The order of these calls is the order of the sections from top to bottom.
    addLanguageRow(layout);
    addCheckBoxes(layout);
    addNumberFields(layout);
    addProtocolButtons(layout);
    addAddressFields(layout);
    addCustomLaunchGroup(layout);
    addScsButtons(layout);
    addSaveAndCancel(layout);

    // These three calls need every control to exist already: they use the buttons and labels
    // without null checks, except for the optional clear-log button.
    updateProtocolButtons();
    connectControls();
    retranslateUi();
}

void SettingsDialog::addLanguageRow(QVBoxLayout* layout) {
    auto* languageRow = new QHBoxLayout();
    languageLabel_ = new QLabel(this);
    languageCombo_ = new QComboBox(this);
    // The name is what the user sees; the code travels as item data, and okClicked() stores that.
    for (const auto& [code, name] : settings_->languages()) {
        languageCombo_->addItem(name, code);
    }
    // A stored language that is not in the list gives -1 from findData, which leaves the box with
    // nothing selected.
    languageCombo_->setCurrentIndex(languageCombo_->findData(settings_->language(), Qt::UserRole,
                                                             Qt::MatchExactly | Qt::MatchCaseSensitive));
    languageRow->addWidget(languageLabel_);
    languageRow->addWidget(languageCombo_);
    layout->addLayout(languageRow);
}

void SettingsDialog::addCheckBoxes(QVBoxLayout* layout) {
    notifyUpdateCheck_ = new QCheckBox(this);
    notifyPartialCheck_ = new QCheckBox(this);
    showLoginCheck_ = new QCheckBox(this);
    startOnBootCheck_ = new QCheckBox(this);
    allowLoggingCheck_ = new QCheckBox(this);
    debugLogCheck_ = new QCheckBox(this);
    for (QCheckBox* box : {notifyUpdateCheck_, notifyPartialCheck_, showLoginCheck_, startOnBootCheck_,
                           allowLoggingCheck_, debugLogCheck_}) {
        layout->addWidget(box);
    }
}

void SettingsDialog::addNumberFields(QVBoxLayout* layout) {
    auto* waitRow = new QHBoxLayout();
    // Accepts whole numbers from 0 to 120 without leading zeros: 7, 45, 119 and 120 pass, while 05
    // and 121 do not. The third and fourth alternatives cover 10 to 99 and 100 to 119.
    waitCardEdit_ = validatedEdit(QStringLiteral("(0|[1-9]|[1-9][0-9]|[1][0-1][0-9]|120)"), this);
    waitCardLabel_ = new QLabel(this);
    waitRow->addWidget(waitCardEdit_);
    waitRow->addWidget(waitCardLabel_);
    layout->addLayout(waitRow);
    auto* retryRow = new QHBoxLayout();
    retryEdit_ = validatedEdit(QStringLiteral("[0-5]"), this);
    retryLabel_ = new QLabel(this);
    retryRow->addWidget(retryEdit_);
    retryRow->addWidget(retryLabel_);
    layout->addLayout(retryRow);
}

void SettingsDialog::addProtocolButtons(QVBoxLayout* layout) {
    registerLaunchButton_ = new QPushButton(this);
    registerPostButton_ = new QPushButton(this);
    layout->addWidget(registerLaunchButton_);
    layout->addWidget(registerPostButton_);
    // Decided once, at construction. Otherwise the pointer stays null, which is why
    // connectControls() and retranslateUi() test it.
    if (settings_->showClearLogButton()) {
        clearLogButton_ = new QPushButton(this);
        layout->addWidget(clearLogButton_);
    }
}

void SettingsDialog::addAddressFields(QVBoxLayout* layout) {
    updateServerLabel_ = new QLabel(this);
    updateServerEdit_ = new QLineEdit(this);
    timeStampLabel_ = new QLabel(this);
    timeStampEdit_ = new QLineEdit(this);
    loginCommandLabel_ = new QLabel(this);
    loginCommandEdit_ = new QLineEdit(this);
    // The casts give the list a single element type, which a loop over mixed labels and edits
    // needs. Each label comes directly before its edit.
    for (QWidget* widget :
         {static_cast<QWidget*>(updateServerLabel_), static_cast<QWidget*>(updateServerEdit_),
          static_cast<QWidget*>(timeStampLabel_), static_cast<QWidget*>(timeStampEdit_),
          static_cast<QWidget*>(loginCommandLabel_), static_cast<QWidget*>(loginCommandEdit_)}) {
        layout->addWidget(widget);
    }
}

void SettingsDialog::addCustomLaunchGroup(QVBoxLayout* layout) {
    customGroup_ = new QGroupBox(this);
    customGrid_ = new QGridLayout(customGroup_);
    idHeader_ = new QLabel(customGroup_);
    titleHeader_ = new QLabel(customGroup_);
    commandHeader_ = new QLabel(customGroup_);
    urlHeader_ = new QLabel(customGroup_);
    addRowButton_ = new QPushButton(customGroup_);
    // Grid row 0 holds the headers and the add button, so launch commands start at grid row 1.
    // addCustomLaunchRow() relies on that offset and on this column order.
    customGrid_->addWidget(idHeader_, 0, 0);
    customGrid_->addWidget(titleHeader_, 0, 1);
    customGrid_->addWidget(commandHeader_, 0, 2);
    customGrid_->addWidget(urlHeader_, 0, 3);
    customGrid_->addWidget(addRowButton_, 0, 4);
    layout->addWidget(customGroup_);
}

void SettingsDialog::addScsButtons(QVBoxLayout* layout) {
    // Only the two buttons are needed later, so the group is not kept in a member; the dialog owns
    // it as its parent.
    auto* scsGroup = new QGroupBox(this);
    auto* scsRow = new QHBoxLayout(scsGroup);
    firefoxButton_ = new QPushButton(scsGroup);
    caPageButton_ = new QPushButton(scsGroup);
    scsRow->addWidget(firefoxButton_);
    scsRow->addWidget(caPageButton_);
    layout->addWidget(scsGroup);
}

void SettingsDialog::addSaveAndCancel(QVBoxLayout* layout) {
    saveButton_ = new QPushButton(this);
    // Makes Enter trigger saving.
    saveButton_->setDefault(true);
    cancelButton_ = new QPushButton(this);
    layout->addWidget(saveButton_);
    layout->addWidget(cancelButton_);
}

void SettingsDialog::connectControls() {
    connect(saveButton_, &QPushButton::clicked, this, &SettingsDialog::okClicked);
    connect(cancelButton_, &QPushButton::clicked, this, &QWidget::hide);
    connect(addRowButton_, &QPushButton::clicked, this, &SettingsDialog::addCustomLaunchClicked);
    // clicked comes from the user only, not from setChecked(), so show() has to set the enabled
    // state of the debug box itself.
    connect(allowLoggingCheck_, &QCheckBox::clicked, this, &SettingsDialog::setEnabledStatesAndShow);
    connect(registerLaunchButton_, &QPushButton::clicked, this,
            &SettingsDialog::installLumoSmartCardProtocol);
    connect(registerPostButton_, &QPushButton::clicked, this,
            &SettingsDialog::installLumoSmartCardPostProtocol);
    if (clearLogButton_ != nullptr) {
        connect(clearLogButton_, &QPushButton::clicked, this, &SettingsDialog::clearErrorLog);
    }
    connect(firefoxButton_, &QPushButton::clicked, this, &SettingsDialog::configureFirefox);
    connect(caPageButton_, &QPushButton::clicked, this, &SettingsDialog::openCaDownloadPage);
}

SettingsDialog::~SettingsDialog() = default;

// QWidget::show() is not virtual, so this loading happens only when show() is called on the dialog
// as a SettingsDialog. Every call overwrites unsaved edits in the fields it fills.
void SettingsDialog::show() {
    notifyUpdateCheck_->setChecked(settings_->notifyUpdate());
    notifyPartialCheck_->setChecked(settings_->notifyPartialConnection());
    showLoginCheck_->setChecked(settings_->showLogin());
    startOnBootCheck_->setChecked(settings_->startOnBoot());
    allowLoggingCheck_->setChecked(settings_->allowLogging());
    debugLogCheck_->setChecked(settings_->debugLog());
    // The baseline okClicked() compares with to see whether the start-on-boot registration has to
    // change.
    shownStartOnBoot_ = settings_->startOnBoot();

    waitCardEdit_->setText(settings_->waitCardTimeout());
    retryEdit_->setText(settings_->loginAutoRetryCount());
    updateServerEdit_->setText(settings_->updateServerAddress());
    timeStampEdit_->setText(settings_->timeStampServer());
    loginCommandEdit_->setText(settings_->loginLaunchCommand());

    // Removing a row only marks its slot inactive, so the indexes hold during the loop. The old
    // widgets must leave the grid before the list is cleared, because their pointers are kept
    // nowhere else and the new rows reuse the same grid rows.
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_[i].active) {
            removeCustomLaunchRow(i);
        }
    }
    rows_.clear();
    for (const LaunchCommand& command : settings_->customLaunchCommands()) {
        addCustomLaunchRow(command.id, command.command, command.url, command.title);
    }

    caPageButton_->setToolTip(caPageAddress_ != nullptr ? *caPageAddress_ : QString());
    debugLogCheck_->setEnabled(allowLoggingCheck_->isChecked());
    QDialog::show();
}

// Calls the base class directly: this class's own show() would reload the stored values and throw
// away what the user has just changed, including the click that led here.
void SettingsDialog::setEnabledStatesAndShow() {
    debugLogCheck_->setEnabled(allowLoggingCheck_->isChecked());
    QDialog::show();
}

// The new row starts blank; okClicked() refuses it until id, title and URL are filled in.
void SettingsDialog::addCustomLaunchClicked() {
    addCustomLaunchRow(QString(), QString(), QString(), QString());
}

void SettingsDialog::addCustomLaunchRow(const QString& id, const QString& command, const QString& url,
                                        const QString& title) {
    // Counts inactive slots too, so a grid row is not reused while the list lives. With three
    // entries of which one was deleted, the new one gets grid row 4 and index 3.
    const int gridRow = int(rows_.size()) + 1;
    CustomLaunchRow row;
    row.idEdit = new QLineEdit(id, customGroup_);
    row.titleEdit = new QLineEdit(title, customGroup_);
    row.commandEdit = new QLineEdit(command, customGroup_);
    row.urlEdit = new QLineEdit(url, customGroup_);
    row.deleteButton = new QPushButton(tr("Delete"), customGroup_);
    // Lets the shared click handler find the row again; it subtracts 1 to turn the grid row into
    // an index in rows_.
    row.deleteButton->setProperty("row", gridRow);
    customGrid_->addWidget(row.idEdit, gridRow, 0);
    customGrid_->addWidget(row.titleEdit, gridRow, 1);
    customGrid_->addWidget(row.commandEdit, gridRow, 2);
    customGrid_->addWidget(row.urlEdit, gridRow, 3);
    customGrid_->addWidget(row.deleteButton, gridRow, 4);
    connect(row.deleteButton, &QPushButton::clicked, this, &SettingsDialog::deleteCustomLaunchClicked);
    rows_.append(row);
}

void SettingsDialog::deleteCustomLaunchClicked() {
    // sender() is null when the method is called directly and not through a signal.
    if (sender() == nullptr) {
        return;
    }
    bool ok = false;
    // ok stays false when the sender has no usable "row" property, and then nothing is deleted.
    const int gridRow = sender()->property("row").toInt(&ok);
    if (ok) {
        removeCustomLaunchRow(gridRow - 1);
    }
}

// Takes the row's widgets out of the grid but leaves its slot in rows_. Erasing the slot would
// shift the later entries, and their delete buttons, which carry fixed numbers, would then remove
// the wrong rows. An index out of range or already inactive is ignored.
void SettingsDialog::removeCustomLaunchRow(int index) {
    if (index < 0 || index >= rows_.size() || !rows_[index].active) {
        return;
    }
    CustomLaunchRow& row = rows_[index];
    for (QWidget* widget : {static_cast<QWidget*>(row.idEdit), static_cast<QWidget*>(row.titleEdit),
                            static_cast<QWidget*>(row.commandEdit), static_cast<QWidget*>(row.urlEdit),
                            static_cast<QWidget*>(row.deleteButton)}) {
        // Leaving the layout does not hide a widget that still has its parent, so it must be
        // hidden until the deferred deletion happens.
        customGrid_->removeWidget(widget);
        widget->hide();
        widget->deleteLater(); // the click that asked for this is still being handled
    }
    // Clears the pointers, which would otherwise dangle once the widgets are deleted.
    row = CustomLaunchRow{};
    row.active = false;
}

// Checks every active row before anything is stored, so one bad launch command leaves all settings
// as they were and the dialog open. After that the values are written, listeners are told, and the
// start-on-boot registration is changed if needed.
void SettingsDialog::okClicked() {
    QList<LaunchCommand> commands;
    for (const CustomLaunchRow& row : rows_) {
        if (!row.active) {
            continue;
        }
        const LaunchCommand command{row.idEdit->text(), row.commandEdit->text(), row.urlEdit->text(),
                                    row.titleEdit->text()};
        QString problem;
        // Only the first problem found is reported. The command field itself may be empty. A
        // non-null character from storedSeparator() means a field holds one that the stored form
        // reserves.
        if (command.id.isEmpty()) {
            problem = tr("Please give id for custom launch command.");
        } else if (command.title.isEmpty()) {
            problem = tr("Please give title for custom launch command.");
        } else if (command.url.isEmpty()) {
            problem = tr("Please give URL for custom launch command.");
        } else if (const QChar separator = command.storedSeparator(); !separator.isNull()) {
            problem = tr("A custom launch command cannot contain the character \"%1\".").arg(separator);
        }
        if (!problem.isEmpty()) {
            showBox(QMessageBox::Warning, problem);
            return;
        }
        commands.append(command);
    }
    // The installer comes from this address: https only (plain http only on this machine). A
    // refused address keeps the stored one; the other settings are saved all the same. An
    // address stored earlier and left as it is stays.
    const QString updateAddress = updateServerEdit_->text();
    const bool updateAddressRefused = updateAddress != settings_->updateServerAddress() &&
                                      !SoftwareUpdater::isAcceptableServiceAddress(updateAddress);

    settings_->setCustomLaunchCommands(commands);
    // Must be read before setLanguage(), or the comparison below could not see a change.
    const QString previousLanguage = settings_->language();
    settings_->setLanguage(languageCombo_->currentData().toString());
    settings_->setNotifyUpdate(notifyUpdateCheck_->isChecked());
    settings_->setNotifyPartialConnection(notifyPartialCheck_->isChecked());
    settings_->setShowLogin(showLoginCheck_->isChecked());
    settings_->setStartOnBoot(startOnBootCheck_->isChecked());
    settings_->setAllowLogging(allowLoggingCheck_->isChecked());
    // A disabled check box keeps its tick, so the debug choice is stored as shown even while
    // logging is off.
    settings_->setDebugLog(debugLogCheck_->isChecked());
    settings_->setWaitCardTimeout(waitCardEdit_->text());
    settings_->setLoginAutoRetryCount(retryEdit_->text());
    settings_->setTimeStampServer(timeStampEdit_->text());
    settings_->setLoginLaunchCommand(loginCommandEdit_->text());
    if (!updateAddressRefused) {
        settings_->setUpdateServerAddress(updateAddress);
        hide();
    }
    // Sent even when the update address was refused, because the other settings have been stored
    // by then.
    emit settingsSaved(settings_);
    if (settings_->language() != previousLanguage) {
        emit languageChanged(settings_->language());
    }
    // Compares with the state last shown or applied, so an unchanged box leaves the registration
    // alone. The baseline moves along afterwards: the dialog may stay open for a refused address,
    // and the next save must not repeat the change.
    if (startOnBootCheck_->isChecked() != shownStartOnBoot_) {
        startOnBootCheck_->isChecked() ? installStartOnBoot() : uninstallStartOnBoot();
        shownStartOnBoot_ = startOnBootCheck_->isChecked();
    }
    if (updateAddressRefused) {
        // Left open on that field, to be corrected or cancelled.
        showBox(QMessageBox::Warning, tr("Please give an https address for the update server."));
        updateServerEdit_->setFocus();
        updateServerEdit_->selectAll();
    }
}

// Both calls get the same result object, so the finishing step sees what the first one wrote into
// it. The order therefore matters, here and in uninstallStartOnBoot().
void SettingsDialog::installStartOnBoot() {
    RegistryResult result;
    WindowsIntegration::instance().setStartOnBoot(true, &result);
    WindowsIntegration::instance().finishStartOnBootChange(true, &result);
}

void SettingsDialog::uninstallStartOnBoot() {
    RegistryResult result;
    WindowsIntegration::instance().setStartOnBoot(false, &result);
    WindowsIntegration::instance().finishStartOnBootChange(false, &result);
}

// A slot of its own because clicked carries a checked flag, which would arrive as the post
// argument if the button were connected to installProtocol() directly.
void SettingsDialog::installLumoSmartCardProtocol() {
    installProtocol(false);
}

void SettingsDialog::installLumoSmartCardPostProtocol() {
    installProtocol(true);
}

void SettingsDialog::installProtocol(bool post) {
    WindowsIntegration& integration = WindowsIntegration::instance();
    RegistryResult result;
    post ? integration.installPostProtocol(&result) : integration.installLaunchProtocol(&result);
    // Code 5 is the Windows "access denied" error. It is tested before the general check because
    // it is nonzero as well and would otherwise be handled there, without the attempt to run
    // elevated.
    if (anyCode(result, [](std::uint32_t code) { return code == 5; })) {
        bool declined = false;
        integration.runElevated(post ? WindowsIntegration::InstallPostProtocol
                                     : WindowsIntegration::InstallLaunchProtocol,
                                &declined);
        showBox(QMessageBox::Warning,
                declined ? tr("Access denied! ") + QStringLiteral("\n") +
                               tr(" Velmora ID needs administrator rights to register this protocol.")
                         : tr("Something went wrong while registering this protocol."));
        return;
    }
    // One nonzero code among the seven is enough to count as failure. The user gets a general
    // text, while the log receives all the codes.
    if (anyCode(result, [](std::uint32_t code) { return code != 0; })) {
        showBox(QMessageBox::Warning, tr("Something went wrong while registering this protocol."));
        MessageLogger::instance()->log(
            QStringLiteral("Something went wrong while registering protocol. WinAPI error codes: ") +
                codes(result),
            MessageLogger::Warning, true);
        return;
    }
    // Reached only when all seven codes are zero. The matching button is then disabled, as
    // updateProtocolButtons() does for a protocol that is already registered.
    showBox(QMessageBox::Information, post ? tr("Protocol lumosmartcardpost:// is registered successfully!")
                                           : tr("Protocol lumosmartcard:// is registered successfully!"));
    (post ? registerPostButton_ : registerLaunchButton_)->setEnabled(false);
}

// A button is enabled only while its protocol is not registered yet.
void SettingsDialog::updateProtocolButtons() {
    registerLaunchButton_->setEnabled(!WindowsIntegration::instance().isLaunchProtocolRegistered());
    registerPostButton_->setEnabled(!WindowsIntegration::instance().isPostProtocolRegistered());
}

void SettingsDialog::configureFirefox() {
    bool restartRequired = false;
    bool passwordRequired = false;
    bool configured = false;
    // Stays false when no trust function has been set; that case is logged and then shown to the
    // user as a failed configuration.
    if (firefoxTrust_) {
        configured = firefoxTrust_(caCertificate_, &restartRequired, &passwordRequired);
    } else {
        MessageLogger::instance()->log(QStringLiteral("The Firefox trust integration is not available."),
                                       MessageLogger::Warning, true);
    }
    // The restart flag matters only after success and the password flag only after failure, so
    // each branch reads just one of them.
    if (configured) {
        // "succesfully" is the intended spelling of this text; keep it.
        showMessageBox(restartRequired ? tr("Firefox configured succesfully for SCS. Restart required.")
                                       : tr("Firefox configured succesfully for SCS."),
                       QMessageBox::Information);
    } else {
        showMessageBox(passwordRequired ? tr("Firefox configuration requires password.")
                                        : tr("Firefox configuration failed."),
                       QMessageBox::Warning);
    }
}

void SettingsDialog::openCaDownloadPage() {
    // fromUserInput() completes an address typed without a scheme, so a bare host name gets http.
    // A null pointer counts as an empty address, which gives an invalid URL.
    const QUrl url = QUrl::fromUserInput(caPageAddress_ != nullptr ? *caPageAddress_ : QString());
    MessageLogger::instance()->log(QStringLiteral("Opening default browser with url: ") + url.toString(),
                                   MessageLogger::Information, true);
    QDesktopServices::openUrl(url);
    close();
}

void SettingsDialog::clearErrorLog() {
    const QString path = QUrl::fromLocalFile(MessageLogger::instance()->fileName()).toLocalFile();
    QFile file(path);
    // Opening with Truncate already empties the file, so nothing is written before closing. A file
    // that cannot be opened is reported and left as it is.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.close();
        showBox(QMessageBox::Information, tr("Error log cleared successfully"));
    } else {
        showBox(QMessageBox::Critical, tr("Unable to clear error log"));
    }
}

// Sets captions only and leaves the contents of the edits alone, so a language change does not
// lose unsaved input. It runs at the end of construction and again on each language change.
void SettingsDialog::retranslateUi() {
    setWindowTitle(tr("Velmora ID \u2013 Settings"));
    languageLabel_->setText(tr("Language"));
    notifyUpdateCheck_->setText(tr("Notify when updates are available."));
    notifyPartialCheck_->setText(tr("Notify when only partial connection to browser is available."));
    showLoginCheck_->setText(tr("Show \"Login to LUMO\" in popup menu."));
    startOnBootCheck_->setText(tr("Start Velmora ID on boot."));
    allowLoggingCheck_->setText(tr("Allow logging."));
    debugLogCheck_->setText(tr("Turn on debug logging."));
    waitCardLabel_->setText(tr("seconds to wait for reader and card to be inserted."));
    // The dash as it stands: lupdate reads "\u20135" as one escape, and the text would never match.
    retryLabel_->setText(tr("automatic login retries (0–5)."));
    registerLaunchButton_->setText(tr("Register lumosmartcard:// protocol"));
    registerPostButton_->setText(tr("Register lumosmartcardpost:// protocol"));
    if (clearLogButton_ != nullptr) {
        clearLogButton_->setText(tr("Clear error log"));
    }
    updateServerLabel_->setText(tr("Update server address:"));
    timeStampLabel_->setText(tr("Timestamp server address:"));
    loginCommandLabel_->setText(tr("Custom login command:"));
    customGroup_->setTitle(tr("Custom launch commands"));
    idHeader_->setText(tr("Id"));
    titleHeader_->setText(tr("Title"));
    commandHeader_->setText(tr("Command"));
    urlHeader_->setText(tr("URL"));
    addRowButton_->setText(tr("Add row"));
    firefoxButton_->setText(tr("Set SCS server certificate as trusted in Firefox"));
    caPageButton_->setText(tr("Open SCS server certificate download page"));
    saveButton_->setText(tr("Save"));
    cancelButton_->setText(tr("Cancel"));
    for (const CustomLaunchRow& row : rows_) {
        // The button pointer of an inactive slot was cleared on removal and must not be used.
        if (row.active) {
            row.deleteButton->setText(tr("Delete"));
        }
    }
}

// Qt sends LanguageChange when a translator is installed or removed. The event still goes on to
// the base class, which handles the other kinds of change.
void SettingsDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QDialog::changeEvent(event);
}
