/*
 * Tests the helpers that keep files and folders private to the running user, on real files, links,
 * modes and owners in a temporary folder. Each test plants a starting state, often one that is too
 * open or a link, calls a helper, and then looks at the result, the contents and the permission
 * bits on disk. The case with another user's folder changes an owner, which on Linux takes root or
 * the matching capability.
 */
#include "platform/localfiles.h"
#include "platform/localuser.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using localfiles::FolderState;

// lstat reports on a link itself, not its target. The mask drops the file type bits, so 0100600
// becomes 0600.
mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// An unreadable file and an empty one look the same here, so the tests compare with non-empty
// contents.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mode is set by chmod after writing, because the umask would affect a mode given at creation
// and 0400 would prevent a later open for writing.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

class LocalFiles : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QTemporaryDir dir;
};

TEST_F(LocalFiles, PrivateFolders) {
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> prepare;
        // Decides what happens to a folder of ours with mode 0755: true narrows it to 0700, false
        // refuses it and leaves it at 0755.
        bool closeIfOpen;
        FolderState expected;
        mode_t modeAfter; // 0: not checked
    };
    const Case cases[] = {
        {"missing: made 0700", [](const QString&) {}, false, FolderState::Private, 0700},
        {"ours and closed", [](const QString& f) { ::mkdir(QFile::encodeName(f).constData(), 0700); }, false,
         FolderState::Private, 0700},
        {"ours but open: refused",
         [](const QString& f) {
             ::mkdir(QFile::encodeName(f).constData(), 0755);
             ::chmod(QFile::encodeName(f).constData(), 0755);
         },
         false, FolderState::NotPrivate, 0755},
        {"ours but open: closed",
         [](const QString& f) {
             ::mkdir(QFile::encodeName(f).constData(), 0755);
             ::chmod(QFile::encodeName(f).constData(), 0755);
         },
         true, FolderState::Private, 0700},
        {"a link to a private folder",
         [this](const QString& f) {
             // The target would pass as private by itself, so the refusal is due to the link.
             const QString target = path("target");
             ::mkdir(QFile::encodeName(target).constData(), 0700);
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(f).constData()), 0);
         },
         true, FolderState::NotPrivate, 0},
        {"a file", [](const QString& f) { QFile(f).open(QIODevice::WriteOnly); }, true,
         FolderState::NotPrivate, 0},
        {"another user's folder",
         [](const QString& f) {
             ::mkdir(QFile::encodeName(f).constData(), 0700);
             // A group of -1 leaves the group unchanged. If chown fails, only this lambda returns,
             // and the case still runs with a folder that is ours.
             ASSERT_EQ(::chown(QFile::encodeName(f).constData(), localuser::id() + 1, gid_t(-1)), 0);
         },
         true, FolderState::NotPrivate, 0700},
        {"cannot be made", [](const QString&) {}, true, FolderState::CannotCreate, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString folder = path(QStringLiteral("folder%1").arg(++n));
        // The parent folder does not exist either, and preparePrivateFolder is expected not to
        // make it.
        if (c.expected == FolderState::CannotCreate) {
            folder = path(QStringLiteral("missing/below"));
        }
        c.prepare(folder);
        EXPECT_EQ(localfiles::preparePrivateFolder(folder, c.closeIfOpen), c.expected);
        // Asked after the preparation, which may have created or narrowed the folder; both
        // functions must agree on the outcome.
        EXPECT_EQ(localfiles::isPrivateFolder(folder), c.expected == FolderState::Private);
        if (c.modeAfter != 0) {
            EXPECT_EQ(modeOf(folder), c.modeAfter);
        }
    }
}

