// The settings and about dialogs on the offscreen platform: every control's effect read back from
// the user settings file and the registry stand-in's hive file.

#include "core/messagelogger.h"
#include "core/settings.h"
#include "core/translator.h"
#include "dialogs/aboutdialog.h"
#include "dialogs/settingsdialog.h"
#include "platform/registry.h"
#include "server/certificatemanager.h"
#include "support/dialoganswerer.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QValidator>

#include <cstdlib>

// The initializer runs before main() and so before any test; nothing reads the value, hence
// maybe_unused.
[[maybe_unused]] const bool g_widgets = testenv::requireWidgets();

namespace {

// Finds the first widget of type W below the parent, at any depth, whose text is exactly the given
// one. The texts are the English ones, so a lookup works only while the English translation is in
// force. A miss is reported and returns null, which a caller must check before it goes on with the
// pointer.
template <class W>
W* byText(QWidget* parent, const QString& text) {
    for (W* widget : parent->findChildren<W*>()) {
        if (widget->text() == text) {
            return widget;
        }
    }
    ADD_FAILURE() << "no widget with text " << text.toStdString();
    return nullptr;
}

// A message box as it was shown: icon, title and text; answered with OK.
struct ShownBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};

// Queues one answer for the next dialog; a test that expects two boxes calls this twice. The list
// is captured by reference, so it has to outlive the answer.
void answerWithOk(testenv::DialogAnswerer& answers, QList<ShownBox>& shown) {
    answers.then([&shown](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        // Returns from the handler only, not from the test; the caller notices through the missing
        // entry in the list.
        ASSERT_NE(box, nullptr);
        // Recorded before the click, because OK closes the box and its owner may then destroy it.
        shown.append({box->icon(), box->windowTitle(), box->text()});
        box->button(QMessageBox::Ok)->click();
    });
}

// Stands in for the browser: QDesktopServices calls the slot by its name, which needs the
// meta-object and therefore the moc include at the end.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QStringList urls;

public slots:
    void open(const QUrl& url) { urls.append(url.toString()); }
};

// Gives each test settings of its own in files_, so what one test saves is not the starting state
// of the next. files_ is declared before settings_ and is therefore destroyed after it.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = files_.open();
        // An accepted https address, which the test of refused update addresses expects to find
        // unchanged.
        settings_->setUpdateServerAddress("https://update.velmora.fi/");
    }
    // Reads the user file rather than settings_, so an expectation on it also fails when a value
    // changed in memory but never reached the file.
    QMap<QString, QString> stored() const {
        return testenv::SettingsFiles::readWithConfigParser(files_.userFile());
    }

    testenv::SettingsFiles files_;
    std::unique_ptr<Settings> settings_;
    QString caPage_ = "https://127.0.0.1:53953/ca";
};

