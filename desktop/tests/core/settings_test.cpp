#include "core/messagelogger.h"
#include "core/settings.h"
#include "support/settingsfixture.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testenv::SettingsFiles;

QByteArray b64(const QByteArray& text) {
    return text.toBase64();
}

// Gives the form in which a quoted INI value comes back from readWithConfigParser, which leaves
// the quotes in place. Latin-1 is enough because the callers pass Base64 text.
QString quoted(const QByteArray& text) {
    return "\"" + QString::fromLatin1(text) + "\"";
}

// QSettings cannot be copied or moved, so this has to return the temporary directly and rely on
// guaranteed elision; a named local would not compile.
QSettings userView(const SettingsFiles& files) {
    return QSettings(files.userFile(), QSettings::IniFormat);
}

// Shared by the load without any file and by resetToDefaults(), so a changed default has to hold
// on both paths. It looks at the object in memory, not at the files: after a reset the two can
// differ, as the random port range shows in ResetToDefaultsWritesBothFiles. The two counters
// compared with "0" are kept as text, unlike the integer timeouts.
void expectBuiltInDefaults(const Settings& s) {
    EXPECT_EQ(s.language(), "en");
    EXPECT_TRUE(s.notifyUpdate());
    EXPECT_TRUE(s.notifyPartialConnection());
    EXPECT_TRUE(s.showLogin());
    EXPECT_TRUE(s.allowLogging());
    EXPECT_FALSE(s.debugLog());
    EXPECT_EQ(s.errorlogPath(), s.dataDir() + "/Error.log");
    EXPECT_EQ(s.serverAddress(), "https://lumo.velmora.fi/");
    EXPECT_TRUE(s.registerCards());
    EXPECT_TRUE(s.installMoivaRoot());
    EXPECT_FALSE(s.installShortcut());
    EXPECT_EQ(s.waitCardTimeout(), "0");
    EXPECT_EQ(s.loginAutoRetryCount(), "0");
    EXPECT_EQ(s.loginLaunchCommand(), "");
    EXPECT_TRUE(s.customLaunchCommands().isEmpty());
    EXPECT_EQ(s.httpServerPorts(), (QList<std::uint16_t>{44304, 54984, 64007}));
    EXPECT_EQ(s.httpServerRandomPorts(), (QList<PortRange>{{49152, 65535}}));
    EXPECT_EQ(s.httpsTimeout(), 1500);
    EXPECT_EQ(s.pin1BufferTimeout(), 0);
    EXPECT_FALSE(s.disableOldTLS());
    EXPECT_EQ(s.encryptedCertificatePassword(), "");
    EXPECT_EQ(s.validityPollInterval(), 10);
    EXPECT_FALSE(s.useInClosedSystem());
    EXPECT_TRUE(s.cleanCertStoreOnCardRemoval());
    EXPECT_TRUE(s.excludedReaders().isEmpty());
    EXPECT_TRUE(s.excludedCardTypes().isEmpty());
    EXPECT_TRUE(s.startOnBoot());
    EXPECT_EQ(s.timeStampServer(), "");
    EXPECT_FALSE(s.latestVersion().isValid());
    EXPECT_FALSE(s.releaseDate().isValid());
    EXPECT_FALSE(s.releaseCheckTime().isValid());
}

// Load over INI fixtures ------------------------------------------------------------------------

