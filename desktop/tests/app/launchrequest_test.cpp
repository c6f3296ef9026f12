// Launch requests: which URL is opened and which program gets it.

#include "core/launchrequest.h"
#include "core/settings.h"

#include <gtest/gtest.h>

namespace {

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores. request and custom are passed to resolveLaunchRequest,
// loginCommand is stored in the settings first, and the last three fields are the expected plan.
// An empty program means that no program is named for the URL; a refused row expects both url and
// program to be empty.
struct LaunchCase {
    const char* name;
    QString request;
    bool custom;
    QString loginCommand;
    bool refused;
    QString url;
    QStringList program;
};

class LaunchRequests : public ::testing::TestWithParam<LaunchCase> {
protected:
    void SetUp() override {
        Settings* settings = Settings::instance();
        // A request picks an entry by its first field. The entries differ in one point each: a
        // quoted placeholder, placeholders written as %7B and %7D, an empty URL, and a scheme that
        // is refused.
        settings->setCustomLaunchCommands({
            {"mine", "/opt/prog \"{URL}\" --flag", "https://p.test/s?port={PORT}", "Mine"},
            {"encoded", "/opt/prog --u=%7BURL%7D", "https://p.test/%7BPORT%7D", "Encoded"},
            {"nourl", "/opt/prog {URL}", "", "No URL"},
            {"ftp", "", "ftp://p.test/{PORT}", "Ftp"},
        });
        settings->setLoginLaunchCommand(GetParam().loginCommand);
    }
    // Settings is one object for the whole process, so both values are emptied again; otherwise
    // later tests would resolve their requests with these commands.
    void TearDown() override {
        Settings::instance()->setCustomLaunchCommands({});
        Settings::instance()->setLoginLaunchCommand(QString());
    }
};

TEST_P(LaunchRequests, Resolve) {
    const LaunchCase& c = GetParam();
    // The port is the same for all rows, which is why 44304 appears in the expected URLs that had
    // a port placeholder.
    const LaunchPlan plan = resolveLaunchRequest(44304, c.request, c.custom);
    EXPECT_EQ(plan.refused, c.refused);
    EXPECT_EQ(plan.url, c.url);
    EXPECT_EQ(plan.program, c.program);
}

// Ends in the port that Resolve passes in; the two have to change together.
const QString kLogin = QStringLiteral("https://lumo.velmora.fi/User/PortSelectLogin/44304");

INSTANTIATE_TEST_SUITE_P(
    Table, LaunchRequests,
    ::testing::Values(
        LaunchCase{"DefaultInBrowser", "default", false, "", false, kLogin, {}},
        LaunchCase{"DefaultWithPrefix", "lumosmartcard://default", true, "", false, kLogin, {}},
        LaunchCase{"PrefixInCapitals", "LUMOSMARTCARD:default", false, "", false, kLogin, {}},
        LaunchCase{"DefaultWithLoginProgram",
                   "default",
                   false,
                   "/usr/bin/browser --new {URL}",
                   false,
                   kLogin,
                   {"/usr/bin/browser", "--new", kLogin}},
        LaunchCase{"CapitalDefaultIsUrl", "Default", false, "", false, "https://Default", {}},
        LaunchCase{"CustomCommand",
                   "mine",
                   false,
                   "",
                   false,
                   "https://p.test/s?port=44304",
                   {"/opt/prog", "https://p.test/s?port=44304", "--flag"}},
        LaunchCase{"CustomCommandEncodedPlaceholders",
                   "encoded",
                   false,
                   "",
                   false,
                   "https://p.test/44304",
                   {"/opt/prog", "--u=https://p.test/44304"}},
        LaunchCase{"CustomWithoutUrlIsUrl", "nourl", false, "", false, "https://nourl", {}},
        LaunchCase{"CustomWithOtherSchemeRefused", "ftp", false, "", true, "", {}},
        LaunchCase{"PortPlaceholderGetsHttps", "x.test/{PORT}", false, "", false, "https://x.test/44304", {}},
        LaunchCase{"PortWithCustomCommand",
                   "lumosmartcard://https://x.test/a?p={PORT_WITH_CUSTOM_COMMAND}",
                   false,
                   "/bin/rec {URL}",
                   false,
                   "https://x.test/a?p=44304",
                   {"/bin/rec", "https://x.test/a?p=44304"}},
        LaunchCase{"ShellTextStaysOneArgument",
                   "https://x.test/$(id);a&b|c",
                   true,
                   "/bin/rec {URL}",
                   false,
                   "https://x.test/$(id);a&b|c",
                   {"/bin/rec", "https://x.test/$(id);a&b|c"}},
        LaunchCase{
            "LoopbackHttp", "http://127.0.0.1:{PORT}/a", false, "", false, "http://127.0.0.1:44304/a", {}},
        LaunchCase{"BlankRefused", "https://x.test/a b", false, "", true, "", {}},
        LaunchCase{"QuoteRefused", "https://x.test/a\"b", true, "/bin/rec {URL}", true, "", {}},
        LaunchCase{"TabRefused", "https://x.test/a\tb", false, "", true, "", {}},
        LaunchCase{"FileSchemeBecomesHttpsHost",
                   "file:///etc/passwd",
                   false,
                   "",
                   false,
                   "https://file:///etc/passwd",
                   {}},
        LaunchCase{"JavascriptRefused", "javascript:alert(1)", false, "", true, "", {}},
        LaunchCase{"OtherHttpLikeSchemeRefused", "httpx://x.test/", false, "", true, "", {}},
        LaunchCase{"NoHostRefused", "https://", false, "", true, "", {}}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

TEST(LaunchRequestText, RefusedCharacters) {
    // An encoded blank, %20, is accepted; the raw blank in the list below is not.
    EXPECT_FALSE(hasRefusedUrlCharacters("https://x.test/a?b=c&d=%20"));
    // Besides blanks, quotes and the backtick, the list holds characters that are hard to see in a
    // URL: carriage return, delete (0x7f), the right-to-left override (0x202e) and the no-break
    // space (0x00a0).
    for (const QString& text : {QString("a b"), QString("a'b"), QString("a`b"), QString("a\"b"),
                                QString("a\rb"), QString("a") + QChar(0x7f),
                                QString("a") + QChar(0x202e) + "b", QString("a") + QChar(0x00a0) + "b"}) {
        EXPECT_TRUE(hasRefusedUrlCharacters(text)) << text.toStdString();
    }
}

} // namespace