// Changes each kind of control once, saves, and compares the file. The values used differ from the
// defaults, as an unchanged value would not show that its control was saved.
TEST_F(SettingsDialogTest, EveryControlIsSavedToTheUserFile) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    dialog.show();
    QSignalSpy saved(&dialog, &SettingsDialog::settingsSaved);
    QSignalSpy language(&dialog, &SettingsDialog::languageChanged);

    auto* combo = dialog.findChild<QComboBox*>();
    combo->setCurrentIndex(combo->findText("svenska"));
    // One click flips each box: the expected values below, false, false and true, mean that the
    // first two start ticked and the third unticked.
    for (const char* text : {"Notify when updates are available.", "Show \"Login to LUMO\" in popup menu.",
                             "Turn on debug logging."}) {
        byText<QCheckBox>(&dialog, text)->click();
    }
    // The fields are addressed by position in the list of the dialog's direct children, so a new
    // field put among them shifts the indexes used here and in the tests below. The count check
    // catches that before a wrong field is written.
    const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(edits.size(), 5); // wait time, retries, update server, time stamp, login command
    edits[0]->setText("45");
    edits[1]->setText("3");
    edits[2]->setText("https://updates.example/");
    edits[3]->setText("http://tsa.example/");
    edits[4]->setText("firefox %URL%");
    dialog.addCustomLaunchRow("portal", "firefox %URL%", "https://portal.example/", "Portal");
    byText<QPushButton>(&dialog, "Save")->click();

    EXPECT_EQ(saved.count(), 1);
    ASSERT_EQ(language.count(), 1);
    // The signal carries the language code, not the name that was picked in the combo box.
    EXPECT_EQ(language.at(0).at(0).toString(), "sv");
    EXPECT_FALSE(dialog.isVisible());
    const auto values = stored();
    EXPECT_EQ(values.value("language"), "sv");
    EXPECT_EQ(values.value("NotifyUpdate"), "false");
    EXPECT_EQ(values.value("ShowLogin"), "false");
    EXPECT_EQ(values.value("DebugLog"), "true");
    EXPECT_EQ(values.value("WaitCardTimeout"), "45");
    EXPECT_EQ(values.value("LoginAutoRetryCount"), "3");
    EXPECT_EQ(values.value("UpdateServerAddress"), "https://updates.example/");
    EXPECT_EQ(values.value("timeStampServer"), "http://tsa.example/");
    // The login command is stored in Base64, unlike the other values, so it is decoded before the
    // comparison.
    EXPECT_EQ(QByteArray::fromBase64(values.value("LaunchCommand").toLatin1()), "firefox %URL%");
    // Compares decoded entries instead of the stored text. The fields come in the order id,
    // command, URL, title.
    EXPECT_EQ(LaunchCommand::decodeList(values.value("Command")),
              (QList<LaunchCommand>{{"portal", "firefox %URL%", "https://portal.example/", "Portal"}}));

    // A change of a check box only: one save, no language change.
    dialog.show();
    // The dialog is reused after a save, so the counts go on from the first one: two saves in all,
    // and still one language change.
    byText<QCheckBox>(&dialog, "Notify when only partial connection to browser is available.")->click();
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_EQ(saved.count(), 2);
    EXPECT_EQ(language.count(), 1);
    EXPECT_EQ(stored().value("NotifyPartialConnection"), "false");
}

// Field 0, the wait time, takes 0 to 120 without leading zeros: "120" and "0" pass, "121" and
// "007" do not. Field 1, the retries, ends at 5, so "6" is refused.
TEST_F(SettingsDialogTest, ValidatorsAcceptOnlyTheRanges) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
    struct Case {
        int edit;
        QString text;
        bool accepted;
    };
    for (const Case& c :
         {Case{0, "121", false}, Case{0, "007", false}, Case{0, "120", true}, Case{0, "0", true},
          Case{0, "99", true}, Case{1, "5", true}, Case{1, "6", false}, Case{1, "0", true}}) {
        // validate() takes its text by non-const reference and may change it, so it gets a copy
        // and the message below prints the original.
        QString text = c.text;
        int position = 0;
        // Only Acceptable counts; an Intermediate text, which a line edit would still let the user
        // type, is treated as refused.
        EXPECT_EQ(edits[c.edit]->validator()->validate(text, position) == QValidator::Acceptable, c.accepted)
            << c.text.toStdString();
    }
}

// Follows the custom launch rows through deletion, addition and refused saves. A deleted row keeps
// its place in the list and is only marked inactive, so the indexes of the others do not move.
TEST_F(SettingsDialogTest, RowsLeaveGapsAndSaveInOrderAndIncompleteRowsSaveNothing) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    dialog.show();
    dialog.addCustomLaunchRow("a", "", "https://a/", "A");
    dialog.addCustomLaunchRow("b", "", "https://b/", "B");
    dialog.addCustomLaunchRow("c", "cmd", "https://c/", "C");
    dialog.customLaunchRows()[1].deleteButton->click();
    // Deferred deletions wait for an event loop, and none runs here. Sending them by hand destroys
    // the removed widgets now, so the steps after this see the dialog as a user would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog.addCustomLaunchClicked();
    // The three rows above had indexes 0 to 2, so the new one has index 3, and its button carries
    // 4, one more than the index. Were the place of the deleted row reused, both numbers would be
    // lower.
    EXPECT_EQ(dialog.customLaunchRows()[3].deleteButton->property("row").toInt(), 4);
    EXPECT_FALSE(dialog.customLaunchRows()[1].active);

    // The new row has no id, title or URL: a warning, and nothing of the dialog is saved.
    byText<QCheckBox>(&dialog, "Allow logging.")->click();
    // The answer has to be queued before the click, since the box opens and is answered while
    // click() is still running.
    testenv::DialogAnswerer answers;
    answers.accept();
    byText<QPushButton>(&dialog, "Save")->click();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(answers.seen()[0].texts.contains("Please give id for custom launch command."));
    EXPECT_TRUE(dialog.isVisible());
    // The check box was clicked, but the refused save must not have carried that change into the
    // settings.
    EXPECT_TRUE(settings_->allowLogging());
    // With the id and the URL filled in, the title is the one required field left, so the next
    // save names that one. The command may stay empty, as rows a and b show.
    dialog.customLaunchRows()[3].idEdit->setText("d");
    dialog.customLaunchRows()[3].urlEdit->setText("https://d/");
    answers.accept();
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_TRUE(answers.seen()[1].texts.contains("Please give title for custom launch command."));
    // Removing the incomplete row also removes the obstacle: an inactive row is not checked, and
    // the save below goes through without a box.
    dialog.customLaunchRows()[3].deleteButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    byText<QPushButton>(&dialog, "Save")->click();
    // Rows a and c in their order, with neither the deleted b nor the deleted d.
    EXPECT_EQ(LaunchCommand::decodeList(stored().value("Command")),
              (QList<LaunchCommand>{{"a", "", "https://a/", "A"}, {"c", "cmd", "https://c/", "C"}}));
    // The change that was held back by the two refusals is written with the first save that
    // succeeds.
    EXPECT_EQ(stored().value("AllowLogging"), "false");
}