struct LoadCase {
    // Also becomes the last part of the test's name and is compared as text in the Fixture test,
    // so it must be unique and made of letters and digits.
    const char* name;
    const char* global; // null: no machine-wide file
    const char* user;   // null: no user file
    // Runs while the Settings object is still open. An ASSERT inside it leaves the lambda, not the
    // test that called it.
    std::function<void(const Settings&, const SettingsFiles&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

const QByteArray kLaunchList =
    b64("portal*Portal*firefox %URL%*https://portal.example/|mail*Mail**https://mail.example/");

const LoadCase kLoadCases[] = {
    {"NeitherFile", nullptr, nullptr,
     [](const Settings& s, const SettingsFiles& f) {
         expectBuiltInDefaults(s);
         // Even without any input the load creates the user file and stamps it, so that the next
         // start takes the same-version path.
         EXPECT_EQ(userView(f).value("CurrentVersion").toString(), "4.1.1.0");
     }},
    {"FirstStartCopiesEveryMachineWideKey",
     "[General]\nlanguage=fi\nNotifyUpdate=false\nWaitCardTimeout=30\nHttpServerPort=\"1000,2000\"\n"
     "ExcludedReaders=Reader A, Reader B\nExcludedCardTypes=AMMATTIKORTTI, identity "
     "card\nPin1BufferTimeout=60\n"
     "CurrentVersion=3.0.0.0\n",
     nullptr,
     [](const Settings& s, const SettingsFiles& f) {
         // The port list is quoted in the INI text and so stays one string, while the unquoted
         // reader and card lists are split at the commas by Qt and lose the space after each
         // comma. Card names may be in Finnish or English and in either letter case.
         EXPECT_EQ(s.language(), "fi");
         EXPECT_FALSE(s.notifyUpdate());
         EXPECT_EQ(s.waitCardTimeout(), "30");
         EXPECT_EQ(s.httpServerPorts(), (QList<std::uint16_t>{1000, 2000}));
         EXPECT_EQ(s.excludedReaders(), (QSet<QString>{"Reader A", "Reader B"}));
         EXPECT_EQ(s.excludedCardTypes(), (QSet<CardType>{ProfessionalCard, IdentityCard}));
         EXPECT_EQ(s.pin1BufferTimeout(), 60);
         QSettings user = userView(f);
         EXPECT_EQ(user.value("CurrentVersion").toString(), "4.1.1.0");
         EXPECT_EQ(user.value("language").toString(), "fi");
         EXPECT_EQ(user.value("HttpServerPort").toString(), "1000,2000");
     }},
    {"SameVersionDoesNotConsultTheMachineWideFile",
     "[General]\nlanguage=fi\nNotifyUpdate=false\nAllowLogging=false\n",
     "[General]\nCurrentVersion=4.1.1.0\nlanguage=sv\n",
     [](const Settings& s, const SettingsFiles& f) {
         // The user file lacks NotifyUpdate and AllowLogging, and their values come from the
         // built-in defaults, not from the false in the machine-wide file. The load does not write
         // the missing key into the user file either.
         EXPECT_EQ(s.language(), "sv");
         EXPECT_TRUE(s.notifyUpdate());
         EXPECT_TRUE(s.allowLogging());
         EXPECT_FALSE(userView(f).contains("NotifyUpdate"));
     }},
    {"KeepOldSettingsKeepsTheUsersKeys", "[General]\nKeepOldSettings=true\nlanguage=fi\nShowLogin=false\n",
     "[General]\nCurrentVersion=4.0.0.0\nlanguage=sv\n",
     [](const Settings& s, const SettingsFiles& f) {
         // With KeepOldSettings=true the machine-wide file fills gaps and does not override:
         // language stays sv because the user has it, ShowLogin becomes false because the user
         // does not.
         EXPECT_EQ(s.language(), "sv");
         EXPECT_FALSE(s.showLogin());
         EXPECT_EQ(userView(f).value("CurrentVersion").toString(), "4.1.1.0");
     }},
    {"WithoutKeepOldSettingsTheMachineWideValuesWin", "[General]\nlanguage=fi\nShowLogin=false\n",
     "[General]\nCurrentVersion=4.0.0.0\nlanguage=sv\nDebugLog=true\n",
     [](const Settings& s, const SettingsFiles&) {
         // Here the machine-wide fi replaces the user's sv. DebugLog stays true since the upgrade
         // leaves alone a key that the machine-wide file does not mention; applyGlobalSettings()
         // treats such a key differently.
         EXPECT_EQ(s.language(), "fi");
         EXPECT_FALSE(s.showLogin());
         EXPECT_TRUE(s.debugLog());
     }},
    {"AddLaunchMovesTheListToCommand",
     nullptr, // filled in by the test: needs the Base64 list
     "[General]\nCurrentVersion=4.0.0.0\nLaunchCommand=aGVsbG8=\n",
     [](const Settings& s, const SettingsFiles& f) {
         // The ADDLAUNCH= prefix marks the machine-wide LaunchCommand as a list. The upgrade
         // strips the prefix, stores the rest under Command and leaves LaunchCommand empty, so the
         // user's old login command is gone. The list also takes precedence over the Command value
         // in the same machine-wide file.
         EXPECT_EQ(s.loginLaunchCommand(), "");
         // Fatal on purpose, since the lines below index elements 0 and 1.
         ASSERT_EQ(s.customLaunchCommands().size(), 2);
         EXPECT_EQ(s.customLaunchCommands()[0],
                   (LaunchCommand{"portal", "firefox %URL%", "https://portal.example/", "Portal"}));
         EXPECT_EQ(s.customLaunchCommands()[1], (LaunchCommand{"mail", "", "https://mail.example/", "Mail"}));
         QSettings user = userView(f);
         EXPECT_EQ(user.value("LaunchCommand").toString(), "");
         EXPECT_EQ(user.value("Command").toString().toLatin1(), kLaunchList);
     }},
    {"LanguageOutsideTheListIsEnglish", nullptr, "[General]\nCurrentVersion=4.1.1.0\nlanguage=de\n",
     [](const Settings& s, const SettingsFiles&) { EXPECT_EQ(s.language(), "en"); }},
    {"ServerAddressIsNeverTakenFromAFile", "[General]\nServerAddress=https://evil.example/\n",
     "[General]\nCurrentVersion=4.1.1.0\nServerAddress=https://other.example/\n",
     [](const Settings& s, const SettingsFiles&) {
         // Both files name a different server and neither is used, although a reset does write the
         // built-in address under this key.
         EXPECT_EQ(s.serverAddress(), "https://lumo.velmora.fi/");
     }},
    {"LoginLaunchCommandIsBase64", nullptr,
     "[General]\nCurrentVersion=4.1.1.0\nLaunchCommand=\"aHR0cHM6Ly9s\xc3\xa4 dW1vLmV4YW1wbGUvP3E9w6Q=\"\n",
     [](const Settings& s, const SettingsFiles&) {
         // The stored text has an umlaut and a space in the middle of the Base64. Characters
         // outside the alphabet are skipped and the remaining bytes are read as UTF-8. In the C++
         // literal the space also ends the hex escape; a "d" directly after it would be taken as
         // another hex digit.
         EXPECT_EQ(s.loginLaunchCommand(), QString::fromUtf8("https://lumo.example/?q=\xc3\xa4"));
     }},
    {"PortLists", nullptr,
     "[General]\nCurrentVersion=4.1.1.0\nHttpServerPort=\"44304,,70000,abc, 44304\"\n"
     "HttpServerRandomPorts=\"50000-49990,60000,1-2-3,x-5\"\n",
     [](const Settings& s, const SettingsFiles&) {
         // The empty item, 70000 (above 65535) and abc are dropped one by one without spoiling the
         // rest. The space before the second 44304 is tolerated and the duplicate is kept.
         EXPECT_EQ(s.httpServerPorts(), (QList<std::uint16_t>{44304, 44304}));
         // A reversed range is turned round, so 50000-49990 becomes 49990 to 50000, and a single
         // port becomes a range of one. 1-2-3 and x-5 are dropped.
         EXPECT_EQ(s.httpServerRandomPorts(), (QList<PortRange>{{49990, 50000}, {60000, 60000}}));
         // Both ends of a range count: 49990 to 50000 gives 11 ports and 60000 one more, 12 in
         // all. Indexes 0 to 10 fall in the first range and 11 in the second; an index outside 0
         // to 11 returns 0, not a port.
         EXPECT_EQ(s.randomPortCount(), 12);
         EXPECT_EQ(s.randomPortAt(0), 49990);
         EXPECT_EQ(s.randomPortAt(10), 50000);
         EXPECT_EQ(s.randomPortAt(11), 60000);
         EXPECT_EQ(s.randomPortAt(12), 0);
         EXPECT_EQ(s.randomPortAt(-1), 0);
     }},
    {"UnquotedPortListsKeepTheBuiltInLists", nullptr,
     "[General]\nCurrentVersion=4.1.1.0\nHttpServerPort=1000,2000\nHttpServerRandomPorts=\"\"\n",
     [](const Settings& s, const SettingsFiles&) {
         // Unquoted, 1000,2000 is read by Qt as a list of two strings, and such a list converts to
         // an empty string. The other key is empty from the start. Empty text means the built-in
         // list, which is why port lists have to be quoted in the file.
         EXPECT_EQ(s.httpServerPorts(), (QList<std::uint16_t>{44304, 54984, 64007}));
         EXPECT_EQ(s.httpServerRandomPorts(), (QList<PortRange>{{49152, 65535}}));
     }},
    {"AllInvalidPortsLeaveAnEmptyList", nullptr,
     "[General]\nCurrentVersion=4.1.1.0\nHttpServerPort=\"x,70000\"\nHttpServerRandomPorts=\"a-b\"\n",
     [](const Settings& s, const SettingsFiles&) {
         // Text that is present but holds no valid port is not the same as empty text: the
         // built-in list does not step in and there is no port to pick.
         EXPECT_TRUE(s.httpServerPorts().isEmpty());
         EXPECT_TRUE(s.httpServerRandomPorts().isEmpty());
         EXPECT_EQ(s.randomPortCount(), 0);
         EXPECT_EQ(s.randomPortAt(0), 0);
     }},
    {"DatesAndVersions", nullptr,
     "[General]\nCurrentVersion=4.1.1.0\nLatestVersion=4.2.0.1\nReleaseDate=2024-03-05\n"
     "ReleaseCheckTime=2024-03-05 14:07:09\nHttpsTimeout=2500\nValidityPollInterval=abc\n",
     [](const Settings& s, const SettingsFiles&) {
         EXPECT_EQ(s.latestVersion().toString(), "4.2.0.1");
         EXPECT_TRUE(s.latestVersion().isValid());
         EXPECT_EQ(s.releaseDate(), QDate(2024, 3, 5));
         EXPECT_EQ(s.releaseCheckTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
         EXPECT_EQ(s.httpsTimeout(), 2500);
         // Unreadable text gives 0 here, not the default of 10. HttpsTimeout differs: its abc
         // falls back to 1500 in the range test.
         EXPECT_EQ(s.validityPollInterval(), 0);
     }},
};

// Carries no state; each case builds its own SettingsFiles in the test body, so no case sees
// another's files.
class SettingsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoad, Fixture) {
    const LoadCase& c = GetParam();
    SettingsFiles files;
    // Null normally means that there is no machine-wide file. One case needs Base64 text built at
    // run time, which a string literal in the table cannot hold, and is recognised by its name.
    // Renaming it in the table alone would run it without its machine-wide file.
    if (c.global != nullptr) {
        files.writeGlobal(c.global);
    } else if (QByteArray(c.name) == "AddLaunchMovesTheListToCommand") {
        files.writeGlobal("[General]\nCommand=" + b64("other*Other**https://other.example/") +
                          "\nLaunchCommand=ADDLAUNCH=" + kLaunchList + "\n");
    }
    if (c.user != nullptr) {
        files.writeUser(c.user);
    }
    // Both files must be in place before open(), which does the load and any upgrade.
    const auto settings = files.open();
    c.check(*settings, files);
}

// GoogleTest accepts ASCII letters, digits and underscores in these names and requires them to be
// unique. A case is then run as Ini/SettingsLoad.Fixture/NeitherFile, for example.
INSTANTIATE_TEST_SUITE_P(Ini, SettingsLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One key with its raw INI text and the check for it, used by the two table tests below. The text
// is pasted behind "key=" unchanged, so an entry must bring its own quotes where it needs them.
struct RangeCase {
    const char* key;
    const char* stored; // null: the key is absent
    std::function<void(const Settings&)> check;
};

// The keys treat bad values in different ways. WaitCardTimeout accepts 1 to 120 and
// LoginAutoRetryCount goes up to 5; anything beyond becomes "0". Pin1BufferTimeout is moved to the
// nearest limit, so 7200 gives 3600 and -5 gives 0. Unreadable text gives 0 for it, but 1500 for
// HttpsTimeout.
TEST(SettingsLoadRanges, ValuesOutsideTheirRangeAreReplaced) {
    const RangeCase cases[] = {
        {"WaitCardTimeout", "121", [](const Settings& s) { EXPECT_EQ(s.waitCardTimeout(), "0"); }},
        {"WaitCardTimeout", "0", [](const Settings& s) { EXPECT_EQ(s.waitCardTimeout(), "0"); }},
        {"WaitCardTimeout", "abc", [](const Settings& s) { EXPECT_EQ(s.waitCardTimeout(), "0"); }},
        {"WaitCardTimeout", "", [](const Settings& s) { EXPECT_EQ(s.waitCardTimeout(), "0"); }},
        {"WaitCardTimeout", "120", [](const Settings& s) { EXPECT_EQ(s.waitCardTimeout(), "120"); }},
        {"WaitCardTimeout", "1", [](const Settings& s) { EXPECT_EQ(s.waitCardTimeout(), "1"); }},
        {"LoginAutoRetryCount", "6", [](const Settings& s) { EXPECT_EQ(s.loginAutoRetryCount(), "0"); }},
        {"LoginAutoRetryCount", "5", [](const Settings& s) { EXPECT_EQ(s.loginAutoRetryCount(), "5"); }},
        {"LoginAutoRetryCount", "-1", [](const Settings& s) { EXPECT_EQ(s.loginAutoRetryCount(), "0"); }},
        {"Pin1BufferTimeout", "7200", [](const Settings& s) { EXPECT_EQ(s.pin1BufferTimeout(), 3600); }},
        {"Pin1BufferTimeout", "-5", [](const Settings& s) { EXPECT_EQ(s.pin1BufferTimeout(), 0); }},
        {"Pin1BufferTimeout", "abc", [](const Settings& s) { EXPECT_EQ(s.pin1BufferTimeout(), 0); }},
        {"Pin1BufferTimeout", "30", [](const Settings& s) { EXPECT_EQ(s.pin1BufferTimeout(), 30); }},
        {"HttpsTimeout", "abc", [](const Settings& s) { EXPECT_EQ(s.httpsTimeout(), 1500); }},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        SettingsFiles files;
        // The matching version keeps the upgrade pass out of the way, so the result depends on
        // this one key. Starting with a QByteArray is what makes the + signs join text; two plain
        // C strings cannot be added.
        files.writeUser(QByteArray("[General]\nCurrentVersion=4.1.1.0\n") + c.key + "=" + c.stored + "\n");
        // The temporary returned by open() lives until the end of the full expression, so the
        // Settings object is still there while the check runs.
        c.check(*files.open());
    }
}

// Every key that the user file can hold, one file each with a value other than the built-in one:
// the value reaches its accessor (and no other key's value stands in for it).
TEST(SettingsLoadKeys, EachKeyIsReadWithAValueOtherThanItsDefault) {
    // A stored value must differ from the built-in one, otherwise a key that is never read would
    // pass unnoticed. A new key belongs here with such a value. EncryptedCertificatePassword comes
    // back exactly as stored, whereas LaunchCommand and Command are decoded from Base64.
    const RangeCase cases[] = {
        {"LatestVersion", "4.9.0.1",
         [](const Settings& s) { EXPECT_EQ(s.latestVersion().toString(), "4.9.0.1"); }},
        {"ReleaseDate", "2025-12-31",
         [](const Settings& s) { EXPECT_EQ(s.releaseDate(), QDate(2025, 12, 31)); }},
        {"ReleaseCheckTime", "\"2025-12-31 23:59:58\"",
         [](const Settings& s) {
             EXPECT_EQ(s.releaseCheckTime(), QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58)));
         }},
        {"language", "sv", [](const Settings& s) { EXPECT_EQ(s.language(), "sv"); }},
        {"NotifyUpdate", "false", [](const Settings& s) { EXPECT_FALSE(s.notifyUpdate()); }},
        {"NotifyPartialConnection", "false",
         [](const Settings& s) { EXPECT_FALSE(s.notifyPartialConnection()); }},
        {"ShowLogin", "false", [](const Settings& s) { EXPECT_FALSE(s.showLogin()); }},
        {"AllowLogging", "false", [](const Settings& s) { EXPECT_FALSE(s.allowLogging()); }},
        {"DebugLog", "true", [](const Settings& s) { EXPECT_TRUE(s.debugLog()); }},
        {"ErrorlogPath", "/var/tmp/other.log",
         [](const Settings& s) { EXPECT_EQ(s.errorlogPath(), "/var/tmp/other.log"); }},
        {"WaitCardTimeout", "45", [](const Settings& s) { EXPECT_EQ(s.waitCardTimeout(), "45"); }},
        {"LoginAutoRetryCount", "3", [](const Settings& s) { EXPECT_EQ(s.loginAutoRetryCount(), "3"); }},
        {"RegisterCards", "false", [](const Settings& s) { EXPECT_FALSE(s.registerCards()); }},
        {"InstallMoivaRoot", "false", [](const Settings& s) { EXPECT_FALSE(s.installMoivaRoot()); }},
        {"InstallShortcut", "true", [](const Settings& s) { EXPECT_TRUE(s.installShortcut()); }},
        {"LaunchCommand", "aHR0cHM6Ly9sb2dpbi5leGFtcGxlLw==",
         [](const Settings& s) { EXPECT_EQ(s.loginLaunchCommand(), "https://login.example/"); }},
        {"Command", "YSpBKipodHRwczovL2Ev",
         [](const Settings& s) {
             EXPECT_EQ(s.customLaunchCommands(), (QList<LaunchCommand>{{"a", "", "https://a/", "A"}}));
         }},
        {"HttpServerPort", "\"5000,6000\"",
         [](const Settings& s) {
             EXPECT_EQ(s.httpServerPorts(), (QList<std::uint16_t>{5000, 6000}));
         }},
        {"HttpServerRandomPorts", "\"7000-7009\"",
         [](const Settings& s) {
             EXPECT_EQ(s.httpServerRandomPorts(), (QList<PortRange>{{7000, 7009}}));
             EXPECT_EQ(s.randomPortCount(), 10);
         }},
        {"HttpsTimeout", "2750", [](const Settings& s) { EXPECT_EQ(s.httpsTimeout(), 2750); }},
        {"Pin1BufferTimeout", "90", [](const Settings& s) { EXPECT_EQ(s.pin1BufferTimeout(), 90); }},
        {"DisableOldTLS", "true", [](const Settings& s) { EXPECT_TRUE(s.disableOldTLS()); }},
        {"EncryptedCertificatePassword", "c2VjcmV0",
         [](const Settings& s) { EXPECT_EQ(s.encryptedCertificatePassword(), "c2VjcmV0"); }},
        {"ValidityPollInterval", "25", [](const Settings& s) { EXPECT_EQ(s.validityPollInterval(), 25); }},
        {"UseInClosedSystem", "true", [](const Settings& s) { EXPECT_TRUE(s.useInClosedSystem()); }},
        {"CleanCertStoreOnCardRemoval", "false",
         [](const Settings& s) { EXPECT_FALSE(s.cleanCertStoreOnCardRemoval()); }},
        // Names as stored: not normalized.
        {"ExcludedReaders", "ACME Reader 0, Other",
         [](const Settings& s) {
             EXPECT_EQ(s.excludedReaders(), (QSet<QString>{"ACME Reader 0", "Other"}));
         }},
        {"ExcludedCardTypes", "YRKESKORT",
         [](const Settings& s) { EXPECT_EQ(s.excludedCardTypes(), QSet<CardType>{ProfessionalCard}); }},
        {"startOnBoot", "false", [](const Settings& s) { EXPECT_FALSE(s.startOnBoot()); }},
        {"timeStampServer", "http://tsa.example/",
         [](const Settings& s) { EXPECT_EQ(s.timeStampServer(), "http://tsa.example/"); }},
        {"UpdateServerAddress", "https://updates.example/",
         [](const Settings& s) { EXPECT_EQ(s.updateServerAddress(), "https://updates.example/"); }},
        {"AllowedOrigins", "http://127.0.0.1:8000, https://portal.example",
         [](const Settings& s) {
             // The unquoted comma splits the value into two origins and the space after it is
             // dropped. The result is a list, so file order matters, unlike the sets used for
             // excluded readers and card types.
             EXPECT_EQ(s.allowedOrigins(), (QStringList{"http://127.0.0.1:8000", "https://portal.example"}));
         }},
    };
    for (const RangeCase& c : cases) {
        // Names the key and text in a failure message, since the checks of the whole table share
        // one test.
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        SettingsFiles files;
        files.writeUser(QByteArray("[General]\nCurrentVersion=4.1.1.0\n") + c.key + "=" + c.stored + "\n");
        c.check(*files.open());
    }
}

TEST(SettingsLoadLaunchCommands, MalformedEntriesAreDroppedWithAnErrorLine) {
    // Logging is switched on at the shared instance, not at the object under test, because the
    // error lines read below come from the shared logger's file.
    Settings::instance()->setAllowLogging(true);
    SettingsFiles files;
    // An entry needs exactly four fields. bad*entry has two and x*y*z*w*v has five; both are
    // dropped and logged, while the good entries before and after them are kept.
    const QByteArray list = b64("good*Good**https://good.example/|bad*entry|x*y*z*w*v|second*Second*run*u");
    files.writeUser("[General]\nCurrentVersion=4.1.1.0\nCommand=" + list + "\n");
    const auto settings = files.open();
    ASSERT_EQ(settings->customLaunchCommands().size(), 2);
    EXPECT_EQ(settings->findLaunchCommand("good").url, "https://good.example/");
    EXPECT_EQ(settings->findLaunchCommand("second"), (LaunchCommand{"second", "run", "u", "Second"}));
    // The lookup is case-sensitive, and a name that is not found gives a default-constructed
    // LaunchCommand, not an error.
    EXPECT_EQ(settings->findLaunchCommand("GOOD"), LaunchCommand{});
    const QString log = QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()));
    EXPECT_TRUE(log.contains("|    Error    | invalid params in LaunchCommands: bad*entry\n"));
    EXPECT_TRUE(log.contains("|    Error    | invalid params in LaunchCommands: x*y*z*w*v\n"));
}

