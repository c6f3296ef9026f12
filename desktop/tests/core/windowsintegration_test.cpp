/*
 * Runs the registry side of the desktop integration against a hive kept in a JSON file: the two
 * URL protocols, start on boot, and the elevation that follows a refused change. The tests call
 * WindowsIntegration, read the status values it puts into a RegistryResult, then compare the hive
 * file, the new part of the log and the record of a helper script. The script stands for the
 * elevation prompt and is chosen through environment variables, so SetUp() has to set these before
 * a test elevates. Changes to start on boot take two calls: setStartOnBoot() fills the result and
 * finishStartOnBootChange() logs or elevates from it.
 */
#include "core/messagelogger.h"
#include "core/settings.h"
#include "core/windowsintegration.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

using namespace winapi;

namespace {

// path -> value name -> (type, text of the UTF-16 data including its null)
using HiveContent = QMap<QString, QMap<QString, QPair<int, QByteArray>>>;

// Turns the JSON hive into nested maps, so that two states compare with == whatever the order of
// keys in the file. Value data is stored as base64 and decoded here to raw bytes. Text that is not
// a JSON object gives an empty map, because the Qt JSON calls fall back to empty values.
HiveContent hiveContent() {
    HiveContent content;
    const QJsonObject hive =
        QJsonDocument::fromJson(testenv::readFile(registryHiveFileName(HKEY_LOCAL_MACHINE))).object();
    for (const QJsonValue& key : hive["keys"].toArray()) {
        QMap<QString, QPair<int, QByteArray>> values;
        for (const QJsonValue& value : key.toObject()["values"].toArray()) {
            values.insert(value.toObject()["name"].toString(),
                          {value.toObject()["type"].toInt(),
                           QByteArray::fromBase64(value.toObject()["data"].toString().toLatin1())});
        }
        content.insert(key.toObject()["path"].toString(), values);
    }
    return content;
}

// Builds the pair that hiveContent() yields for a string value. The length counts the closing
// null, which c_str() guarantees, at two bytes a unit: "URL" takes (3 + 1) * 2 = 8 bytes and an
// empty text still takes 2.
QPair<int, QByteArray> regSz(const QString& text) {
    const std::u16string wide = text.toStdU16String();
    return {int(REG_SZ),
            QByteArray(reinterpret_cast<const char*>(wide.c_str()), qsizetype((wide.size() + 1) * 2))};
}

// Keys that hold values, and the keys without values that are not ancestors of another key.
HiveContent significant(const HiveContent& content) {
    HiveContent result;
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        bool ancestor = false;
        for (const QString& other : content.keys()) {
            // The added backslash keeps siblings apart: without it
            // "Software\Classes\LumoSmartCard" would pass for an ancestor of
            // "Software\Classes\LumoSmartCardPost".
            ancestor = ancestor || other.startsWith(it.key() + "\\");
        }
        if (!it.value().isEmpty() || !ancestor) {
            result.insert(it.key(), it.value());
        }
    }
    return result;
}