// "|" separates the entries of the stored launch-command list and "*" the fields of an entry, and
// neither is escaped: a field holding one would come back cut, or not at all, at the next start.
// Save refuses such a field with a box that names the character (in the user's language) and
// saves nothing of the dialog.
TEST_F(SettingsDialogTest, LaunchCommandFieldsWithTheListSeparatorsAreRefused) {
    struct Case {
        LaunchCommand command;
        const char* character;
    };
    // Each of the four fields is hit at least once. The braces fill id, command, URL and title, in
    // that order.
    const Case cases[] = {
        {{"portal|2", "", "https://portal.example/", "Portal"}, "|"},
        {{"portal", "", "https://portal.example/", "Portal *new*"}, "*"},
        {{"portal", "open *.html", "https://portal.example/", "Portal"}, "*"},
        {{"portal", "", "https://portal.example/?a=1|2", "Portal"}, "|"},
        {{"portal", "", "https://portal.example/*", "Portal"}, "*"},
    };
    // Something must be stored beforehand, otherwise a list that was wrongly emptied would look
    // the same as one left alone.
    settings_->setCustomLaunchCommands({{"old", "", "https://old.example/", "Old"}});
    const QString storedList = stored().value("Command");
    const bool allowLogging = settings_->allowLogging();
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    QSignalSpy saved(&dialog, &SettingsDialog::settingsSaved);
    // Both widgets are looked up once, while the texts are English; the lookups would miss after
    // the language changes further down.
    QCheckBox* allowLoggingBox = byText<QCheckBox>(&dialog, "Allow logging.");
    QPushButton* save = byText<QPushButton>(&dialog, "Save");
    ASSERT_TRUE(allowLoggingBox != nullptr && save != nullptr);
    // Tries to save one bad row together with a changed check box and returns the box that came
    // up. The lambda returns a value, so it can use EXPECT but not ASSERT.
    const auto refuse = [&](const Case& c) {
        dialog.show();
        allowLoggingBox->click();
        dialog.addCustomLaunchRow(c.command.id, c.command.command, c.command.url, c.command.title);
        testenv::DialogAnswerer answers;
        QList<ShownBox> shown;
        answerWithOk(answers, shown);
        save->click();
        EXPECT_TRUE(answers.done());
        EXPECT_TRUE(dialog.isVisible());
        // Yields an empty ShownBox when none was shown, so the caller's comparisons fail instead
        // of reading past the end of the list.
        return shown.value(0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.command.id + " " + c.command.title + " " + c.command.command + " " + c.command.url)
                         .toStdString());
        const ShownBox box = refuse(c);
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_EQ(box.title, "Velmora ID");
        EXPECT_EQ(box.text, QStringLiteral("A custom launch command cannot contain the character \"%1\".")
                                .arg(QLatin1String(c.character)));
    }
    // Checked after all the refusals together: one save that slipped through would change the
    // count, the list or the logging setting.
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(stored().value("Command"), storedList);
    EXPECT_EQ(settings_->allowLogging(), allowLogging);

    // The box in Finnish and Swedish.
    const std::pair<const char*, const char*> languages[] = {
        {"fi", "Omassa k\u00e4ynnistyskomennossa ei voi olla merkki\u00e4 \"|\"."},
        {"sv", "Ett eget startkommando kan inte inneh\u00e5lla tecknet \"|\"."},
    };
    for (const auto& [language, text] : languages) {
        // The dialog was built in English and is not rebuilt, so this also shows that the text of
        // the box is looked up when the box is shown.
        ASSERT_TRUE(loadTranslator(QLatin1String(language)));
        EXPECT_EQ(refuse(cases[0]).text, QString::fromUtf8(text)) << language;
    }
    // The translator applies to the whole process, and later tests find their widgets by the
    // English texts.
    ASSERT_TRUE(loadTranslator(QStringLiteral("en")));
    EXPECT_EQ(stored().value("Command"), storedList);
}