// Resets ------------------------------------------------------------------------------------------

TEST(SettingsReset, ResetToDefaultsWritesBothFiles) {
    // The files start out far from the defaults, KeepOldSettings included, so that a key the reset
    // skips stands out in the comparison.
    SettingsFiles files;
    files.writeGlobal("[General]\nKeepOldSettings=true\nlanguage=fi\nValidityPollInterval=99\n");
    files.writeUser("[General]\nCurrentVersion=4.1.1.0\nlanguage=sv\nHttpServerRandomPorts=\"40000-40010\"\n"
                    "HttpServerPort=\"1234\"\nLatestVersion=5.0.0.0\nEncryptedCertificatePassword=secret\n"
                    "ExcludedReaders=A, B\nInstallMoivaRoot=false\nHttpsTimeout=3000\n");
    auto settings = files.open();
    // Versions match, so the machine-wide fi is not consulted before the reset.
    EXPECT_EQ(settings->language(), "sv");
    settings->setVirtualCard(true);
    settings->setVirtualCardUrl("http://127.0.0.1:9080/");
    settings->resetToDefaults();
    expectBuiltInDefaults(*settings);
    // The reset switches the virtual card off but leaves its address, so switching it on again
    // needs no new address.
    EXPECT_FALSE(settings->virtualCard());
    EXPECT_EQ(settings->virtualCardUrl(), "http://127.0.0.1:9080/");
    // The object is destroyed before the files are read, so the comparison also covers anything it
    // might write on its way out.
    settings.reset();

    const auto user = SettingsFiles::readWithConfigParser(files.userFile());
    // The whole map is compared, so an extra key fails as surely as a missing one. @Invalid() is
    // how Qt's INI format stores an empty string list. ValidityPollInterval and UseInClosedSystem
    // are not in this file after a reset; they go to the machine-wide one.
    const QMap<QString, QString> expectedUser{
        {"CurrentVersion", "4.1.1.0"},
        {"LatestVersion", ""},
        {"ReleaseDate", ""},
        {"ReleaseCheckTime", ""},
        {"language", "en"},
        {"NotifyUpdate", "true"},
        {"NotifyPartialConnection", "true"},
        {"ShowLogin", "true"},
        {"AllowLogging", "true"},
        {"DebugLog", "false"},
        {"ErrorlogPath", files.dataDir() + "/Error.log"},
        {"WaitCardTimeout", "0"},
        {"LoginAutoRetryCount", "0"},
        {"CleanCertStoreOnCardRemoval", "true"},
        {"ExcludedReaders", "@Invalid()"},
        {"ExcludedCardTypes", "@Invalid()"},
        {"startOnBoot", "true"},
        {"timeStampServer", ""},
        {"ServerAddress", "https://lumo.velmora.fi/"},
        {"RegisterCards", "true"},
        {"InstallMoivaRoot", "true"},
        {"InstallShortcut", "false"},
        {"LaunchCommand", ""},
        {"Command", ""},
        {"HttpServerPort", ""},
        {"HttpsTimeout", "1500"},
        {"Pin1BufferTimeout", "0"},
        {"DisableOldTLS", "false"},
        {"EncryptedCertificatePassword", ""},
        // Written to neither file: stays as it was.
        {"HttpServerRandomPorts", "40000-40010"},
    };
    EXPECT_EQ(user, expectedUser);

    const auto global = SettingsFiles::readWithConfigParser(files.globalFile());
    // This file gets no HttpsTimeout, HttpServerPort, ErrorlogPath or release information; the
    // reset writes those to the user file. KeepOldSettings goes from true to false and
    // ValidityPollInterval from 99 back to 10.
    const QMap<QString, QString> expectedGlobal{
        {"CurrentVersion", "4.1.1.0"},
        {"KeepOldSettings", "false"},
        {"language", "en"},
        {"NotifyUpdate", "true"},
        {"NotifyPartialConnection", "true"},
        {"ShowLogin", "true"},
        {"AllowLogging", "true"},
        {"DebugLog", "false"},
        {"WaitCardTimeout", "0"},
        {"LoginAutoRetryCount", "0"},
        {"CleanCertStoreOnCardRemoval", "true"},
        {"ExcludedReaders", "@Invalid()"},
        {"ExcludedCardTypes", "@Invalid()"},
        {"startOnBoot", "true"},
        {"timeStampServer", ""},
        {"ServerAddress", "https://lumo.velmora.fi/"},
        {"RegisterCards", "true"},
        {"InstallMoivaRoot", "true"},
        {"InstallShortcut", "false"},
        {"LaunchCommand", ""},
        {"Command", ""},
        {"DisableOldTLS", "false"},
        {"Pin1BufferTimeout", "0"},
        {"EncryptedCertificatePassword", ""},
        {"ValidityPollInterval", "10"},
        {"UseInClosedSystem", "false"},
    };
    EXPECT_EQ(global, expectedGlobal);

    // The next start: the custom random ports are still in force.
    const auto next = files.open();
    // Just after the reset the object held 49152 to 65535, but the user file still had
    // 40000-40010, so a new start brings that back. HttpServerPort was written as empty text,
    // which loads as the built-in list.
    EXPECT_EQ(next->httpServerRandomPorts(), (QList<PortRange>{{40000, 40010}}));
    EXPECT_EQ(next->httpServerPorts(), (QList<std::uint16_t>{44304, 54984, 64007}));
    EXPECT_EQ(next->language(), "en");
}

