/*
 * Checks the texts and images the user sees, with the texts in English, Finnish and Swedish.
 * Catalogue installs a translator of its own around each parameterised case, while the other
 * language tests go through loadTranslator(), whose effect is application-wide and lasts until the
 * next successful load; they therefore finish in English. WindowLanguages holds a table that pairs
 * a factory for each window with an expected text per language. One test builds the windows after
 * a switch, another keeps them open across switches, and shownTexts() gathers what they display.
 */
#include "Card/cardbuffer.h"
#include "core/dialogs/changepindialog.h"
#include "core/dialogs/dialogrunners.h"
#include "core/dialogs/selectcertdialog.h"
#include "core/dialogs/timeoutinputdialog.h"
#include "core/dialogs/timeoutnotifydialog.h"
#include "core/settings.h"
#include "core/translator.h"
#include "dialogs/aboutdialog.h"
#include "dialogs/diagnosticsdialog.h"
#include "dialogs/errorreportdialog.h"
#include "dialogs/readersandcardsdialog.h"
#include "dialogs/senderrorreportdialog.h"
#include "dialogs/settingsdialog.h"
#include "dialogs/softwareupdater.h"
#include "signing/documentsigningdialog.h"
#include "support/dialoganswerer.h"
#include "support/settingsfixture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QTranslator>

#include <functional>
#include <memory>

namespace {

TEST(DialogResources, IconAndLogoExist) {
    // QPixmap reports a missing resource just by being null, so a path left out of the resource
    // file would otherwise go unnoticed.
    EXPECT_FALSE(QPixmap(QStringLiteral(":/icons/logo.png")).isNull());
    EXPECT_FALSE(QPixmap(QStringLiteral(":/images/Halsi_logo_fi.png")).isNull());
    // The logo under the PIN field is shown at a tenth of its size, keeping its proportions.
    TimeoutInputDialog dialog;
    const QPixmap shown = dialog.findChild<QLabel*>(QStringLiteral("logoLabel"))->pixmap();
    const QPixmap full(QStringLiteral(":/images/Halsi_logo_fi.png"));
    // The tenths are whole-number divisions and the result must fit inside that box with its
    // proportions kept. An image of 405 by 123 would give a box of 40 by 12 and a logo of 39 by
    // 12.
    EXPECT_EQ(shown.size(), full.size().scaled(full.width() / 10, full.height() / 10, Qt::KeepAspectRatio));
}

// Runs each test once per language code, with just that catalogue loaded from the resources and
// without going through loadTranslator().
class Catalogue : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const QString name = QStringLiteral(":/languages/languages_") + QLatin1String(GetParam()) + ".qm";
        // A fatal failure in SetUp() skips the test body, so a missing catalogue is reported once
        // instead of as a row of wrong texts.
        ASSERT_TRUE(translator_.load(name)) << name.toStdString();
        // Must come before the test creates its dialogs, as these look up their texts while they
        // are built. Qt asks the translator installed last first.
        QCoreApplication::installTranslator(&translator_);
    }
    // The translator belongs to the fixture, so it is taken out of the application before the
    // fixture goes away.
    void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

private:
    QTranslator translator_;
};

TEST_P(Catalogue, DialogTextsAreTranslated) {
    struct Expected {
        const char* prompt;
        const char* readCard;
        const char* cancel;
        const char* retry;
    };
    const std::string language = GetParam();
    // Any code other than "fi" and "sv" falls through to the English texts, so a language added to
    // the suite needs a branch here.
    const Expected expected = language == "fi"
                                  ? Expected{"Syötä PIN1:", "Lue kortti", "Peruuta", "Yritä uudelleen"}
                              : language == "sv" ? Expected{"Ange PIN1:", "Läs kort", "Avbryt", "Försök igen"}
                                                 : Expected{"Insert PIN1:", "Read card", "Cancel", "Retry"};
    TimeoutInputDialog input;
    EXPECT_EQ(input.findChild<QLabel*>(QStringLiteral("promptLabel"))->text(),
              QString::fromUtf8(expected.prompt));
    // The title is the same in all three languages.
    EXPECT_EQ(input.windowTitle(), QStringLiteral("Velmora ID"));
    TimeoutNotifyDialog notify;
    EXPECT_EQ(notify.findChild<QPushButton*>(QStringLiteral("readCardButton"))->text(),
              QString::fromUtf8(expected.readCard));
    EXPECT_EQ(notify.findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(),
              QString::fromUtf8(expected.cancel));

    // The runners' own texts belong to the free functions' context.
    testenv::DialogAnswerer answers;
    // askRetry() opens its message box and blocks, so the checks run inside the queued answer. The
    // click on Retry both closes the box and makes askRetry() return true.
    answers.then([&](QWidget* shown) {
        auto* box = static_cast<QMessageBox*>(shown);
        EXPECT_EQ(box->button(QMessageBox::Retry)->text(), QString::fromUtf8(expected.retry));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Velmora ID"));
        box->button(QMessageBox::Retry)->click();
    });
    EXPECT_TRUE(askRetry(QStringLiteral("?")));
}