// The installer comes from the update address, so it must be https (plain http on loopback
// only). A refused address keeps the stored one and says why; everything else is saved.
TEST_F(SettingsDialogTest, NonHttpsUpdateAddressIsRefusedAloneAndTheRestIsSaved) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    QSignalSpy saved(&dialog, &SettingsDialog::settingsSaved);
    // Each round stores another wait time (11, 12, 13), so the value in the file proves that this
    // round saved and not an earlier one. The difference to 10 is also the number of saves so far.
    int waitTime = 10;
    // Plain http to a host that is not loopback, another scheme, and no scheme at all.
    for (const QString address : {"http://updates.example/", "ftp://updates.example/", "updates.example"}) {
        dialog.show();
        const QList<QLineEdit*> edits = dialog.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly);
        edits[0]->setText(QString::number(++waitTime));
        edits[2]->setText(address);
        testenv::DialogAnswerer answers;
        answers.accept();
        byText<QPushButton>(&dialog, "Save")->click();
        ASSERT_EQ(answers.seen().size(), 1) << address.toStdString();
        EXPECT_TRUE(answers.seen()[0].texts.contains("Please give an https address for the update server."));
        EXPECT_EQ(settings_->updateServerAddress(), "https://update.velmora.fi/");
        EXPECT_EQ(stored().value("WaitCardTimeout"), QString::number(waitTime)) << address.toStdString();
        // The signal is sent although the address was refused, because the other values were
        // saved.
        EXPECT_EQ(saved.count(), waitTime - 10);
        // Left open on the refused field, to be corrected or cancelled.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(edits[2]->text(), address);
    }
    dialog.show();
    // Plain http is accepted for a loopback address: no answer is queued, the address is stored
    // and the dialog closes.
    dialog.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)[2]->setText("http://127.0.0.1:8443/");
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_EQ(stored().value("UpdateServerAddress"), "http://127.0.0.1:8443/");
    EXPECT_FALSE(dialog.isVisible());

    // An address stored before (by an administrator's defaults, say) that the user leaves as it
    // is does not stand in the way of saving.
    settings_->setUpdateServerAddress("http://updates.example/");
    const bool showLogin = settings_->showLogin();
    dialog.show();
    byText<QCheckBox>(&dialog, "Show \"Login to LUMO\" in popup menu.")->click();
    // No answer is queued; the object only watches, and its empty list shows that no warning came
    // up.
    testenv::DialogAnswerer none;
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_TRUE(none.seen().isEmpty());
    EXPECT_EQ(settings_->showLogin(), !showLogin);
    // The old address is still there after the save, neither refused nor dropped.
    EXPECT_EQ(stored().value("UpdateServerAddress"), "http://updates.example/");
    EXPECT_FALSE(dialog.isVisible());
}

// Switching logging off greys out the debug box but leaves its tick, and both states are saved as
// they are. The user's choice is therefore still there when logging is allowed again.
TEST_F(SettingsDialogTest, DebugLoggingFollowsAllowLoggingAndKeepsItsState) {
    settings_->setAllowLogging(true);
    settings_->setDebugLog(true);
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    dialog.show();
    QCheckBox* debug = byText<QCheckBox>(&dialog, "Turn on debug logging.");
    EXPECT_TRUE(debug->isEnabled());
    byText<QCheckBox>(&dialog, "Allow logging.")->click();
    EXPECT_FALSE(debug->isEnabled());
    EXPECT_TRUE(debug->isChecked());
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_EQ(stored().value("AllowLogging"), "false");
    EXPECT_EQ(stored().value("DebugLog"), "true");
    // The clear button belongs to settings with setShowClearLogButton(true) only. The loop is
    // written out because byText() would report the wanted absence as a failure.
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        EXPECT_NE(button->text(), "Clear error log");
    }
}

