#include "core/dialogs/dialogrunners.h"
#include "core/dialogs/timeoutinputdialog.h"
#include "core/dialogs/timeoutnotifydialog.h"
#include "core/translator.h"
#include "support/dialoganswerer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QTranslator>

namespace {

TEST(DialogResources, IconAndLogoExist) {
    EXPECT_FALSE(QPixmap(QStringLiteral(":/icons/logo.png")).isNull());
    EXPECT_FALSE(QPixmap(QStringLiteral(":/images/Halsi_logo_fi.png")).isNull());
    // The logo under the PIN field is shown at a tenth of its size, keeping its proportions.
    TimeoutInputDialog dialog;
    const QPixmap shown = dialog.findChild<QLabel*>(QStringLiteral("logoLabel"))->pixmap();
    const QPixmap full(QStringLiteral(":/images/Halsi_logo_fi.png"));
    EXPECT_EQ(shown.size(), full.size().scaled(full.width() / 10, full.height() / 10, Qt::KeepAspectRatio));
}

class Catalogue : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        const QString name = QStringLiteral(":/languages/languages_") + QLatin1String(GetParam()) + ".qm";
        ASSERT_TRUE(translator_.load(name)) << name.toStdString();
        QCoreApplication::installTranslator(&translator_);
    }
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
    const Expected expected = language == "fi"
                                  ? Expected{"Syötä PIN1:", "Lue kortti", "Peruuta", "Yritä uudelleen"}
                              : language == "sv" ? Expected{"Ange PIN1:", "Läs kort", "Avbryt", "Försök igen"}
                                                 : Expected{"Insert PIN1:", "Read card", "Cancel", "Retry"};
    TimeoutInputDialog input;
    EXPECT_EQ(input.findChild<QLabel*>(QStringLiteral("promptLabel"))->text(),
              QString::fromUtf8(expected.prompt));
    EXPECT_EQ(input.windowTitle(), QStringLiteral("Velmora ID"));
    TimeoutNotifyDialog notify;
    EXPECT_EQ(notify.findChild<QPushButton*>(QStringLiteral("readCardButton"))->text(),
              QString::fromUtf8(expected.readCard));
    EXPECT_EQ(notify.findChild<QPushButton*>(QStringLiteral("cancelButton"))->text(),
              QString::fromUtf8(expected.cancel));

    // The runners' own texts belong to the free functions' context.
    testenv::DialogAnswerer answers;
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
    const auto prompt = [] {
        TimeoutInputDialog dialog;
        return dialog.findChild<QLabel*>(QStringLiteral("promptLabel"))->text();
    };
    EXPECT_EQ(prompt(), QStringLiteral("Syötä PIN1:"));
    for (const char* code : {"xx", "de", ""}) {
        EXPECT_FALSE(loadTranslator(QLatin1String(code))) << code;
        EXPECT_EQ(prompt(), QStringLiteral("Syötä PIN1:")) << code;
        EXPECT_EQ(QLocale().language(), QLocale::Finnish) << code;
    }
    ASSERT_TRUE(loadTranslator(QStringLiteral("sv")));
    EXPECT_EQ(prompt(), QStringLiteral("Ange PIN1:"));
    ASSERT_TRUE(loadTranslator(QStringLiteral("en")));
    EXPECT_EQ(prompt(), QStringLiteral("Insert PIN1:"));
}

INSTANTIATE_TEST_SUITE_P(Languages, Catalogue, ::testing::Values("en", "fi", "sv"));

} // namespace
