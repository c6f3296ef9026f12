/*
 * Stores an update package as it arrives and decides whether it may be started. A package passes
 * through create(), a run of append() calls and finish(), after which check() judges it; discard()
 * drops it. The open file, its path and the byte count describe one package, and check() relies on
 * them agreeing.
 */
#include "dialogs/downloadedinstaller.h"

#include "core/messagelogger.h"
#include "dialogs/updateprovisioning.h"
#include "platform/authenticode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// "4.1.2.0"; a three-part Windows Installer version counts with build 0.
VersionNumber packageVersion(const QString& text) {
    QStringList parts = text.split('.');
    if (parts.size() == 3) {
        parts.append(QStringLiteral("0"));
    }
    return VersionNumber(parts.join('.'));
}

} // namespace

QString DownloadedInstaller::pathFor(const QString& dataDir) {
    return dataDir + QStringLiteral("/Update/VelmoraIDLatest.msi");
}

bool DownloadedInstaller::create(const QString& dataDir) {
    // The handle and the count of an earlier package go first, so a failed create() leaves nothing
    // of it to be checked.
    file_.close();
    written_ = 0;
    path_ = pathFor(dataDir);
    const QString folder = QFileInfo(path_).absolutePath();
    QDir().mkpath(dataDir);
    if (localfiles::preparePrivateFolder(folder, true) != localfiles::FolderState::Private) {
        logs::warning(QStringLiteral("The update folder is not private to this user: ") + folder);
        return false;
    }
    switch (file_.create(path_)) {
    case localfiles::HeldFile::Created::Yes:
        return true;
    case localfiles::HeldFile::Created::CannotRemoveEarlier:
        logs::warning(QStringLiteral("Cannot remove the earlier update package: ") + path_);
        return false;
    case localfiles::HeldFile::Created::CannotCreate:
        break;
    }
    logs::warning(QStringLiteral("Cannot create the update package: ") + path_);
    return false;
}

bool DownloadedInstaller::append(const QByteArray& data) {
    if (!file_.append(data)) {
        return false;
    }
    // Counted only after a successful write, because check() compares this total with the file
    // under the name.
    written_ += data.size();
    return true;
}

bool DownloadedInstaller::finish() {
    return file_.finish();
}

void DownloadedInstaller::discard() {
    // Only when the name still leads to our file.
    file_.removeName(path_);
    file_.close();
    written_ = 0;
}

QString DownloadedInstaller::check(const VersionNumber& running) const {
    if (!file_.isOpen()) {
        return QStringLiteral("no package");
    }
    const UpdateProvisioning provisioning = UpdateProvisioning::loadDefault();
    const winapi::SignatureCheck signature = winapi::verifyAuthenticode(
        file_.descriptor(), provisioning.trustAnchorPath, provisioning.signerSubject);
    if (!signature.trusted) {
        return signature.reason;
    }
    const QString versionText = winapi::msiProductVersion(file_.descriptor());
    const VersionNumber version = packageVersion(versionText);
    if (!version.isValid()) {
        return QStringLiteral("the package carries no readable version");
    }
    if (version < running) {
        return QStringLiteral("the package's version ") + version.toString() +
               QStringLiteral(" is lower than the running one");
    }
    // The name must still lead to the file that was checked: same file, not replaced, not a link.
    if (!file_.unchangedAt(path_, written_)) {
        return QStringLiteral("the package was replaced after the download");
    }
    return {};
}