TEST_F(SettingsDialogTest, StartOnBootAndProtocolRegistrationWriteTheRegistry) {
    using namespace winapi;
    // Starts from a known unticked box, so the first click ticks it and the last one unticks it.
    settings_->setStartOnBoot(false);
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    dialog.show();
    byText<QCheckBox>(&dialog, "Start Velmora ID on boot.")->click();
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_EQ(stored().value("startOnBoot"), "true");
    const QByteArray hive = testenv::readFile(registryHiveFileName(HKEY_LOCAL_MACHINE));
    EXPECT_TRUE(hive.contains("Velmora ID")) << hive.toStdString();

    QPushButton* launch = byText<QPushButton>(&dialog, "Register lumosmartcard:// protocol");
    ASSERT_TRUE(launch->isEnabled());
    testenv::DialogAnswerer answers;
    answers.accept();
    launch->click();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(answers.seen()[0].texts.contains("Protocol lumosmartcard:// is registered successfully!"));
    // A registered scheme leaves nothing to do, so the button goes grey at once, without the
    // dialog being rebuilt.
    EXPECT_FALSE(launch->isEnabled());
    EXPECT_TRUE(testenv::readFile(registryHiveFileName(HKEY_LOCAL_MACHINE)).contains("LumoSmartCard"));
    // A dialog built now sees the scheme registered.
    SettingsDialog later(settings_.get(), &caPage_, QSslCertificate());
    EXPECT_FALSE(byText<QPushButton>(&later, "Register lumosmartcard:// protocol")->isEnabled());

    // Unticking removes the Run value again.
    dialog.show();
    byText<QCheckBox>(&dialog, "Start Velmora ID on boot.")->click();
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_EQ(stored().value("startOnBoot"), "false");
}