TEST(SettingsReset, ApplyGlobalSettingsCopiesTheMachineWideValues) {
    SettingsFiles files;
    files.writeGlobal("[General]\nCurrentVersion=4.1.1.0\nlanguage=fi\nShowLogin=false\nHttpsTimeout=9999\n"
                      "HttpServerPort=\"5000\"\nHttpServerRandomPorts=\"6000-6001\"\nWaitCardTimeout=45\n"
                      "ExcludedCardTypes=TOIMIJAKORTTI\nKeepOldSettings=true\n");
    files.writeUser("[General]\nCurrentVersion=4.1.1.0\nlanguage=sv\nLatestVersion=5.0.0.0\nDebugLog=true\n"
                    "HttpsTimeout=2000\nErrorlogPath=/somewhere/else.log\n");
    auto settings = files.open();
    EXPECT_EQ(settings->language(), "sv");
    settings->applyGlobalSettings();

    EXPECT_EQ(settings->language(), "fi");
    EXPECT_FALSE(settings->showLogin());
    // The machine-wide file has no DebugLog or ErrorlogPath, so the user's own values go back to
    // the built-in ones. The upgrade pass would have kept them.
    EXPECT_FALSE(settings->debugLog());
    EXPECT_EQ(settings->errorlogPath(), files.dataDir() + "/Error.log");
    EXPECT_EQ(settings->waitCardTimeout(), "45");
    EXPECT_EQ(settings->httpServerPorts(), (QList<std::uint16_t>{5000}));
    EXPECT_EQ(settings->httpServerRandomPorts(), (QList<PortRange>{{6000, 6001}}));
    EXPECT_EQ(settings->excludedCardTypes(), (QSet<CardType>{OperatorCard}));
    EXPECT_FALSE(settings->latestVersion().isValid());
    // Not copied.
    EXPECT_EQ(settings->httpsTimeout(), 2000);
    settings.reset();

    // HttpsTimeout keeps the user's 2000 in the file as well. Two keys that were in neither file,
    // ValidityPollInterval and UseInClosedSystem, are written with their defaults, and
    // KeepOldSettings stays a matter of the machine-wide file.
    const auto user = SettingsFiles::readWithConfigParser(files.userFile());
    EXPECT_EQ(user.value("LatestVersion"), "");
    EXPECT_EQ(user.value("ServerAddress"), "https://lumo.velmora.fi/");
    EXPECT_EQ(user.value("ValidityPollInterval"), "10");
    EXPECT_EQ(user.value("UseInClosedSystem"), "false");
    EXPECT_EQ(user.value("HttpsTimeout"), "2000");
    EXPECT_FALSE(user.contains("KeepOldSettings"));
}