// A language whose catalogue does not load (a web page may name any code) changes nothing: the
// texts of the next dialog and the locale stay those of the language in use.
TEST(LoadTranslator, UnknownLanguageKeepsTheCurrentOne) {
    ASSERT_TRUE(loadTranslator(QStringLiteral("fi")));
    // Builds a new dialog on every call, so the text comes from the translator in force at that
    // moment.
    const auto prompt = [] {
        TimeoutInputDialog dialog;
        return dialog.findChild<QLabel*>(QStringLiteral("promptLabel"))->text();
    };
    EXPECT_EQ(prompt(), QStringLiteral("Syötä PIN1:"));
    // "de" is a real language code without a catalogue here, so a well-formed code alone must not
    // count as success.
    for (const char* code : {"xx", "de", ""}) {
        EXPECT_FALSE(loadTranslator(QLatin1String(code))) << code;
        EXPECT_EQ(prompt(), QStringLiteral("Syötä PIN1:")) << code;
        // A default-constructed QLocale is the application's default locale. It would be wrong
        // here if loadTranslator() changed the locale before it knew that the catalogue loads.
        EXPECT_EQ(QLocale().language(), QLocale::Finnish) << code;
    }
    // The failed attempts must not block a later valid switch.
    ASSERT_TRUE(loadTranslator(QStringLiteral("sv")));
    EXPECT_EQ(prompt(), QStringLiteral("Ange PIN1:"));
    // Ends in English because the loaded language outlives this test.
    ASSERT_TRUE(loadTranslator(QStringLiteral("en")));
    EXPECT_EQ(prompt(), QStringLiteral("Insert PIN1:"));
}

// Creates three runs of each Catalogue test, one per code.
INSTANTIATE_TEST_SUITE_P(Languages, Catalogue, ::testing::Values("en", "fi", "sv"));

// Every text a window shows: its title, its labels, buttons and group titles.
QStringList shownTexts(const QWidget* window) {
    QStringList texts{window->windowTitle()};
    // findChildren() searches the whole tree and includes hidden widgets, so texts on pages not
    // currently in front are collected too.
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        texts.append(label->text());
    }
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        texts.append(button->text());
    }
    for (const QGroupBox* group : window->findChildren<QGroupBox*>()) {
        texts.append(group->title());
    }
    return texts;
}

// One window of the program and a text of it in English, Finnish and Swedish.
struct WindowText {
    const char* window;
    // A factory and not a finished window, so the caller decides which language is loaded when the
    // window is built.
    std::function<std::unique_ptr<QWidget>()> make;
    const char* en;
    const char* fi;
    const char* sv;

    // Codes other than "fi" and "sv" give the English text.
    const char* in(const QString& language) const {
        return language == "fi" ? fi : language == "sv" ? sv : en;
    }
};

// The program's windows, built as the tray object builds them (the card buffer reads no card in
// this test program: the readers-and-cards window shows its "no readers" page).
class WindowLanguages : public ::testing::Test {
protected:
    void SetUp() override {
        // Must happen before windows() is called, since that hands the raw settings pointer to the
        // factories.
        settings_ = files_.open();
        settings_->setUpdateServerAddress(QStringLiteral("https://update.velmora.fi/"));
    }
    // Back to the untranslated texts for the other tests of this program.
    void TearDown() override { loadTranslator(QStringLiteral("en")); }

    // The factories capture plain pointers to the fixture's settings and card buffer, so the
    // windows they make must be destroyed before the fixture. A window may have several rows, each
    // checking another text: the settings window is listed for its button, its title and the label
    // about retries.
    QList<WindowText> windows() {
        Settings* settings = settings_.get();
        CardBuffer* cardBuffer = &cardBuffer_;
        return {
            {"settings",
             [settings] { return std::make_unique<SettingsDialog>(settings, nullptr, QSslCertificate()); },
             "Save", "Tallenna", "Spara"},
            {"settings title",
             [settings] { return std::make_unique<SettingsDialog>(settings, nullptr, QSslCertificate()); },
             "Velmora ID \u2013 Settings", "Velmora ID \u2013 Asetukset", "Velmora ID \u2013 Inställningar"},
            {"settings retries",
             [settings] { return std::make_unique<SettingsDialog>(settings, nullptr, QSslCertificate()); },
             "automatic login retries (0\u20135).", "automaattista uutta kirjautumisyritystä (0\u20135).",
             "automatiska nya inloggningsförsök (0\u20135)."},
            {"about", [] { return std::make_unique<AboutDialog>(nullptr); }, "Close", "Sulje", "Stäng"},
            {"diagnostics",
             [] { return std::make_unique<DiagnosticsDialog>(nullptr, nullptr, nullptr, nullptr); },
             "Test login", "Testaa kirjautuminen", "Testa inloggning"},
            {"error report",
             [] { return std::make_unique<ErrorReportDialog>(nullptr, nullptr, nullptr, nullptr); },
             "Send error report", "Lähetä virheraportti", "Skicka felrapport"},
            {"send error report", [] { return std::make_unique<SendErrorReportDialog>(true); }, "Save PDF",
             "Tallenna PDF", "Spara PDF"},
            {"readers and cards",
             [cardBuffer] { return std::make_unique<ReadersAndCardsDialog>(cardBuffer, nullptr); },
             "No readers found.", "Lukijoita ei löytynyt.", "Inga läsare hittades."},
            {"document signing", [cardBuffer] { return std::make_unique<DocumentSigningDialog>(cardBuffer); },
             "Browse", "Selaa", "Bläddra"},
            {"certificate choice", [] { return std::make_unique<SelectCertDialog>(QStringLiteral("?")); },
             "Cancel", "Peruuta", "Avbryt"},
            {"PIN change", [] { return std::make_unique<ChangePinDialog>(); }, "Cancel", "Peruuta", "Avbryt"},
            {"PIN entry", [] { return std::make_unique<TimeoutInputDialog>(); }, "Cancel", "Peruuta",
             "Avbryt"},
            {"card wait", [] { return std::make_unique<TimeoutNotifyDialog>(); }, "Read card", "Lue kortti",
             "Läs kort"},
        };
    }