// Registration refused by the registry (the hive cannot be written, ERROR_ACCESS_DENIED) asks
// for an elevated start with the scheme's switch; the user's refusal and a failed elevation each
// have their warning. Any other registry failure gives the generic warning and the codes in the
// log. None of them disables the button.
TEST_F(SettingsDialogTest, SchemeRegistrationFailures) {
    using namespace winapi;
    const QString hive = registryHiveFileName(HKEY_LOCAL_MACHINE);
    const QString folder = testenv::freshFolder("elevation");
    const QString record = folder + "/record.txt";
    const QString helper = folder + "/helper.sh";
    // Writes each argument it gets on a line of its own and exits with 126, which the dialog
    // reports as the user's refusal. The file it leaves is also the evidence that it was started.
    testenv::writeFile(helper, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD_FILE\"\nexit 126\n");
    // These are Qt's permission flags in hexadecimal, not octal mode bits: the owner and the
    // current user get the execute right without which the script could not be started.
    QFile::setPermissions(helper, QFileDevice::Permissions(0x7500));
    ::setenv("RECORD_FILE", QFile::encodeName(record).constData(), 1);
    Settings::instance()->setAllowLogging(true);

    enum Hive { ReadOnly, Corrupt };
    struct Case {
        const char* name;
        Hive hive;
        QString elevationHelper;
        const char* button;
        const char* elevationSwitch; // null: no elevated start
        QString text;
        const char* logLine; // null: none
    };
    const QString generic = "Something went wrong while registering this protocol.";
    const Case cases[] = {
        {"declined elevation", ReadOnly, helper, "Register lumosmartcard:// protocol",
         "-installLUMOSmartCardProtocol",
         "Access denied! \n Velmora ID needs administrator rights to register this protocol.", nullptr},
        {"failed elevation", ReadOnly, folder + "/missing-helper", "Register lumosmartcardpost:// protocol",
         nullptr, generic, nullptr},
        {"other registry failure", Corrupt, helper, "Register lumosmartcardpost:// protocol", nullptr,
         generic,
         // The four key creations meet an unreadable hive (ERROR_BADKEY), the three value
         // writes keys that were never opened (ERROR_INVALID_HANDLE).
         "|   Warning   | Something went wrong while registering protocol. WinAPI error codes: "
         "1010, 1010, 1010, 1010, 6, 6, 6, \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(record);
        // Undoes the read-only state left by the case before, then removes the hive, so each case
        // builds its own.
        QFile::setPermissions(hive, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(hive);
        if (c.hive == ReadOnly) {
            // An existing hive without write permission: what a user without administrator rights meets.
            testenv::writeFile(hive, "{\"keys\": []}");
            // Only after the content is written, since the write itself would fail on a read-only
            // file.
            QFile::setPermissions(hive, QFileDevice::ReadOwner | QFileDevice::ReadGroup);
        } else {
            // The file can be written but not parsed, so the error is not an access error and no
            // elevation is tried.
            testenv::writeFile(hive, "not a hive");
        }
        ::setenv("VELMORA_ELEVATION_HELPER", QFile::encodeName(c.elevationHelper).constData(), 1);
        // Built after the hive is in place, because a dialog takes the state of its registration
        // buttons from the registry when it is constructed.
        SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
        QPushButton* button = byText<QPushButton>(&dialog, c.button);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        // Remembers the end of the log, so lines from the earlier cases cannot satisfy or spoil
        // the checks on this one.
        const qint64 logStart = QFileInfo(MessageLogger::instance()->fileName()).size();

        testenv::DialogAnswerer answers;
        QList<ShownBox> shown;
        answerWithOk(answers, shown);
        button->click();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
        EXPECT_EQ(shown[0].title, "Velmora ID");
        EXPECT_EQ(shown[0].text, c.text);
        // Nothing was registered, so the user must be able to try again.
        EXPECT_TRUE(button->isEnabled());
        if (c.elevationSwitch != nullptr) {
            // The switch is the second recorded argument, after the first one at index 0. The size
            // check keeps a short or empty record from being read past its end.
            const QList<QByteArray> arguments = testenv::readFile(record).split('\n');
            ASSERT_GE(arguments.size(), 2);
            EXPECT_EQ(arguments[1].toStdString(), c.elevationSwitch);
        } else {
            // No record in either case: one names a helper that does not exist, and the other
            // never gets as far as an elevated start.
            EXPECT_FALSE(QFile::exists(record));
        }
        // The offset counts bytes, so the cut is made before the text is decoded.
        const QString log =
            QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(logStart));
        // Checked in both directions: the cases without a log line must not log any error codes
        // either.
        EXPECT_EQ(log.contains("WinAPI error codes"), c.logLine != nullptr) << log.toStdString();
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.contains(QLatin1String(c.logLine))) << log.toStdString();
        }
    }
    // The hive's path does not belong to this test alone, so a read-only or unreadable file must
    // not stay behind for others.
    QFile::setPermissions(hive, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::remove(hive);
    ::unsetenv("VELMORA_ELEVATION_HELPER");
}

// Started with "-clearlog": the button empties the log file; a log file that cannot be opened
// (here a folder in its place) gives the critical box and stays as it is.
TEST_F(SettingsDialogTest, ClearErrorLogEmptiesTheLogOrSaysWhyNot) {
    // Has to come before the dialog is built, as the dialog is expected to contain the button from
    // the start.
    settings_->setShowClearLogButton(true);
    Settings::instance()->setAllowLogging(true);
    MessageLogger::instance()->log(QStringLiteral("a line before the clearing"), MessageLogger::Information);
    const QString logFile = MessageLogger::instance()->fileName();
    // Without content beforehand, the size of 0 after the click would prove nothing.
    ASSERT_GT(QFileInfo(logFile).size(), 0);
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    QPushButton* clear = byText<QPushButton>(&dialog, "Clear error log");
    ASSERT_NE(clear, nullptr);

    testenv::DialogAnswerer answers;
    QList<ShownBox> shown;
    answerWithOk(answers, shown);
    clear->click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(shown[0].title, "Velmora ID");
    EXPECT_EQ(shown[0].text, "Error log cleared successfully");
    EXPECT_EQ(QFileInfo(logFile).size(), 0);

    // The logger keeps its open file: moved aside and back, it writes on where it was.
    MessageLogger::instance()->log(QStringLiteral("a line kept"), MessageLogger::Information);
    const QByteArray kept = testenv::readFile(logFile);
    // A folder under the log's name cannot be opened for writing, whatever the user's rights.
    // Renaming keeps the old file and its content for the comparison at the end.
    ASSERT_TRUE(QFile::rename(logFile, logFile + ".aside"));
    ASSERT_TRUE(QDir().mkdir(logFile));
    answerWithOk(answers, shown);
    clear->click();
    // The log is put back before the box is examined, so a failed expectation below does not leave
    // a folder in its place. rmdir() works only on an empty folder, so it also shows that nothing
    // was created inside.
    ASSERT_TRUE(QDir().rmdir(logFile));
    ASSERT_TRUE(QFile::rename(logFile + ".aside", logFile));
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[1].title, "Velmora ID");
    EXPECT_EQ(shown[1].text, "Unable to clear error log");
    // The whole content is compared: the failed attempt neither shortened the log nor added a line
    // to it.
    EXPECT_EQ(testenv::readFile(logFile), kept);
}

