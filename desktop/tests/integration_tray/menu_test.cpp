// The tray menu's card-operation entries with the simulated card, offscreen: each opens the
// window of its operation (answered here as a user who changes their mind).

#include "traysupport.h"

#include "app/lumosmartcard.h"
#include "core/settings.h"
#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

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

} // namespace
