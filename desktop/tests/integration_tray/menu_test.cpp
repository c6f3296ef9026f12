// The tray menu's card-operation entries with the simulated card, offscreen: each opens the
// window of its operation (answered here as a user who changes their mind).

#include "traysupport.h"

#include "Card/cardcertificate.h"
#include "app/lumosmartcard.h"
#include "core/settings.h"
#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCryptographicHash>
#include <QDateTime>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>

namespace {

using namespace traytest;

const bool g_widgets = testenv::requireWidgets();

QAction* entry(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

TEST(TrayMenu, CardOperationEntriesOpenTheirWindows) {
    ASSERT_TRUE(waitForFreePorts({LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}));
    setUserSettings({{"HttpServerPort", QString::number(freePort())}});
    Settings::instance()->setUseInClosedSystem(true);
    sim::cardEnv({"insert", "0"});
    LumoSmartCard tray(false, QString(), false, QString(), false, false);

    const struct {
        const char* entry;
        const char* text; // a label of the window that opens
    } cases[] = {
        {"Change PIN1", "Old PIN"},
        {"Change PIN2", "Old PIN"},
        {"Unlock PIN1 with PUK", "PUK:"},
        {"Unlock PIN2 with PUK", "PUK:"},
        {"Activate card", "Activation PIN (PUK):"},
    };
    for (const auto& c : cases) {
        QAction* action = entry(tray.menu(), c.entry);
        ASSERT_NE(action, nullptr) << c.entry;
        testenv::DialogAnswerer answers;
        answers.cancel();
        action->trigger();
        ASSERT_FALSE(answers.seen().isEmpty()) << c.entry;
        EXPECT_EQ(answers.seen().first().className, "ChangePinDialog") << c.entry;
        const QString texts = answers.seen().first().texts.join(" | ");
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.text))) << c.entry << ": " << texts.toStdString();
    }
}

TEST(TrayMenu, DeveloperPanelTestLoginSignsWithTheHoldersCard) {
    ASSERT_TRUE(waitForFreePorts({LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}));
    setUserSettings({{"HttpServerPort", QString::number(freePort())}});
    Settings::instance()->setUseInClosedSystem(true);
    sim::cardEnv({"insert", "0"});
    ASSERT_TRUE(sim::waitForCard(0, true));
    LumoSmartCard tray(true, QString(), false, QString(), false, false);
    Settings::instance()->setDebugLog(false);

    // The panel's registration field, data field and "Test login" button.
    auto* regNumber = tray.findChild<QLineEdit*>();
    QTextEdit* data = nullptr;
    for (QTextEdit* edit : tray.findChildren<QTextEdit*>()) {
        if (!edit->isReadOnly()) {
            data = edit;
        }
    }
    QPushButton* testLogin = nullptr;
    for (QPushButton* button : tray.findChildren<QPushButton*>()) {
        if (button->text() == "Test login") {
            testLogin = button;
        }
    }
    ASSERT_NE(regNumber, nullptr);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(testLogin, nullptr);

    CardCertificate holder;
    holder.setCertificateDer(sim::cardFile(0, "auth"));
    const QString text = QStringLiteral("panel login %1").arg(QDateTime::currentMSecsSinceEpoch());
    data->setPlainText(text);
    // The login test hashes the data with SHA-1 and the card signs the hash.
    const QString hashed =
        QString(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().toUpper());

    // The holder's card: PIN1 is asked and the card signs.
    {
        regNumber->setText(holder.serialNumber());
        sim::resetApduLog(0);
        testenv::DialogAnswerer answers;
        answers.typePin(QString::fromLatin1(sim::kPin1));
        testLogin->click();
        EXPECT_TRUE(answers.done());
        const QString log = sim::apduLog(0).join('\n').toUpper();
        EXPECT_TRUE(log.contains(hashed)) << log.toStdString();
    }
    // Another holder's number: their card is not here; no PIN is asked and nothing is signed.
    {
        regNumber->setText("010101-0000");
        sim::resetApduLog(0);
        testenv::DialogAnswerer noDialogs;
        testLogin->click();
        const QString log = sim::apduLog(0).join('\n').toUpper();
        EXPECT_FALSE(log.contains("002A9E9A")) << log.toStdString();
    }
}

} // namespace
