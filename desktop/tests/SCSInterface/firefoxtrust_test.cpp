// Firefox trust of the local CA, checked with NSS's certutil on profiles made for the test in
// the private HOME: the listed profiles get the CA once with trust "C,,", other certificates
// and unlisted databases stay as they were, a primary password stops the import.

#include "SCSInterface/firefoxtrust.h"
#include "core/messagelogger.h"
#include "core/settings.h"
#include "support/testenvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>

namespace firefoxtrust_test {

struct Tool {
    int exitCode = -1;
    QString output;
};

// stderr is merged into the output, so a failed expectation in the helpers can print what the
// program complained about. The call blocks until the program ends, for at most 60 seconds.
Tool tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// A self-signed CA made with openssl; its PEM file.
QString makeCa(const QString& folder, const QString& commonName) {
    // openssl does not create missing folders for its output files, so the folder has to exist
    // first.
    QDir().mkpath(folder);
    // A new key is generated on every call, so two calls with the same common name give two
    // different certificates. The test with an older CA of the same name depends on that. -nodes
    // leaves the key unencrypted, which keeps openssl from asking for a passphrase.
    const Tool made = tool(
        "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", folder + "/key.pem", "-out", folder + "/ca.pem", "-days", "30", "-subj",
                    "/O=Velmora/CN=" + commonName, "-addext", "basicConstraints=critical,CA:TRUE"});
    EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
    return folder + "/ca.pem";
}

// fromPath() gives an empty list for a missing or unreadable file. value(0) turns that into a null
// certificate, which SetUp() tests for, where first() would be undefined.
QSslCertificate certificateOf(const QString& pemFile) {
    return QSslCertificate::fromPath(pemFile).value(0);
}

// The path follows HOME, and SetUp() deletes this folder with all its content, so these tests must
// run with the private HOME in place.
QString firefox() {
    return QDir::homePath() + "/.mozilla/firefox";
}

// A profile database made with certutil -N; an empty password unless one is given.
QString makeProfile(const QString& name, const QString& password = {}) {
    const QString folder = firefox() + "/" + name;
    QDir().mkpath(folder);
    const QString passwordFile = testenv::root() + "/pw-" + name;
    testenv::writeFile(passwordFile, password.toUtf8() + "\n");
    // certutil would ask for the new password on the terminal. Either --empty-password or the file
    // given with -f answers it beforehand. The sql: prefix selects the database format kept in
    // cert9.db, the file that the primary password test expects in the log.
    const Tool made = password.isEmpty()
                          ? tool("certutil", {"-N", "-d", "sql:" + folder, "--empty-password"})
                          : tool("certutil", {"-N", "-d", "sql:" + folder, "-f", passwordFile});
    EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
    return folder;
}

// In "C,," the first field is the trust for TLS and the two empty ones are mail and code signing,
// so the certificate counts as a CA for TLS servers only.
void addCertificate(const QString& profile, const QString& nickname, const QString& pemFile) {
    const Tool added =
        tool("certutil", {"-A", "-d", "sql:" + profile, "-n", nickname, "-t", "C,,", "-i", pemFile});
    EXPECT_EQ(added.exitCode, 0) << added.output.toStdString();
}

// certutil -L: nickname -> trust text.
QMultiMap<QString, QString> listed(const QString& profile) {
    const Tool list = tool("certutil", {"-L", "-d", "sql:" + profile});
    // A multimap keeps two entries under one nickname apart, so a certificate imported twice
    // cannot hide behind its own name.
    QMultiMap<QString, QString> entries;
    // The nickname may contain spaces, so the row is split at the last gap before a word with two
    // commas: "Foreign Root   C,," gives "Foreign Root" and "C,,". The heading line with only the
    // column names of the trust fields has no text before its gap and does not match.
    static const QRegularExpression row(QStringLiteral("^(.*\\S)\\s+(\\S*,\\S*,\\S*)\\s*$"));
    for (const QString& line : list.output.split('\n')) {
        const QRegularExpressionMatch match = row.match(line);
        if (match.hasMatch() && !line.startsWith("Certificate Nickname")) {
            entries.insert(match.captured(1), match.captured(2));
        }
    }
    return entries;
}

int countOf(const QMultiMap<QString, QString>& entries, const QString& nicknamePart) {
    int count = 0;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        count += it.key().contains(nicknamePart) ? 1 : 0;
    }
    return count;
}

// Each test starts without a Firefox folder and with a newly made CA. Logging is switched on
// because the tests read the log, and off again in TearDown(), since Settings is one shared
// object.
class FirefoxTrust : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(firefox()).removeRecursively();
        Settings::instance()->setAllowLogging(true);
        ca = certificateOf(makeCa(testenv::freshFolder("ours"), "Velmora ID Local SCS CA"));
        ASSERT_FALSE(ca.isNull());
    }
    void TearDown() override { Settings::instance()->setAllowLogging(false); }

    QString log() const {
        return QString::fromUtf8(testenv::readFile(MessageLogger::instance()->fileName()));
    }

    QSslCertificate ca;
};