    // Members are destroyed in reverse order, so the settings object goes before the files it was
    // opened from.
    testenv::SettingsFiles files_;
    std::unique_ptr<Settings> settings_;
    CardBuffer cardBuffer_;
};

TEST_F(WindowLanguages, EveryWindowOpensInTheLoadedLanguage) {
    for (const QString language : {"fi", "sv"}) {
        ASSERT_TRUE(loadTranslator(language));
        for (const WindowText& window : windows()) {
            // Built after the language was loaded, so this covers the texts set during
            // construction; following a later switch is tested separately below.
            const std::unique_ptr<QWidget> widget = window.make();
            const QStringList texts = shownTexts(widget.get());
            // contains() compares whole entries, so the expected string must equal a complete
            // label, button or title and not just a part of one.
            EXPECT_TRUE(texts.contains(QString::fromUtf8(window.in(language))))
                << window.window << " in " << language.toStdString() << ": "
                << texts.join(" | ").toStdString();
        }
    }
}

TEST_F(WindowLanguages, OpenWindowsFollowALanguageSwitch) {
    // The windows are built in English, so a Finnish or Swedish text found later can come just
    // from their reaction to the switch.
    ASSERT_TRUE(loadTranslator(QStringLiteral("en")));
    // Kept for the whole test because open[i] is matched with table[i] by position.
    const QList<WindowText> table = windows();
    std::vector<std::unique_ptr<QWidget>> open;
    for (const WindowText& window : table) {
        open.push_back(window.make());
        open.back()->QWidget::show(); // the window only, not the slots that read cards or run checks
    }
    // The last step returns to English, which shows that the source texts come back after a
    // translation.
    for (const QString language : {"fi", "sv", "en"}) {
        ASSERT_TRUE(loadTranslator(language));
        QCoreApplication::processEvents(); // the language change reaches every window as an event
        for (qsizetype i = 0; i < table.size(); ++i) {
            const QStringList texts = shownTexts(open[size_t(i)].get());
            EXPECT_TRUE(texts.contains(QString::fromUtf8(table[i].in(language))))
                << table[i].window << " after the switch to " << language.toStdString() << ": "
                << texts.join(" | ").toStdString();
        }
    }
}

TEST_F(WindowLanguages, APinDialogKeepsItsCallersTextsOnASwitch) {
    ASSERT_TRUE(loadTranslator(QStringLiteral("en")));
    ChangePinDialog dialog;
    dialog.setTitle(QStringLiteral("Activate card"));
    dialog.setOldPinLabel(QStringLiteral("PUK:"));
    dialog.QWidget::show();
    ASSERT_TRUE(loadTranslator(QStringLiteral("fi")));
    QCoreApplication::processEvents();
    const QStringList texts = shownTexts(&dialog);
    // The first two texts were set by the caller and must survive the switch; the last two are the
    // dialog's own and must now be Finnish. Retranslating every label would overwrite "PUK:" with
    // the default one.
    for (const char* expected : {"Activate card", "PUK:", "Vahvista uusi PIN:", "Peruuta"}) {
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected)))
            << expected << ": " << texts.join(" | ").toStdString();
    }
}

TEST_F(WindowLanguages, UpdaterMessagesInTheLoadedLanguage) {
    ASSERT_TRUE(loadTranslator(QStringLiteral("fi")));
    SoftwareUpdater updater(settings_.get());
    testenv::DialogAnswerer answers;
    // Queued first, because the updater's message is modal and would block the next call.
    answers.accept();
    // Called directly without a request before it, which leads to the failure message and needs no
    // network.
    updater.checkForUpdateResponse(); // no answer from the service
    // Exactly one message may appear; the check also guards the access to the first entry below.
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_TRUE(answers.seen()[0].texts.contains(QString::fromUtf8("Päivitysten tarkistus epäonnistui.")))
        << answers.seen()[0].texts.join(" | ").toStdString();
}

} // namespace