TEST(SettingsReset, ApplyGlobalSettingsWithAnotherVersionRunsTheUpgrade) {
    SettingsFiles files;
    files.writeGlobal("[General]\nCurrentVersion=3.9.0.0\nlanguage=fi\nHttpsTimeout=9999\n");
    files.writeUser("[General]\nCurrentVersion=4.1.1.0\nlanguage=sv\n");
    auto settings = files.open();
    settings->applyGlobalSettings();
    // The upgrade pass copied every machine-wide key, HttpsTimeout included.
    EXPECT_EQ(settings->httpsTimeout(), 9999);
    EXPECT_EQ(settings->language(), "fi");
    EXPECT_EQ(userView(files).value("CurrentVersion").toString(), "4.1.1.0");
}

// Setters -----------------------------------------------------------------------------------------

TEST(SettingsSetters, CompareSettersWriteOnlyChanges) {
    SettingsFiles files;
    files.writeUser("[General]\nCurrentVersion=4.1.1.0\n");
    auto s = files.open();
    s->setLanguage("en");
    s->setNotifyUpdate(true);
    s->setWaitCardTimeout("0");
    s->setWaitCardTimeout("");
    s->setLatestVersion(VersionNumber(QStringLiteral("0.0.0.0")));
    s->setExcludedReaders({});
    s->setCustomLaunchCommands({});
    EXPECT_EQ(userView(files).allKeys(), QStringList{"CurrentVersion"});

    // Going to 30 and back has to write "0" over the 30. The key is not removed when the value
    // returns to its default, so the file lists it afterwards.
    s->setWaitCardTimeout("30");
    s->setWaitCardTimeout("");
    s->setLoginAutoRetryCount("3");
    s->setLoginAutoRetryCount("");
    s->setValidityPollInterval(10); // "always" setters write the same value too
    s->setUseInClosedSystem(false);
    s->setEncryptedCertificatePassword("");
    s->setLatestVersion(VersionNumber(QStringLiteral("4.2.0.0")));
    s->setLatestVersion(VersionNumber(QStringLiteral("4.2.0.0")));
    s->setReleaseDate(QDate(2024, 3, 5));
    s->setReleaseCheckTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    s->setLoginLaunchCommand(QString::fromUtf8("https://lumo.example/?q=\xc3\xa4"));
    // The names are trimmed first and then are the same, so one reader is left. The clean-up
    // happens in the setter and shows in the accessor at once, without a reload.
    s->setExcludedReaders({"  Reader 1 ", "Reader 1"});
    s->setExcludedCardTypes({IdentityCard});
    s->setCustomLaunchCommands({{"a", "", "https://a/", "A"}, {"b", "cmd", "https://b/", "B"}});
    EXPECT_EQ(s->excludedReaders(), QSet<QString>{"Reader 1"});
    EXPECT_EQ(s->loginLaunchCommand(), QString::fromUtf8("https://lumo.example/?q=\xc3\xa4"));

    const auto user = SettingsFiles::readWithConfigParser(files.userFile());
    // Compares the stored text, so it also pins formats: ISO-style dates, the Finnish card name,
    // and a one-element list that looks like a plain string.
    const QMap<QString, QString> expected{
        {"CurrentVersion", "4.1.1.0"},
        {"WaitCardTimeout", "0"},
        {"LoginAutoRetryCount", "0"},
        {"ValidityPollInterval", "10"},
        {"UseInClosedSystem", "false"},
        {"EncryptedCertificatePassword", ""},
        {"LatestVersion", "4.2.0.0"},
        {"ReleaseDate", "2024-03-05"},
        {"ReleaseCheckTime", "2024-03-05 14:07:09"},
        // Qt's INI writer quotes texts that hold "=".
        {"LaunchCommand", quoted(QByteArray("https://lumo.example/?q=\xc3\xa4").toBase64())},
        {"ExcludedReaders", "Reader 1"},
        {"ExcludedCardTypes", "HENKILOKORTTI"},
        {"Command", quoted(b64("a*A**https://a/|b*B*cmd*https://b/"))},
    };
    EXPECT_EQ(user, expected);

    // And back through load.
    s.reset();
    const auto again = files.open();
    EXPECT_EQ(again->customLaunchCommands(),
              (QList<LaunchCommand>{{"a", "", "https://a/", "A"}, {"b", "cmd", "https://b/", "B"}}));
    EXPECT_EQ(again->excludedCardTypes(), QSet<CardType>{IdentityCard});
    EXPECT_EQ(again->latestVersion().toString(), "4.2.0.0");
}