// Gives a test an absent hive, a fresh folder and a helper script that writes its arguments to the
// record file, one a line, and exits with HELPER_EXIT. A record file that does not exist therefore
// means that the helper was not run.
class Integration : public ::testing::Test {
protected:
    void SetUp() override {
        Settings::instance()->setAllowLogging(true);
        hive = registryHiveFileName(HKEY_LOCAL_MACHINE);
        QFile::remove(hive);
        // The log goes on growing from test to test, so its present size marks where this test's
        // lines begin. A log file that does not exist yet has size 0.
        logStart = QFileInfo(MessageLogger::instance()->fileName()).size();
        record = testenv::freshFolder("elevation") + "/record.txt";
        helper = QFileInfo(record).absolutePath() + "/helper.sh";
        testenv::writeFile(helper,
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD_FILE\"\nexit \"$HELPER_EXIT\"\n");
        // In Qt's flags 0x7000 is read, write and execute for the owner and 0x0500 is read and
        // execute for the current user. Without the execute bits the script could not be started.
        QFile::setPermissions(helper, QFileDevice::Permissions(0x7500));
        ::setenv("VELMORA_ELEVATION_HELPER", QFile::encodeName(helper).constData(), 1);
        ::setenv("RECORD_FILE", QFile::encodeName(record).constData(), 1);
        ::setenv("HELPER_EXIT", "126", 1);
    }
    // A test may leave the hive read-only, so the owner's write permission is given back before
    // the file is removed. RECORD_FILE and HELPER_EXIT stay set; SetUp() writes both again before
    // the next test.
    void TearDown() override {
        if (QFile::exists(hive)) {
            QFile::setPermissions(hive, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            QFile::remove(hive);
        }
        ::unsetenv("VELMORA_ELEVATION_HELPER");
    }

    QString newLog() const {
        // logStart counts bytes, so the cut has to come before the decoding: an offset into the
        // decoded text would be wrong after any character that takes more than one byte in UTF-8.
        return QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()).mid(logStart));
    }

    void makeHiveReadOnly() {
        // An existing hive without write permission: what a user without administrator rights meets.
        HKEY key = nullptr;
        // Creating a key is what brings the hive file into being; there would be nothing to
        // protect otherwise. A failed ASSERT here leaves only this function, not the test that
        // called it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                                  nullptr),
                  0);
        RegCloseKey(key);
        ASSERT_TRUE(QFile::setPermissions(hive, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    }

    QString hive;
    qint64 logStart = 0;
    QString record;
    QString helper;
};

// The expected path is built from the folder of the running test program, with native separators,
// and the fixed program name.
QString programPath() {
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + QDir::separator() + "VelmoraID";
}

TEST_F(Integration, CommandLinesQuoteTheProgramAndTheUrl) {
    WindowsIntegration& w = WindowsIntegration::instance();
    const QString program = programPath();
    EXPECT_EQ(w.launchCommandLine(), "\"" + program + "\" -launch \"%1\"");
    EXPECT_EQ(w.postCommandLine(), "\"" + program + "\" -post \"%1\"");
    // Quoted: a folder with blanks in its name is one program path, not a program and arguments.
    EXPECT_EQ(w.startOnBootCommand(), "\"" + program + "\"");
}

