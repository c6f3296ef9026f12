// The contactless session time-out that a command request names: through the tray's wiring it
// reaches the status observer on its worker thread, for every login request, valid or not.

#include "Card/nfcsessionwatchdog.h"
#include "Card/statusobserver.h"
#include "app/apptesthelpers.h"
#include "app/lumosmartcard.h"
#include "core/settings.h"
#include "core/versionnumber.h"
#include "server/httpinterface.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <memory>

namespace nfctimeout_test {

// Calls the command server's handlers directly, without HTTP, and follows the NFCTimeout of each
// JSON request to the session watchdog. SetUp has to come before the tray, which opens its ports
// from the settings as it is built. Each case checks the ErrorCode of the answer first and then
// asks the watchdog, on its own thread, for the value it holds. One tray serves all cases, so a
// value stays in the watchdog until a later request replaces it.
class TrayCommandTimeouts : public ::testing::Test {
protected:
    void SetUp() override {
        apptest::privateRuntimeFolder();
        ASSERT_TRUE(apptest::waitForFreePorts({LumoSmartCard::kScsPort, LumoSmartCard::kScsCaPort}));
        const std::uint16_t commandPort = apptest::freePort();
        ASSERT_NE(commandPort, 0);
        apptest::setUserSettings({{"HttpServerPort", QString::number(commandPort)},
                                  {"HttpServerRandomPorts", QVariant()},
                                  {"NotifyUpdate", false},
                                  {"UpdateServerAddress", "https://127.0.0.1:1/"}});
        Settings::instance()->setUseInClosedSystem(true);
    }

    // The session time-out as the status observer's worker holds it, read on that thread after
    // what was queued to it before.
    static int observedTimeout(LumoSmartCard& tray) {
        auto* watchdog = tray.statusObserver()->findChild<NfcSessionWatchdog*>();
        if (watchdog == nullptr) {
            ADD_FAILURE() << "the status observer has no session watchdog";
            return -1;
        }
        // A blocking queued call runs the lambda behind the events already waiting for the
        // watchdog's thread and holds the test until it has run. That makes the reference to this
        // local valid, and it would deadlock if the watchdog lived on the test's own thread.
        int timeout = -1;
        QMetaObject::invokeMethod(
            watchdog, [&timeout, watchdog] { timeout = watchdog->timeout(); }, Qt::BlockingQueuedConnection);
        return timeout;
    }
};

TEST_F(TrayCommandTimeouts, TheNfcTimeoutOfEachRequestReachesTheStatusObserver) {
    const auto tray = std::make_unique<LumoSmartCard>(false, QString(), false, QString(), false, false);
    auto* commands = tray->findChild<HttpInterface*>();
    ASSERT_NE(commands, nullptr);
    const QString version = VersionNumber::currentText();
    using Handler = std::function<QByteArray(HttpInterface&, const QByteArray&)>;
    const Handler login = &HttpInterface::login;
    const Handler sign = &HttpInterface::sign;
    const Handler nfcLogin = &HttpInterface::nfcLogin;
    struct Case {
        const char* name;
        Handler handler;
        QJsonObject request;
        int code;
        int timeout;
    };
    // Neighbouring cases expect different values, so one left from the case before cannot pass.
    // The empty login follows 42 and expects 10, which shows that a missing NFCTimeout writes the
    // default instead of keeping the last value.
    const Case cases[] = {
        {"login without a version", login, {{"NFCTimeout", 7}}, 1006, 7},
        {"login, nothing to sign", login, {{"NFCTimeout", 42}, {"MinVersion", version}}, 1190, 42},
        {"empty login: the default", login, {}, 1020, 10},
        {"sign, nothing to sign", sign, {{"NFCTimeout", 25}, {"MinVersion", version}}, 1190, 25},
        {"contactless login, version too new",
         nfcLogin,
         {{"NFCTimeout", 3}, {"MinVersion", "99.0.0.0"}},
         1006,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject answer =
            QJsonDocument::fromJson(c.handler(*commands, QJsonDocument(c.request).toJson())).object();
        EXPECT_EQ(answer.value("ErrorCode").toInt(), c.code);
        EXPECT_EQ(observedTimeout(*tray), c.timeout);
    }
}

} // namespace nfctimeout_test
