#include "dialogs/downloadedinstaller.h"

#include "core/messagelogger.h"
#include "dialogs/updateprovisioning.h"
#include "platform/authenticode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void warn(const QString& text) {
    MessageLogger::instance()->log(text, MessageLogger::Warning, true);
}

// A folder of this user that nobody else can enter; made so when it is ours but too open.
bool makePrivateFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    return (info.st_mode & 077) == 0 || ::chmod(name.constData(), 0700) == 0;
}

// "4.1.2.0"; a three-part Windows Installer version counts with build 0.
VersionNumber packageVersion(const QString& text) {
    QStringList parts = text.split('.');
    if (parts.size() == 3) {
        parts.append(QStringLiteral("0"));
    }
    return VersionNumber(parts.join('.'));
}

} // namespace

DownloadedInstaller::~DownloadedInstaller() {
    closeDescriptor();
}

QString DownloadedInstaller::pathFor(const QString& dataDir) {
    return dataDir + QStringLiteral("/Update/VelmoraIDLatest.msi");
}

bool DownloadedInstaller::create(const QString& dataDir) {
    closeDescriptor();
    written_ = 0;
    path_ = pathFor(dataDir);
    const QString folder = QFileInfo(path_).absolutePath();
    QDir().mkpath(dataDir);
    if (!makePrivateFolder(folder)) {
        warn(QStringLiteral("The update folder is not private to this user: ") + folder);
        return false;
    }
    const QByteArray name = QFile::encodeName(path_);
    // A fresh file every time: an earlier one (or anything else under that name) is removed, so
    // the descriptor never reaches a file that someone else prepared.
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        warn(QStringLiteral("Cannot remove the earlier update package: ") + path_);
        return false;
    }
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        warn(QStringLiteral("Cannot create the update package: ") + path_);
        return false;
    }
    return true;
}

bool DownloadedInstaller::append(const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (fd_ >= 0 && left > 0) {
        const ssize_t count = ::write(fd_, next, size_t(left));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        next += count;
        left -= count;
        written_ += count;
    }
    return fd_ >= 0;
}

bool DownloadedInstaller::finish() {
    return fd_ >= 0 && ::fsync(fd_) == 0 && ::fchmod(fd_, 0400) == 0;
}

void DownloadedInstaller::discard() {
    if (fd_ >= 0) {
        // Only when the name still leads to our file.
        struct stat held {};
        struct stat named {};
        const QByteArray name = QFile::encodeName(path_);
        if (::fstat(fd_, &held) == 0 && ::lstat(name.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            ::unlink(name.constData());
        }
    }
    closeDescriptor();
    written_ = 0;
}

QString DownloadedInstaller::check(const VersionNumber& running) const {
    if (fd_ < 0) {
        return QStringLiteral("no package");
    }
    const UpdateProvisioning provisioning = UpdateProvisioning::loadDefault();
    const winapi::SignatureCheck signature =
        winapi::verifyAuthenticode(fd_, provisioning.trustAnchorPath, provisioning.signerSubject);
    if (!signature.trusted) {
        return signature.reason;
    }
    const QString versionText = winapi::msiProductVersion(fd_);
    const VersionNumber version = packageVersion(versionText);
    if (!version.isValid()) {
        return QStringLiteral("the package carries no readable version");
    }
    if (version < running) {
        return QStringLiteral("the package's version ") + version.toString() +
               QStringLiteral(" is lower than the running one");
    }
    // The name must still lead to the file that was checked: same file, not replaced, not a link.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_, &held) != 0 || ::lstat(QFile::encodeName(path_).constData(), &named) != 0 ||
        !S_ISREG(named.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino ||
        held.st_size != written_ || (held.st_mode & 0222) != 0) {
        return QStringLiteral("the package was replaced after the download");
    }
    return {};
}

void DownloadedInstaller::closeDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
