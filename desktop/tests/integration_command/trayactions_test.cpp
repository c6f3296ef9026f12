// The tray menu's card actions (activation, PIN change and unblocking) share the command
// interface's busy lock with the card commands: while a command holds the card, each action
// returns at once without a window of its own; once the command has answered, they work again.

#include "commandsupport.h"

#include "server/cardoperationlock.h"

#include "integration_card/simulatedcards.h"
#include "support/dialoganswerer.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMetaObject>
#include <QMutex>

#include <mutex>

namespace trayactions_test {

const bool g_widgets = testenv::requireWidgets();

using command::CommandEnvironment;
using Action = void (HttpInterface::*)();

const std::pair<const char*, Action> kActions[] = {
    {"Activate card", &HttpInterface::activateCard},
    {"Change PIN1", &HttpInterface::changePin1},
    {"Change PIN2", &HttpInterface::changePin2},
    {"Unlock PIN1 with PUK", &HttpInterface::unlockPin1},
    {"Unlock PIN2 with PUK", &HttpInterface::unlockPin2},
};

class TrayCardActions : public ::testing::Test {
protected:
    void SetUp() override {
        env = std::make_unique<CommandEnvironment>();
        env->showOnly({2});
    }
    std::unique_ptr<CommandEnvironment> env;
};

// A "/login" waits in its PIN dialog; the user picks each card action from the tray menu meanwhile
// (each a menu click handled by the dialog's event loop). None opens a window: a window would be
// an unexpected dialog here. Then the user cancels the PIN dialog.
TEST_F(TrayCardActions, RefusedWhileALoginWaitsForItsPin) {
    HttpInterface& commands = env->commandInterface();
    testenv::DialogAnswerer answers;
    answers.then([&commands](QWidget* dialog) {
        for (const auto& [name, action] : kActions) {
            QMetaObject::invokeMethod(&commands, action, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(static_cast<QDialog*>(dialog), &QDialog::reject, Qt::QueuedConnection);
    });
    const QJsonObject login = env->post("/login", command::loginBody("tray")).json();
    EXPECT_EQ(login.value("ErrorCode").toInt(), 1002);
    ASSERT_EQ(answers.seen().size(), 1);
    EXPECT_EQ(answers.seen().first().className, "TimeoutInputDialog");
    EXPECT_FALSE(HttpInterface::cardOperationInProgress());

    // The login has answered: the same action opens the PIN change.
    answers.cancel();
    commands.changePin1();
    ASSERT_EQ(answers.seen().size(), 2);
    EXPECT_EQ(answers.seen().last().className, "ChangePinDialog");
    EXPECT_FALSE(HttpInterface::cardOperationInProgress());
}

// The same for any holder of the lock (a "/sign", "/activate" or "/getcards" in progress), and
// the lock stays with its holder.
TEST_F(TrayCardActions, RefusedWhileTheLockIsHeld) {
    HttpInterface& commands = env->commandInterface();
    {
        testenv::DialogAnswerer noWindows;
        std::unique_lock<QMutex> held(cardOperationMutex());
        for (const auto& [name, action] : kActions) {
            SCOPED_TRACE(name);
            (commands.*action)();
            EXPECT_TRUE(HttpInterface::cardOperationInProgress());
        }
        EXPECT_TRUE(noWindows.seen().isEmpty());
    }
    EXPECT_FALSE(HttpInterface::cardOperationInProgress());

    // Each action opens its window once the lock is free, and gives the lock back after it.
    for (const auto& [name, action] : kActions) {
        SCOPED_TRACE(name);
        testenv::DialogAnswerer answers;
        answers.cancel();
        (commands.*action)();
        EXPECT_EQ(answers.seen().size(), 1);
        EXPECT_FALSE(HttpInterface::cardOperationInProgress());
    }
}

} // namespace trayactions_test