TEST_F(LocalFiles, WriteNoFollowRefusesLinksAndFolders) {
    QString error;
    EXPECT_TRUE(localfiles::writeNoFollow(path("plain.der"), "abc", error)) << error.toStdString();
    EXPECT_EQ(contentsOf(path("plain.der")), "abc");
    EXPECT_TRUE(localfiles::writeNoFollow(path("plain.der"), "x", error));
    EXPECT_EQ(contentsOf(path("plain.der")), "x"); // truncated

    // The link's target does not exist, so a write that followed the link would create "victim";
    // its absence proves that none did.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(path("victim")).constData(), QFile::encodeName(path("link")).constData()),
        0);
    EXPECT_FALSE(localfiles::writeNoFollow(path("link"), "abc", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(path("victim")));

    // Cleared so that the message checked below comes from the folder and not from the refused
    // link.
    error.clear();
    EXPECT_FALSE(localfiles::writeNoFollow(dir.path(), "abc", error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(LocalFiles, ReplaceOwnerOnlyLeavesAnOwnerOnlyFileAndNoTemporary) {
    // Starts readable by others, so the 0600 found later cannot be left over from the old file.
    writeFile(path("bundle.p12"), "old", 0644);
    EXPECT_TRUE(localfiles::replaceOwnerOnly(path("bundle.p12"), "new bytes"));
    EXPECT_EQ(contentsOf(path("bundle.p12")), "new bytes");
    EXPECT_EQ(modeOf(path("bundle.p12")), mode_t(0600));
    EXPECT_FALSE(QFile::exists(path("bundle.p12.new")));

    EXPECT_FALSE(localfiles::replaceOwnerOnly(path("no/such/folder/file"), "x"));
}

TEST_F(LocalFiles, OwnerOnlyStreamNarrowsAnExistingFile) {
    // The old contents are longer than "new", so a stream that did not truncate would leave a
    // visible rest.
    writeFile(path("key.pem"), "previous contents", 0666);
    FILE* stream = localfiles::openOwnerOnlyStream(path("key.pem"));
    ASSERT_NE(stream, nullptr);
    std::fputs("new", stream);
    // Closing flushes the buffered text; read any earlier, the file could still be empty.
    std::fclose(stream);
    EXPECT_EQ(contentsOf(path("key.pem")), "new");
    EXPECT_EQ(modeOf(path("key.pem")), mode_t(0600));
}

TEST_F(LocalFiles, HeldFileKnowsWhetherItsNameStillLeadsToIt) {
    const QString name = path("package.msi");
    // Something prepared under the name beforehand (a link to a file elsewhere) is removed, not
    // followed.
    ASSERT_EQ(
        ::symlink(QFile::encodeName(path("elsewhere")).constData(), QFile::encodeName(name).constData()), 0);
    localfiles::HeldFile file;
    ASSERT_EQ(file.create(name), localfiles::HeldFile::Created::Yes);
    EXPECT_FALSE(QFile::exists(path("elsewhere")));
    EXPECT_EQ(modeOf(name), mode_t(0600));
    EXPECT_TRUE(file.append("12345"));
    EXPECT_FALSE(file.unchangedAt(name, 5)); // still writable
    EXPECT_TRUE(file.finish());
    EXPECT_EQ(modeOf(name), mode_t(0400));
    EXPECT_TRUE(file.unchangedAt(name, 5));
    // The length counts as well: five bytes were appended, so 4 does not match.
    EXPECT_FALSE(file.unchangedAt(name, 4));

    // Replaced under the same name: no longer ours, and removeName leaves the stranger alone.
    ASSERT_TRUE(QFile::rename(name, path("moved.msi")));
    // The stranger has the same name, length, bytes and mode as the held file, so only the
    // identity of the file itself can tell them apart.
    writeFile(name, "12345", 0400);
    EXPECT_FALSE(file.unchangedAt(name, 5));
    file.removeName(name);
    EXPECT_TRUE(QFile::exists(name));

    // Under its new name the held file is recognised again, so this time the name is removed.
    file.removeName(path("moved.msi"));
    EXPECT_FALSE(QFile::exists(path("moved.msi")));
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.append("x"));
}

TEST(LocalUser, IdentityOfTheProcess) {
    EXPECT_EQ(localuser::id(), unsigned(::geteuid()));
    EXPECT_FALSE(localuser::loginName().isEmpty());
    // -1 is no descriptor, so no peer can be found, and that must count as a different user.
    EXPECT_FALSE(localuser::peerIsSameUser(-1));
}

} // namespace
