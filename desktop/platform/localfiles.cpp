/*
 * Wraps POSIX calls that create, replace and check files and folders of the effective user. The
 * free functions work from a path and keep no state between calls, while HeldFile carries one
 * descriptor through create, append, finish and the later unchangedAt check. Its removeName must
 * come before close, since it compares the name with the open descriptor. Both replaceOwnerOnly
 * and HeldFile::append send their bytes through writeAll.
 */
#include "platform/localfiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localfiles {

namespace {

// write() may take only part of the bytes: if 6 of 10 are taken, the loop goes on at offset 6 with
// 4 left. An interrupted call is repeated; a result of 0 counts as failure, or the loop could spin
// forever. Empty input succeeds without a write.
bool writeAll(int descriptor, const QByteArray& bytes) {
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = ::write(descriptor, next, size_t(left));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        next += count;
        left -= count;
    }
    return true;
}

// Whether the descriptor and the name (not followed) are the same file.
bool sameFile(int descriptor, const QByteArray& name, struct stat& held, struct stat& named) {
    // Inode numbers are unique only within one file system, so the device is compared too. A link
    // has an inode of its own and therefore does not match, even when it leads to the held file.
    return ::fstat(descriptor, &held) == 0 && ::lstat(name.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

bool isPrivateFolder(const QString& folder) {
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        return false;
    }
    // 077 covers all group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

FolderState preparePrivateFolder(const QString& folder, bool closeIfOpen) {
    const QByteArray name = QFile::encodeName(folder);
    // EEXIST is no failure here, because the checks below judge whatever already carries the name.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        return FolderState::CannotCreate;
    }
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return FolderState::NotPrivate;
    }
    if ((info.st_mode & 077) == 0) {
        return FolderState::Private;
    }
    // A folder with mode 0755 arrives here with 055 set. A failed chmod reports NotPrivate, just
    // as when closing was not asked for.
    return closeIfOpen && ::chmod(name.constData(), 0700) == 0 ? FolderState::Private
                                                               : FolderState::NotPrivate;
}

FILE* openOwnerOnlyStream(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return nullptr;
    }
    // The mode given to open() counts only for a file it creates, so an existing file with 0644
    // needs this call to become 0600.
    if (::fchmod(descriptor, 0600) != 0) {
        // close() may change errno, which the caller reads for the reason, so it is saved around
        // the call.
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return nullptr;
    }
    // On success the stream owns the descriptor, and fclose() releases both.
    FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
    }
    return file;
}

bool replaceOwnerOnly(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());
    // O_EXCL refuses an existing name, which is why a leftover temporary file is removed first.
    const int descriptor = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    const bool complete = writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!complete || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool hasWriteBit(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    // access() alone would let root pass on a file whose write bits are all cleared, so the bits
    // are tested as well.
    return (info.st_mode & 0222) != 0 && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

bool writeNoFollow(const QString& path, const QByteArray& bytes, QString& error) {
    const QByteArray native = QFile::encodeName(path);
    const int descriptor =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = QStringLiteral("not a regular file");
        ::close(descriptor);
        return false;
    }
    QFile file;
    // Once opened, QFile closes the descriptor itself, also after a failed write. Only when open()
    // fails does it remain ours to close.
    if (!file.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) ||
        file.write(bytes) != bytes.size()) {
        error = file.errorString();
        if (!file.isOpen()) {
            ::close(descriptor);
        }
        return false;
    }
    file.close();
    return true;
}

// HeldFile -------------------------------------------------------------------------------------

HeldFile::~HeldFile() {
    close();
}

HeldFile::Created HeldFile::create(const QString& path) {
    close();
    const QByteArray name = QFile::encodeName(path);
    // A fresh file every time: anything else under that name is removed, so the descriptor never
    // reaches a file that someone else prepared.
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        return Created::CannotRemoveEarlier;
    }
    // O_RDWR lets readers use this same descriptor. They share its file offset with append(),
    // which writes wherever that offset stands.
    descriptor_ = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return descriptor_ >= 0 ? Created::Yes : Created::CannotCreate;
}

bool HeldFile::append(const QByteArray& bytes) {
    return descriptor_ >= 0 && writeAll(descriptor_, bytes);
}

bool HeldFile::finish() {
    // Clearing the write bits does not affect a descriptor that is already open, so append() would
    // still work afterwards; unchangedAt() compares the size too.
    return descriptor_ >= 0 && ::fsync(descriptor_) == 0 && ::fchmod(descriptor_, 0400) == 0;
}

bool HeldFile::unchangedAt(const QString& path, qint64 size) const {
    struct stat held {};
    struct stat named {};
    return descriptor_ >= 0 && sameFile(descriptor_, QFile::encodeName(path), held, named) &&
           S_ISREG(named.st_mode) && held.st_size == size && (held.st_mode & 0222) == 0;
}

void HeldFile::removeName(const QString& path) {
    struct stat held {};
    struct stat named {};
    const QByteArray name = QFile::encodeName(path);
    if (descriptor_ >= 0 && sameFile(descriptor_, name, held, named)) {
        ::unlink(name.constData());
    }
}

void HeldFile::close() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        // The reset makes a second close() or the destructor do nothing, instead of closing a
        // number that was reused meanwhile.
        descriptor_ = -1;
    }
}

} // namespace localfiles