// Covers two separate things: the message for each outcome of the Firefox setup, and that the page
// button opens its address once however often the dialog was shown.
TEST_F(SettingsDialogTest, FirefoxOutcomesAndTheCaPageOpenOnce) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    struct Case {
        bool result;
        bool restart;
        bool password;
        const char* text;
    };
    // The restart flag picks between the two success texts, and the password flag between the two
    // failure texts.
    for (const Case& c :
         {Case{true, true, false, "Firefox configured succesfully for SCS. Restart required."},
          Case{true, false, false, "Firefox configured succesfully for SCS."},
          Case{false, false, true, "Firefox configuration requires password."},
          Case{false, false, false, "Firefox configuration failed."}}) {
        // Replaces the real work on Firefox with a fixed outcome. The case is captured by value
        // because the dialog keeps the function after this round, when a reference would point to
        // a case that no longer exists.
        dialog.setFirefoxTrustFunction([c](const QSslCertificate&, bool* restart, bool* password) {
            *restart = c.restart;
            *password = c.password;
            return c.result;
        });
        testenv::DialogAnswerer answers;
        answers.accept();
        dialog.configureFirefox();
        ASSERT_EQ(answers.seen().size(), 1);
        EXPECT_TRUE(answers.seen()[0].texts.contains(c.text)) << c.text;
    }

    UrlCatcher opened;
    // The handler is registered for the whole process, so it is removed again before the catcher
    // goes out of scope. Until then https addresses go to the catcher and no browser starts.
    QDesktopServices::setUrlHandler("https", &opened, "open");
    // If each showing connected the button again, the one click below would open the page three
    // times; the expected list holds it once.
    for (int i = 0; i < 3; ++i) {
        dialog.show();
    }
    EXPECT_EQ(byText<QPushButton>(&dialog, "Open SCS server certificate download page")->toolTip(), caPage_);
    byText<QPushButton>(&dialog, "Open SCS server certificate download page")->click();
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(opened.urls, QStringList{caPage_});
    EXPECT_FALSE(dialog.isVisible());
}

// A self-signed certificate valid for the given days and its key in a PKCS #12 bundle without a
// passphrase, made with openssl; returns the certificate.
QSslCertificate makeBundle(const QString& bundle, int days) {
    const QString folder = QFileInfo(bundle).absolutePath();
    // The second bundle goes into a subfolder that does not exist until this call.
    QDir().mkpath(folder);
    const auto openssl = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/openssl"), arguments);
        // Also false when openssl could not be started, so a missing program shows up here.
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    const QString key = bundle + ".key";
    const QString certificate = bundle + ".pem";
    // -nodes leaves the key unencrypted, so the export that follows can read it without asking for
    // a passphrase.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
             QString::number(days), "-subj", "/CN=About Test", "-keyout", key, "-out", certificate});
    openssl({"pkcs12", "-export", "-in", certificate, "-inkey", key, "-passout", "pass:", "-out", bundle});
    // A null certificate when the file is missing or unreadable; the test stops on that before it
    // uses the dates.
    return QSslCertificate::fromPath(certificate).value(0);
}