// Both flags start as true, so the test also proves that the function writes them. Having no
// profiles counts as success and leaves just a warning.
TEST_F(FirefoxTrust, WithoutProfilesNothingHappens) {
    bool restart = true;
    bool password = true;
    EXPECT_TRUE(configureFirefoxTrust(ca, &restart, &password));
    EXPECT_FALSE(restart);
    EXPECT_FALSE(password);
    EXPECT_TRUE(log().contains("Warning: no firefox profiles found in path " + firefox()))
        << log().toStdString();
}

TEST_F(FirefoxTrust, ListedProfilesTrustTheCaOnceAndKeepTheirOtherCertificates) {
    const QString first = makeProfile("abcd1234.default-release");
    const QString elsewhere = testenv::freshFolder("absolute-profile");
    makeProfile("efgh5678.work");
    // makeProfile() can only build below the Firefox folder, so the database is moved out
    // afterwards to become a profile that the index names by its absolute path.
    QDir().rename(firefox() + "/efgh5678.work", elsewhere + "/db");
    const QString second = elsewhere + "/db";
    const QString unlisted = makeProfile("zzzz0000.unlisted");
    // The index names the first profile twice, as the default of the Install section and as the
    // path of Profile0, and gives the second by absolute path. zzzz0000.unlisted does not appear
    // in it.
    testenv::writeFile(
        firefox() + "/profiles.ini",
        "[Install4F96D1932A9F858E]\nDefault=abcd1234.default-release\n\n"
        "[Profile1]\nName=work\nIsRelative=0\nPath=" +
            second.toUtf8() +
            "\n\n[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd1234.default-release\n"
            "Default=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n");

    // A foreign CA, and an older CA with our very name but another key: neither is ours.
    addCertificate(first, "Foreign Root", makeCa(testenv::freshFolder("foreign"), "Foreign Root CA"));
    addCertificate(first, "Older Velmora", makeCa(testenv::freshFolder("older"), "Velmora ID Local SCS CA"));

    // The second run meets databases that already hold the CA, so a plain repeated import would
    // show up in the checks below.
    for (int run = 0; run < 2; ++run) {
        bool restart = true;
        bool password = true;
        EXPECT_TRUE(configureFirefoxTrust(ca, &restart, &password)) << log().toStdString();
        EXPECT_FALSE(restart);
        EXPECT_FALSE(password);
    }
    for (const QString& profile : {first, second}) {
        const QMultiMap<QString, QString> entries = listed(profile);
        // Whatever is not one of the two certificates added above counts as ours. Exactly one such
        // entry shows that the CA was imported and that the second run did not double it.
        QStringList ours;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (it.key() != "Foreign Root" && it.key() != "Older Velmora") {
                ours.append(it.key() + " " + it.value());
            }
        }
        ASSERT_EQ(ours.size(), 1) << ours.join("; ").toStdString();
        // The space before "C,," is part of the check: a trust text such as "TC,," also ends in
        // "C,," but fails here.
        EXPECT_TRUE(ours.first().endsWith(" C,,")) << ours.first().toStdString();
    }
    EXPECT_EQ(countOf(listed(first), "Foreign Root"), 1);
    EXPECT_EQ(countOf(listed(first), "Older Velmora"), 1);
    EXPECT_TRUE(listed(unlisted).isEmpty()) << "a database the index does not list is left alone";
    EXPECT_TRUE(log().contains("Succcefully deleted ")) << "the second run replaced the first run's copy";
}

// The flags start as the opposite of what is expected, so both must be written even though the
// call fails. The empty listing shows that nothing was imported before the password was missed.
TEST_F(FirefoxTrust, APrimaryPasswordStopsTheImport) {
    const QString locked = makeProfile("lock0000.default", "primary secret");
    testenv::writeFile(firefox() + "/profiles.ini", "[Profile0]\nIsRelative=1\nPath=lock0000.default\n");
    bool restart = true;
    bool password = false;
    EXPECT_FALSE(configureFirefoxTrust(ca, &restart, &password));
    EXPECT_TRUE(password);
    EXPECT_FALSE(restart);
    EXPECT_TRUE(listed(locked).isEmpty());
    EXPECT_TRUE(log().contains("Password required to modify profile " + locked + "/cert9.db"))
        << log().toStdString();
}

TEST(FirefoxProfiles, TheIndexListsRelativeAndAbsoluteFoldersOnce) {
    const QString folder = testenv::freshFolder("index");
    testenv::writeFile(folder + "/profiles.ini", "[Profile0]\nPath=a.default\nIsRelative=1\n"
                                                 "[Profile1]\nIsRelative=0\nPath=/srv/profiles/b\n"
                                                 "[Profile2]\nPath=a.default\n"
                                                 "[Install1]\nDefault=c.other\n"
                                                 "[Profile3]\nName=no path\n");
    // Profile2 repeats a.default without IsRelative and adds nothing, so a missing IsRelative
    // reads as relative. The Install section's c.other and Profile3, which has no Path, are left
    // out. Five sections thus give two folders, in the order of the index.
    EXPECT_EQ(firefoxtrust::profileFolders(folder), QStringList({folder + "/a.default", "/srv/profiles/b"}));
    EXPECT_TRUE(firefoxtrust::profileFolders(testenv::freshFolder("none")).isEmpty());
}

} // namespace firefoxtrust_test