TEST_F(Integration, InstallAndUninstallLeaveExactlyTheListedKeys) {
    WindowsIntegration& w = WindowsIntegration::instance();
    const QString kProgram = programPath();
    EXPECT_FALSE(w.isLaunchProtocolRegistered());
    EXPECT_FALSE(w.isPostProtocolRegistered());

    RegistryResult launch;
    RegistryResult post;
    RegistryResult boot;
    w.installLaunchProtocol(&launch);
    w.installPostProtocol(&post);
    w.setStartOnBoot(true, &boot);
    // Both protocol installations fill seven status values. Start on boot is checked apart below,
    // by its first three.
    for (const RegistryResult* r : {&launch, &post}) {
        EXPECT_TRUE(r->ok);
        for (std::uint32_t s :
             {r->status1, r->status2, r->status3, r->status4, r->status5, r->status6, r->status7}) {
            EXPECT_EQ(s, 0u);
        }
    }
    EXPECT_TRUE(boot.ok);
    // The OR of the three is 0 only when each of them is 0.
    EXPECT_EQ(boot.status1 | boot.status2 | boot.status3, 0u);
    EXPECT_TRUE(w.isLaunchProtocolRegistered());
    EXPECT_TRUE(w.isPostProtocolRegistered());

    const QString run = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
    // An empty value name stands for the key's default value. Keys with an empty map must exist
    // but hold no values.
    const HiveContent expected{
        {"Software\\Classes\\LumoSmartCard",
         {{"", regSz("URL:LumoSmartCard Protocol")}, {"URL Protocol", regSz("")}}},
        {"Software\\Classes\\LumoSmartCard\\shell", {}},
        {"Software\\Classes\\LumoSmartCard\\shell\\open", {}},
        {"Software\\Classes\\LumoSmartCard\\shell\\open\\command",
         {{"", regSz("\"" + kProgram + "\" -launch \"%1\"")}}},
        {"Software\\Classes\\LumoSmartCardPost",
         {{"", regSz("URL:LumoSmartCardPost Protocol")}, {"URL Protocol", regSz("")}}},
        {"Software\\Classes\\LumoSmartCardPost\\shell", {}},
        {"Software\\Classes\\LumoSmartCardPost\\shell\\open", {}},
        {"Software\\Classes\\LumoSmartCardPost\\shell\\open\\command",
         {{"", regSz("\"" + kProgram + "\" -post \"%1\"")}}},
        {run, {{"Velmora ID", regSz("\"" + kProgram + "\"")}}},
    };
    HiveContent installed = hiveContent();
    for (const QString& key : expected.keys()) {
        ASSERT_TRUE(installed.contains(key)) << key.toStdString();
        // Comparing the whole inner map also catches a surplus value, a wrong type or a missing
        // closing null.
        EXPECT_EQ(installed.value(key), expected.value(key)) << key.toStdString();
    }
    // Anything else is only an ancestor of the keys above.
    for (const QString& key : installed.keys()) {
        // "Software", for example, is not listed, but it is accepted because
        // "Software\Classes\LumoSmartCard" starts with "Software\".
        if (!expected.contains(key)) {
            EXPECT_TRUE(installed.value(key).isEmpty()) << key.toStdString();
            bool ancestor = false;
            for (const QString& wanted : expected.keys()) {
                ancestor = ancestor || wanted.startsWith(key + "\\");
            }
            EXPECT_TRUE(ancestor) << key.toStdString();
        }
    }

    // Installing start on boot again writes the same value and succeeds.
    RegistryResult again;
    w.setStartOnBoot(true, &again);
    w.finishStartOnBootChange(true, &again);
    EXPECT_EQ(hiveContent().value(run), expected.value(run));
    EXPECT_TRUE(newLog().contains("| Information | Installing or uninstalling start on boot succeeded.\n"));

    RegistryResult removeLaunch;
    RegistryResult removePost;
    RegistryResult removeBoot;
    w.uninstallLaunchProtocol(&removeLaunch);
    w.uninstallPostProtocol(&removePost);
    w.setStartOnBoot(false, &removeBoot);
    EXPECT_TRUE(removeLaunch.ok);
    EXPECT_EQ(removeLaunch.status1, 0u);
    EXPECT_EQ(removePost.status1, 0u);
    EXPECT_TRUE(removeBoot.ok);
    // Removal reports through status2 and status4, unlike the installation above, which was
    // checked by status1 to status3.
    EXPECT_EQ(removeBoot.status2 | removeBoot.status4, 0u);
    EXPECT_FALSE(w.isLaunchProtocolRegistered());
    EXPECT_FALSE(w.isPostProtocolRegistered());
    // What stays: the Run key without our value and the empty parents.
    const HiveContent remaining = significant(hiveContent());
    // Software\Classes has lost its subkeys and so counts as a key without descendants, which
    // significant() keeps. The parents of the Run key are dropped as ancestors.
    EXPECT_EQ(remaining, (HiveContent{{"Software\\Classes", {}}, {run, {}}}));
}