// Holds the settings file open: a write replaces the file, after which the held one has no
// name any more.
class HeldFile {
public:
    // The descriptor stays tied to the file it was opened on, even when another file later takes
    // over the name.
    explicit HeldFile(const QString& file)
        : descriptor_(::open(QFile::encodeName(file).constData(), O_RDONLY)) {
        EXPECT_GE(descriptor_, 0);
    }
    ~HeldFile() { ::close(descriptor_); }
    // A copy would close the same descriptor a second time.
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // True once no directory entry points to the held file any more. It cannot go back to false,
    // so each round of checks needs a new HeldFile on the current file. A write in place would
    // leave the link count alone and go undetected.
    bool replaced() const {
        // The keyword struct is needed because stat is also the name of a function.
        struct stat status {};
        EXPECT_EQ(::fstat(descriptor_, &status), 0);
        return status.st_nlink == 0;
    }

private:
    int descriptor_;
};

TEST(SettingsSetters, AlwaysSettersLeaveTheFileAloneWhenItHoldsTheValue) {
    SettingsFiles files;
    files.writeUser("[General]\nCurrentVersion=4.1.1.0\nUseInClosedSystem=true\n");
    auto s = files.open();
    {
        // Each start with "-useInClosedSystem" and the built-in bundle sets these again.
        HeldFile held(files.userFile());
        // The unchanged value has to be tested first: once the next setter has replaced the file,
        // this holder could no longer show that an earlier call left it alone.
        s->setUseInClosedSystem(true);
        EXPECT_FALSE(held.replaced()) << "the file was rewritten with the value it holds";
        // Empty is also the value in memory, yet the key must be written because the file does not
        // have it.
        s->setEncryptedCertificatePassword("");
        EXPECT_TRUE(held.replaced()) << "the password key was not in the file yet";
    }
    {
        // A new holder on the file that the previous block left behind, which now has both keys.
        HeldFile held(files.userFile());
        s->setEncryptedCertificatePassword("");
        s->setUseInClosedSystem(true);
        EXPECT_FALSE(held.replaced()) << "the file was rewritten with the values it holds";
        s->setValidityPollInterval(10);
        EXPECT_TRUE(held.replaced()) << "the interval key was not in the file yet";
    }
    {
        HeldFile held(files.userFile());
        s->setValidityPollInterval(10);
        EXPECT_FALSE(held.replaced()) << "the file was rewritten with the value it holds";
    }

    // A value that another writer changed in the file meanwhile is written again.
    {
        // The inner scope matters: the destructor of QSettings writes the pending changes, so they
        // are on disk before the setters below run.
        QSettings other(files.userFile(), QSettings::IniFormat);
        other.setValue("UseInClosedSystem", false);
        other.setValue("ValidityPollInterval", 25);
    }
    // The object still has true and 10 in memory from before. Comparing with memory would skip
    // these writes; the setters have to look at what the file holds.
    s->setUseInClosedSystem(true);
    s->setValidityPollInterval(10);
    s->setEncryptedCertificatePassword("c2VjcmV0");
    const auto user = SettingsFiles::readWithConfigParser(files.userFile());
    EXPECT_EQ(user.value("UseInClosedSystem"), "true");
    EXPECT_EQ(user.value("ValidityPollInterval"), "10");
    EXPECT_EQ(user.value("EncryptedCertificatePassword"), "c2VjcmV0");
}