TEST(AboutDialogTest, PortsScsAndCertificateLines) {
    const QString folder = testenv::freshFolder("about");
    // 400 days against 90 gives the bundles different expiry dates, so the date in the dialog
    // tells which of them was read.
    const QSslCertificate builtIn = makeBundle(folder + "/builtin.pfx", 400);
    const QSslCertificate downloaded = makeBundle(folder + "/data/certFromLUMO.pfx", 90);
    ASSERT_FALSE(builtIn.isNull());
    ASSERT_FALSE(downloaded.isNull());
    // The dialog shows the day only, so the dates must differ as days and not just as times.
    ASSERT_NE(builtIn.expiryDate().date(), downloaded.expiryDate().date());
    // Builds a manager over the same data folder each time. In a closed system the built-in bundle
    // is used even though a downloaded one lies in that folder, which is what the first two cases
    // rely on.
    const auto manager = [&](bool closedSystem, const QString& builtInPath) {
        CertificateManager::Config config;
        config.useInClosedSystem = closedSystem;
        config.provisioning.builtInBundlePath = builtInPath;
        config.localDataDir = folder + "/data";
        // The stored bundle is checked with the partner service; nothing answers on this port,
        // and until that failure arrives through the event loop the stored bundle is in use.
        config.serverAddress = QStringLiteral("https://127.0.0.1:9/");
        return std::make_unique<CertificateManager>(std::move(config));
    };
    // Collected anew at each call, because the labels change while the dialog is open. Comparing
    // whole label texts also catches extra ports in a list.
    const auto texts = [](const AboutDialog& dialog) {
        QStringList list;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            list.append(label->text());
        }
        return list;
    };

    struct Case {
        const char* name;
        bool closedSystem;
        QString builtInPath;
        const char* source;
        QString expiry;
    };
    const QString expires = QStringLiteral("Certificate expires: ");
    // A missing built-in bundle still counts as the source in use; only the expiry line turns into
    // an error.
    const Case cases[] = {
        {"built-in bundle", true, folder + "/builtin.pfx", "Using built-in certificate.",
         expires + builtIn.expiryDate().toString("yyyy-MM-dd")},
        {"built-in bundle missing", true, folder + "/missing.pfx", "Using built-in certificate.",
         "Certificate expires: Error, can not load certificate!"},
        {"downloaded bundle", false, folder + "/builtin.pfx", "Using certificate from LUMO.",
         expires + downloaded.expiryDate().toString("yyyy-MM-dd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the dialog, which gets a bare pointer to it, so the dialog is destroyed
        // first. No events are processed in between, so the downloaded bundle is still in use when
        // the labels are read.
        const auto certificates = manager(c.closedSystem, c.builtInPath);
        AboutDialog dialog(certificates.get());
        EXPECT_TRUE(texts(dialog).contains(c.source)) << texts(dialog).join('|').toStdString();
        EXPECT_TRUE(texts(dialog).contains(c.expiry)) << texts(dialog).join('|').toStdString();
    }

    const auto certificates = manager(true, folder + "/builtin.pfx");
    AboutDialog dialog(certificates.get());
    // With no ports added, each label is just its heading and a line break.
    EXPECT_TRUE(texts(dialog).contains("Open ports:\n"));
    EXPECT_TRUE(texts(dialog).contains("Closed ports:\n"));
    // An open, a closed and another open port: each label must pick out its own ports and keep the
    // order in which they were added.
    dialog.addPort(44304, true);
    dialog.addPort(54984, false);
    dialog.addPort(44305, true);
    dialog.setScsPortStatus(53952, false);
    EXPECT_TRUE(texts(dialog).contains("Open ports:\n44304\n44305\n"));
    EXPECT_TRUE(texts(dialog).contains("Closed ports:\n54984\n"));
    EXPECT_TRUE(texts(dialog).contains("SCS interface: cannot connect to port 53952."));
    // The same port reported again, now as running, so the line has to change from the failure to
    // the success text.
    dialog.setScsPortStatus(53952, true);
    EXPECT_TRUE(texts(dialog).contains("SCS interface: running in port 53952."));
    EXPECT_TRUE(texts(dialog).contains("Velmora ID 4.1.1.0\nVelmora Oy"));
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Velmora ID \u2013 About"));
    // A language change applies every text again, the port lists included.
    QEvent change(QEvent::LanguageChange);
    // Sent directly, so it is handled before the next line and no translator has to be changed for
    // it.
    QCoreApplication::sendEvent(&dialog, &change);
    EXPECT_TRUE(texts(dialog).contains("Open ports:\n44304\n44305\n"));
    EXPECT_TRUE(texts(dialog).contains("Using built-in certificate."));
    // Both labels go back to the bare heading, the same texts as before the first port.
    dialog.clearPorts();
    EXPECT_TRUE(texts(dialog).contains("Open ports:\n"));
    EXPECT_TRUE(texts(dialog).contains("Closed ports:\n"));
}

} // namespace

#include "settingsdialogs_test.moc"
