/*
 * Checks a four-part version number and the texts that describe the operating system. The version
 * tests work on plain values, while the OSVersionCode tests steer getOSVersionCode() through small
 * files that they put into the netapi folder under the platform root. Their fixture removes these
 * files after each test, so one test's pretended kernel does not reach the next.
 */
#include "core/systeminfo.h"
#include "core/versionnumber.h"
#include "platform/platformroot.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <sys/utsname.h>

namespace {

TEST(VersionNumber, Parsing) {
    struct Case {
        const char* text;
        bool valid;
        const char* printed;
    };
    // Valid means exactly four decimal parts, each at most 4294967295, the largest unsigned 32-bit
    // value. One more, 4294967296, has to be refused instead of wrapping round to 0. A refused
    // text prints as 0.0.0.0.
    const Case cases[] = {
        {"4.1.1.0", true, "4.1.1.0"},
        {"4.1.1", false, "0.0.0.0"},
        {"4.1.1.0.5", false, "0.0.0.0"},
        {"4.1..0", false, "0.0.0.0"},
        {"4.1.x.0", false, "0.0.0.0"},
        {"4.1.1.4294967295", true, "4.1.1.4294967295"},
        {"4.1.1.4294967296", false, "0.0.0.0"},
        {"4.1.1.-1", false, "0.0.0.0"},
        {"", false, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        const VersionNumber v{QString::fromLatin1(c.text)};
        EXPECT_EQ(v.isValid(), c.valid) << c.text;
        EXPECT_EQ(v.toString(), QString::fromLatin1(c.printed)) << c.text;
    }
    // The 4 and the 1 are readable before the bad third part; neither may stay behind in the
    // refused number.
    const VersionNumber partial(QStringLiteral("4.1.x.0"));
    EXPECT_EQ(partial.majorNumber(), 0u);
    EXPECT_EQ(partial.minorNumber(), 0u);
}

TEST(VersionNumber, Ordering) {
    // Parts compare as numbers, so 9 comes before 10. A comparison of the texts would put "4.10"
    // before "4.9".
    EXPECT_TRUE(VersionNumber(QStringLiteral("4.9.9.9")) < VersionNumber(QStringLiteral("4.10.0.0")));
    EXPECT_FALSE(VersionNumber(QStringLiteral("4.10.0.0")) < VersionNumber(QStringLiteral("4.9.9.9")));
    EXPECT_TRUE(VersionNumber(QStringLiteral("4.1.1.0")) < VersionNumber(QStringLiteral("4.1.1.1")));
    EXPECT_FALSE(VersionNumber(QStringLiteral("4.1.1.0")) < VersionNumber(QStringLiteral("4.1.1.0")));

    const VersionNumber invalidA(QStringLiteral("x"));
    const VersionNumber invalidB(QStringLiteral("1.2"));
    EXPECT_TRUE(invalidA == invalidB);
    EXPECT_TRUE(invalidA == VersionNumber());
    EXPECT_TRUE(invalidA < VersionNumber(QStringLiteral("0.0.0.1")));
    // Validity is not compared.
    EXPECT_TRUE(VersionNumber(QStringLiteral("0.0.0.0")) == invalidA);
}

TEST(VersionNumber, CopiesKeepNumbersAndParent) {
    QObject parent;
    VersionNumber withParent(&parent);
    // The temporary has no parent. Assigning it replaces the numbers but keeps the target's
    // parent, whereas the copy constructor below takes over the parent of its source.
    withParent = VersionNumber(QStringLiteral("1.2.3.4"));
    EXPECT_EQ(withParent.parent(), &parent);
    const VersionNumber copy(withParent);
    EXPECT_EQ(copy.parent(), &parent);
    EXPECT_TRUE(copy.isValid());
    EXPECT_EQ(copy.toString(), "1.2.3.4");
    EXPECT_EQ(VersionNumber::current().toString(), "4.1.1.0");
    EXPECT_TRUE(VersionNumber::current().isValid());
}

TEST(SystemInfo, FixedTexts) {
    EXPECT_EQ(getOSType(), "Windows");
    EXPECT_EQ(getOSShortName(), "Win");
    EXPECT_EQ(getOSVersion(), QSysInfo::prettyProductName() + ", " + QSysInfo::currentCpuArchitecture());
}

class OSVersionCode : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* name : {"release", "fail-100", "fail-101"}) {
            // Removing a file that is not there only returns false, so a test need not write all
            // three.
            QFile::remove(winapi::platformRoot() + "/netapi/" + name);
        }
    }
    void put(const char* name, const QByteArray& content = {}) {
        testenv::writeFile(winapi::platformRoot() + "/netapi/" + name, content);
    }
};

TEST_F(OSVersionCode, ComesFromTheRunningKernel) {
    utsname name{};
    ASSERT_EQ(::uname(&name), 0);
    // Just the leading major and minor count: a release such as "6.8.0-generic" gives "6.8".
    const auto match = QRegularExpression(R"(^(\d+)\.(\d+))").match(QString::fromUtf8(name.release));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(getOSVersionCode(), match.captured(1) + "." + match.captured(2));
}

TEST_F(OSVersionCode, FallsBackToLevel101AndThenToNothing) {
    put("release", "10.0.19045");
    EXPECT_EQ(getOSVersionCode(), "10.0");
    put("fail-100");
    EXPECT_EQ(getOSVersionCode(), "10.0");
    put("fail-101");
    EXPECT_EQ(getOSVersionCode(), "");
    // With both failures gone, the empty text below can only come from a release without leading
    // numbers.
    QFile::remove(winapi::platformRoot() + "/netapi/fail-100");
    QFile::remove(winapi::platformRoot() + "/netapi/fail-101");
    put("release", "unknown");
    EXPECT_EQ(getOSVersionCode(), "");
}

} // namespace