TEST(SettingsSetters, LatestVersionComparesNumbersNotValidity) {
    SettingsFiles files;
    files.writeUser("[General]\nCurrentVersion=4.1.1.0\nLatestVersion=1.2.3.4\n");
    auto s = files.open();
    VersionNumber same(QStringLiteral("1.2.3.4"));
    s->setLatestVersion(same);
    EXPECT_EQ(userView(files).value("LatestVersion").toString(), "1.2.3.4");
    s->setLatestVersion(VersionNumber(QStringLiteral("garbage")));
    EXPECT_EQ(userView(files).value("LatestVersion").toString(), "0.0.0.0");
    s->setLatestVersion(VersionNumber(QStringLiteral("0.0.0.0")));
    EXPECT_EQ(userView(files).value("LatestVersion").toString(), "0.0.0.0");
}

TEST(SettingsFiles, UserFileIsOwnerOnly) {
    SettingsFiles files;
    auto s = files.open();
    s->setEncryptedCertificatePassword("c2VjcmV0");
    // Qt's permission flags are hex digits for owner, user, group and other, so 0x0077 masks group
    // and other, and none of their bits may be set.
    EXPECT_EQ(QFileInfo(files.userFile()).permissions() & 0x0077, QFileDevice::Permissions());
    EXPECT_EQ(userView(files).value("EncryptedCertificatePassword").toString(), "c2VjcmV0");

    SettingsFiles older;
    older.writeUser("[General]\nCurrentVersion=4.1.1.0\n");
    // 0x6644 is read and write for the owner, read for group and other. Opening the settings has
    // to take those rights away, even though the version matches and no value is set.
    QFile::setPermissions(older.userFile(), QFileDevice::Permissions(0x6644));
    older.open();
    EXPECT_EQ(QFileInfo(older.userFile()).permissions() & 0x0077, QFileDevice::Permissions());
}

