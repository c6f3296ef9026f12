// The settings and about dialogs on the offscreen platform: every control's effect read back from
// the user settings file and the registry stand-in's hive file.

#include "core/settings.h"
#include "dialogs/aboutdialog.h"
#include "dialogs/settingsdialog.h"
#include "platform/registry.h"
#include "support/dialoganswerer.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QValidator>

[[maybe_unused]] const bool g_widgets = testenv::requireWidgets();

namespace {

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

class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QStringList urls;

public slots:
    void open(const QUrl& url) { urls.append(url.toString()); }
};

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = files_.open();
        settings_->setUpdateServerAddress("https://update.velmora.fi/");
    }
    QMap<QString, QString> stored() const {
        return testenv::SettingsFiles::readWithConfigParser(files_.userFile());
    }

    testenv::SettingsFiles files_;
    std::unique_ptr<Settings> settings_;
    QString caPage_ = "https://127.0.0.1:53953/ca";
};

TEST_F(SettingsDialogTest, EveryControlIsSavedToTheUserFile) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    dialog.show();
    QSignalSpy saved(&dialog, &SettingsDialog::settingsSaved);
    QSignalSpy language(&dialog, &SettingsDialog::languageChanged);

    auto* combo = dialog.findChild<QComboBox*>();
    combo->setCurrentIndex(combo->findText("svenska"));
    for (const char* text : {"Notify when updates are available.", "Show \"Login to LUMO\" in popup menu.",
                             "Turn on debug logging."}) {
        byText<QCheckBox>(&dialog, text)->click();
    }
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
    EXPECT_EQ(QByteArray::fromBase64(values.value("LaunchCommand").toLatin1()), "firefox %URL%");
    EXPECT_EQ(LaunchCommand::decodeList(values.value("Command")),
              (QList<LaunchCommand>{{"portal", "firefox %URL%", "https://portal.example/", "Portal"}}));

    // A change of a check box only: one save, no language change.
    dialog.show();
    byText<QCheckBox>(&dialog, "Notify when only partial connection to browser is available.")->click();
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_EQ(saved.count(), 2);
    EXPECT_EQ(language.count(), 1);
    EXPECT_EQ(stored().value("NotifyPartialConnection"), "false");
}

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
        QString text = c.text;
        int position = 0;
        EXPECT_EQ(edits[c.edit]->validator()->validate(text, position) == QValidator::Acceptable, c.accepted)
            << c.text.toStdString();
    }
}

TEST_F(SettingsDialogTest, RowsLeaveGapsAndSaveInOrderAndIncompleteRowsSaveNothing) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    dialog.show();
    dialog.addCustomLaunchRow("a", "", "https://a/", "A");
    dialog.addCustomLaunchRow("b", "", "https://b/", "B");
    dialog.addCustomLaunchRow("c", "cmd", "https://c/", "C");
    dialog.customLaunchRows()[1].deleteButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog.addCustomLaunchClicked();
    EXPECT_EQ(dialog.customLaunchRows()[3].deleteButton->property("row").toInt(), 4);
    EXPECT_FALSE(dialog.customLaunchRows()[1].active);

    // The new row has no id, title or URL: a warning, and nothing of the dialog is saved.
    byText<QCheckBox>(&dialog, "Allow logging.")->click();
    testenv::DialogAnswerer answers;
    answers.accept();
    byText<QPushButton>(&dialog, "Save")->click();
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(answers.seen()[0].texts.contains("Please give id for custom launch command."));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(settings_->allowLogging());
    dialog.customLaunchRows()[3].idEdit->setText("d");
    dialog.customLaunchRows()[3].urlEdit->setText("https://d/");
    answers.accept();
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_TRUE(answers.seen()[1].texts.contains("Please give title for custom launch command."));
    dialog.customLaunchRows()[3].deleteButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_EQ(LaunchCommand::decodeList(stored().value("Command")),
              (QList<LaunchCommand>{{"a", "", "https://a/", "A"}, {"c", "cmd", "https://c/", "C"}}));
    EXPECT_EQ(stored().value("AllowLogging"), "false");
}

