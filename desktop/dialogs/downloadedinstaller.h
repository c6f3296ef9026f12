#pragma once
// The installer package that the software updater downloads: written to a private folder
// (owner-only) under the user's data folder, through one descriptor that stays open from
// creation until the next download or the end of the updater. The checks read the package
// through that descriptor, and the installer is started only while the file's name still leads
// to the very file that was checked.

#include "core/versionnumber.h"
#include "platform/localfiles.h"

#include <QByteArray>
#include <QString>

class DownloadedInstaller {
public:
    DownloadedInstaller() = default;
    DownloadedInstaller(const DownloadedInstaller&) = delete;
    DownloadedInstaller& operator=(const DownloadedInstaller&) = delete;

    // "<dataDir>/Update/VelmoraIDLatest.msi".
    static QString pathFor(const QString& dataDir);

    // Drops an earlier package and creates an empty new one; false (with a warning in the log)
    // when the folder is not private or the file cannot be created.
    bool create(const QString& dataDir);
    bool isOpen() const { return file_.isOpen(); }
    qint64 size() const { return written_; }
    QString fileName() const { return path_; }

    // Appends; false when the write fails.
    bool append(const QByteArray& data);
    // Flushes and makes the file read-only.
    bool finish();
    // Removes the file and forgets it.
    void discard();

    // The whole check before a start: signature chained to the provisioned anchor and issued to
    // the maker, a version not below the running one, and the name still leading to this file.
    // An empty result means it passed; otherwise the reason.
    QString check(const VersionNumber& running) const;

private:
    localfiles::HeldFile file_;
    QString path_;
    qint64 written_ = 0;
};