TEST_F(Integration, UninstallingWhatIsNotThere) {
    WindowsIntegration& w = WindowsIntegration::instance();
    RegistryResult result;
    w.uninstallLaunchProtocol(&result);
    // ok does not mean that something was removed: it is true here although the key was missing.
    // The status values tell the outcome.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.status1, ERROR_FILE_NOT_FOUND);

    RegistryResult boot;
    w.setStartOnBoot(false, &boot);
    EXPECT_TRUE(boot.ok);
    EXPECT_EQ(boot.status2, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(boot.status4, 0u);
    // With ok true and the status values non-zero, the warning shows that the statuses decide. A
    // missing key is no refusal of access, so the helper must not run either.
    w.finishStartOnBootChange(false, &boot);
    EXPECT_TRUE(newLog().contains(
        "|   Warning   | Something went wrong while installing or uninstalling start on boot!\n"));
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(Integration, ReadOnlyHiveGivesAccessDenied) {
    makeHiveReadOnly();
    // The raw bytes are kept to show at the end that the refused calls changed nothing in the
    // file.
    const QByteArray before = testenv::readFile(hive);
    WindowsIntegration& w = WindowsIntegration::instance();

    RegistryResult scheme;
    w.installPostProtocol(&scheme);
    EXPECT_TRUE(scheme.ok);
    EXPECT_EQ(scheme.status1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(scheme.status2, ERROR_ACCESS_DENIED);
    EXPECT_EQ(scheme.status3, ERROR_ACCESS_DENIED);
    EXPECT_EQ(scheme.status4, ERROR_ACCESS_DENIED);
    // The first four steps must name the refusal itself. For the last three any error will do.
    EXPECT_NE(scheme.status5, 0u);
    EXPECT_NE(scheme.status6, 0u);
    EXPECT_NE(scheme.status7, 0u);

    RegistryResult boot;
    w.setStartOnBoot(true, &boot);
    EXPECT_TRUE(boot.ok);
    EXPECT_EQ(boot.status1, ERROR_ACCESS_DENIED);
    EXPECT_NE(boot.status2, 0u);
    EXPECT_NE(boot.status3, 0u);
    EXPECT_EQ(testenv::readFile(hive), before);
}

TEST_F(Integration, RefusedStartOnBootAsksForElevationAndTheUserCancels) {
    makeHiveReadOnly();
    WindowsIntegration& w = WindowsIntegration::instance();
    RegistryResult boot;
    w.setStartOnBoot(true, &boot);
    w.finishStartOnBootChange(true, &boot); // the helper answers 126: dismissed

    WCHAR self[4096];
    const DWORD length = GetModuleFileNameW(nullptr, self, 4096);
    // The helper writes one argument a line, so this text also proves that it got exactly two: the
    // path of the running program and the option. The length passed to fromUtf16() excludes the
    // closing null.
    EXPECT_EQ(testenv::readFile(record),
              QString::fromUtf16(self, length).toUtf8() + "\n-installStartOnBoot\n");
    EXPECT_TRUE(
        newLog().contains("|   Warning   | User cancelled the elevation to admin rights while installing or "
                          "uninstalling start on boot!\n"));

    RegistryResult removal;
    w.setStartOnBoot(false, &removal);
    // makeHiveReadOnly() created just the Software key, so the Run key is missing and the answer
    // is "not found", not "access denied".
    EXPECT_EQ(removal.status2, ERROR_FILE_NOT_FOUND);
    // The record of the first elevation has to go, or the check below would find the old file.
    QFile::remove(record);
    w.finishStartOnBootChange(false, &removal); // not a refusal: no elevation
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(Integration, ElevationFailuresAreReported) {
    WindowsIntegration& w = WindowsIntegration::instance();
    ::setenv("HELPER_EXIT", "3", 1);
    // Starts as true so that the false expected below must have been written by runElevated().
    bool cancelled = true;
    ::setenv("VELMORA_ELEVATION_HELPER", "/nonexistent/elevation-helper", 1);
    w.runElevated(WindowsIntegration::UninstallLaunchProtocol, &cancelled);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(newLog().contains("|   Warning   | Something went wrong while elevating to admin rights!\n"));

    // An unknown kind starts nothing.
    ::setenv("VELMORA_ELEVATION_HELPER", QFile::encodeName(helper).constData(), 1);
    // The working helper is set again, so a missing record shows that kind 9 did not reach it, not
    // that the start failed.
    w.runElevated(9, &cancelled);
    EXPECT_FALSE(QFile::exists(record));
}

using IntegrationDeathTest = Integration;

// EXPECT_EXIT runs the block in a child process, since runElevated() ends its process with code 1
// once the helper has answered 0. Variables changed in the child are lost to the parent.
TEST_F(IntegrationDeathTest, AcceptedElevationEndsThisProcess) {
    ::setenv("HELPER_EXIT", "0", 1);
    EXPECT_EXIT(
        {
            bool cancelled = false;
            WindowsIntegration::instance().runElevated(WindowsIntegration::InstallPostProtocol, &cancelled);
        },
        ::testing::ExitedWithCode(1), "");
    // The record is a file, so what the child's helper wrote can be read here, in the parent.
    EXPECT_TRUE(testenv::readFile(record).endsWith("\n-installLUMOSmartCardPostProtocol\n"));
}

} // namespace