// The installer comes from the update address, so it must be https (plain http on loopback
// only). A refused address keeps the stored one and says why; everything else is saved.
TEST_F(SettingsDialogTest, NonHttpsUpdateAddressIsRefusedAloneAndTheRestIsSaved) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    QSignalSpy saved(&dialog, &SettingsDialog::settingsSaved);
    int waitTime = 10;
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
        EXPECT_EQ(saved.count(), waitTime - 10);
        // Left open on the refused field, to be corrected or cancelled.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(edits[2]->text(), address);
    }
    dialog.show();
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
    testenv::DialogAnswerer none;
    byText<QPushButton>(&dialog, "Save")->click();
    EXPECT_TRUE(none.seen().isEmpty());
    EXPECT_EQ(settings_->showLogin(), !showLogin);
    EXPECT_EQ(stored().value("UpdateServerAddress"), "http://updates.example/");
    EXPECT_FALSE(dialog.isVisible());
}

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
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        EXPECT_NE(button->text(), "Clear error log");
    }
}

TEST_F(SettingsDialogTest, StartOnBootAndProtocolRegistrationWriteTheRegistry) {
    using namespace winapi;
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

TEST_F(SettingsDialogTest, FirefoxOutcomesAndTheCaPageOpenOnce) {
    SettingsDialog dialog(settings_.get(), &caPage_, QSslCertificate());
    struct Case {
        bool result;
        bool restart;
        bool password;
        const char* text;
    };
    for (const Case& c :
         {Case{true, true, false, "Firefox configured succesfully for SCS. Restart required."},
          Case{true, false, false, "Firefox configured succesfully for SCS."},
          Case{false, false, true, "Firefox configuration requires password."},
          Case{false, false, false, "Firefox configuration failed."}}) {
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
    QDesktopServices::setUrlHandler("https", &opened, "open");
    for (int i = 0; i < 3; ++i) {
        dialog.show();
    }
    EXPECT_EQ(byText<QPushButton>(&dialog, "Open SCS server certificate download page")->toolTip(), caPage_);
    byText<QPushButton>(&dialog, "Open SCS server certificate download page")->click();
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(opened.urls, QStringList{caPage_});
    EXPECT_FALSE(dialog.isVisible());
}

TEST(AboutDialogTest, PortsScsAndCertificateLines) {
    AboutDialog dialog(nullptr);
    const auto texts = [&] {
        QStringList list;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            list.append(label->text());
        }
        return list;
    };
    EXPECT_TRUE(texts().contains("Open ports:\n"));
    EXPECT_TRUE(texts().contains("Closed ports:\n"));
    dialog.addPort(44304, true);
    dialog.addPort(54984, false);
    dialog.setScsPortStatus(53952, false);
    EXPECT_TRUE(texts().contains("Open ports:\n44304\n"));
    EXPECT_TRUE(texts().contains("Closed ports:\n54984\n"));
    EXPECT_TRUE(texts().contains("SCS interface: cannot connect to port 53952."));
    dialog.setScsPortStatus(53952, true);
    EXPECT_TRUE(texts().contains("SCS interface: running in port 53952."));
    EXPECT_TRUE(texts().contains("Velmora ID 4.1.1.0\nVelmora Oy"));
    EXPECT_TRUE(texts().contains("Certificate expires: Error, can not load certificate!"));
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Velmora ID \u2013 About"));
    // A language change applies every text again, the port lists included.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&dialog, &change);
    EXPECT_TRUE(texts().contains("Open ports:\n44304\n"));
    dialog.clearPorts();
    EXPECT_TRUE(texts().contains("Open ports:\n"));
    EXPECT_TRUE(texts().contains("Closed ports:\n"));
}

} // namespace

#include "settingsdialogs_test.moc"