TEST(SettingsFiles, FileNamesAndInstance) {
    SettingsFiles files;
    const auto s = files.open();
    EXPECT_EQ(s->userSettingsFileName(), files.userFile());
    EXPECT_EQ(s->globalSettingsFileName(), files.globalFile());
    EXPECT_EQ(s->languages().size(), 3);

    // The shared instance works in its own data directory under the home folder and is independent
    // of the object opened above.
    Settings* instance = Settings::instance();
    EXPECT_EQ(instance, Settings::instance());
    EXPECT_TRUE(instance->dataDir().endsWith("/.local/share/Velmora Oy/Velmora ID"));
    EXPECT_EQ(instance->userSettingsFileName(), instance->dataDir() + "/VelmoraID.ini");
}

// Card types, reader names and launch-command lists ---------------------------------------------

TEST(CardTypes, NamesAndLookups) {
    // The position in the array is the numeric value of the enum, so reordering CardType changes
    // the expected name.
    const QString names[] = {"ORGANISAATIOKORTTI", "AMMATTIKORTTI", "HENKILOSTOKORTTI",
                             "HENKILOKORTTI",      "AKTORSKORT",    "EI TUETTU"};
    for (int i = 0; i <= 5; ++i) {
        EXPECT_EQ(Settings::cardTypeToString(CardType(i)), names[i]);
    }
    // A number outside the enum gives an English text, not the Finnish EI TUETTU that belongs to
    // value 5.
    EXPECT_EQ(Settings::cardTypeToString(CardType(7)), "NOT SUPPORTED");

    EXPECT_EQ(Settings::cardTypeFromString("identity card"), IdentityCard);
    // The single lookup ignores letter case but neither trims nor folds letters: a leading space
    // or an Ö in place of O finds no card. cardTypesFromNames() further down does accept
    // surrounding spaces.
    EXPECT_EQ(Settings::cardTypeFromString(" HENKILOKORTTI"), NotSupported);
    EXPECT_EQ(Settings::cardTypeFromString(QString::fromUtf8("HENKIL\xc3\x96KORTTI")), NotSupported);
    // The literal is split because a hex escape takes in as many hex digits as follow, and the "d"
    // of the next word would be one of them.
    EXPECT_EQ(Settings::cardTypeFromString(QString::fromUtf8("st\xc3\xb6"
                                                             "ds inte")),
              NotSupported);
    EXPECT_EQ(Settings::cardTypeFromString("yrkeskort"), ProfessionalCard);
    EXPECT_EQ(Settings::cardTypeFromString("Organisation Card"), OrganisationCard);

    EXPECT_EQ(Settings::cardTypesFromNames({"EI TUETTU", "NO SUCH CARD"}), QSet<CardType>{NotSupported});
    EXPECT_EQ(Settings::cardTypesFromNames({" personalkort ", "TOIMIJAKORTTI"}),
              (QSet<CardType>{PersonnelCard, OperatorCard}));
    // The names come from a set in no fixed order, so they are compared as a set. TOIMIJAKORTTI is
    // accepted when reading, but AKTORSKORT is the name stored for the same card.
    const QStringList stored = Settings::cardTypeNames({IdentityCard, OperatorCard});
    EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()), (QSet<QString>{"HENKILOKORTTI", "AKTORSKORT"}));
}

TEST(ReaderNames, TrailingNumbersAreRemoved) {
    // One trailing number is removed, and just when whitespace, a tab included, stands before it.
    // ACME Reader01 therefore stays whole, and ACME Reader 00 01 loses the 01 but keeps the 00.
    const std::pair<const char*, const char*> cases[] = {
        {"ACME Reader 0", "ACME Reader"},   {"ACME Reader  ", "ACME Reader"},
        {"ACME Reader01", "ACME Reader01"}, {"ACME Reader 00 01", "ACME Reader 00"},
        {"ACME Reader\t12", "ACME Reader"}, {"", ""},
    };
    for (const auto& [name, normalized] : cases) {
        EXPECT_EQ(Settings::normalizeReaderName(name), normalized) << name;
    }
}

TEST(LaunchCommands, EncodeAndDecode) {
    const QList<LaunchCommand> list{{"one", "prog --x", "https://one/", "One"},
                                    {"two", "", "https://two/", "Two"}};
    const QString encoded = LaunchCommand::encodeList(list);
    // Decoding the Base64 here pins the stored field order itself; the round trip below would
    // still pass if both directions changed together.
    EXPECT_EQ(QByteArray::fromBase64(encoded.toLatin1()),
              "one*One*prog --x*https://one/|two*Two**https://two/");
    EXPECT_EQ(LaunchCommand::decodeList(encoded), list);
    // An empty list is stored as empty text, so clearing the commands and never having set them
    // look alike.
    EXPECT_EQ(LaunchCommand::encodeList({}), "");
    EXPECT_TRUE(LaunchCommand::decodeList("").isEmpty());
}

} // namespace

namespace {

// Opens one pair of files without a machine-wide file and one with it, and expects a single debug
// line, naming the first.
TEST(SettingsMessages, MissingMachineWideFileIsReportedOnce) {
    // Both switches are set at the shared instance before the handler goes in, so that the debug
    // line is let through to the log file.
    Settings::instance()->setAllowLogging(true);
    Settings::instance()->setDebugLog(true);
    const QString logFile = MessageLogger::instance()->fileName();
    // Earlier tests write to the same log, so the current size marks where this test's lines
    // begin.
    const qint64 start = QFileInfo(logFile).size();
    installMessageHandler();
    SettingsFiles files;
    const auto settings = files.open();
    SettingsFiles withGlobal;
    withGlobal.writeGlobal("[General]\nlanguage=fi\n");
    const auto other = withGlobal.open();
    // A null handler restores Qt's own. This and the switch below undo the process-wide changes
    // before the checks, so later tests do not start with them.
    qInstallMessageHandler(nullptr);
    Settings::instance()->setDebugLog(false);

    // The offset is in bytes, so the cut comes before the UTF-8 decoding; the same number applied
    // to characters would be off after any non-ASCII text.
    const QString log = QString::fromUtf8(testenv::readFile(logFile).mid(start));
    const QString line =
        "|    Debug    | Global settings file does not exist: \"" + files.globalFile() + "\"\n";
    EXPECT_EQ(log.count(line), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(withGlobal.globalFile()));
}

} // namespace
