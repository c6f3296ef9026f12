#pragma once
// Files and folders that belong to the user running the program: private folders, owner-only
// files, writes that never follow a link, and a file held open from its creation on so that
// checks read the very file that is later used.

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace localfiles {

// A folder only this user can enter: a real folder (not a link) owned by this user, with no
// access for group or others.
bool isPrivateFolder(const QString& folder);

enum class FolderState { Private, CannotCreate, NotPrivate };

// Creates the folder (mode 0700) when it is missing, then checks that it is private to this
// user. closeIfOpen: a folder of this user that others may enter is closed to them (0700) instead
// of being refused. Links and folders of other users are always refused.
FolderState preparePrivateFolder(const QString& folder, bool closeIfOpen);

// Opens the file for writing as a stdio stream that only its owner may read or write, whatever
// it was before (created or truncated, permissions set to 0600). Null on failure (errno set).
FILE* openOwnerOnlyStream(const QString& path);

// Replaces the file with the bytes: written to "<path>.new" (owner-only, created anew), flushed
// to disk and renamed over the file. On failure nothing half-written is left and false returns.
bool replaceOwnerOnly(const QString& path, const QByteArray& bytes);

// True when the file or folder has a write permission bit set and this user may write it (the
// stand-ins' read-only stores and hives are made so by clearing the bits).
bool hasWriteBit(const QString& path);

// Writes the bytes to the file (created with mode 0644 or truncated) without following a link at
// its name, and only when it is a regular file. False with the reason in `error`.
bool writeNoFollow(const QString& path, const QByteArray& bytes, QString& error);

// A file created anew and held open through one descriptor until close() or the end.
class HeldFile {
public:
    enum class Created { Yes, CannotRemoveEarlier, CannotCreate };

    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Removes whatever carries the name, then creates an empty owner-only file (0600) there
    // without following a link. An open file is closed first.
    Created create(const QString& path);
    bool isOpen() const { return descriptor_ >= 0; }
    // For readers that take a descriptor; -1 when closed.
    int descriptor() const { return descriptor_; }
    // Appends all the bytes; false when a write fails or the file is closed.
    bool append(const QByteArray& bytes);
    // Flushes to disk and makes the file read-only.
    bool finish();
    // True when the name still leads to this very file (no link, not replaced), a regular file
    // of `size` bytes that nobody may write.
    bool unchangedAt(const QString& path, qint64 size) const;
    // Removes the name, but only while it still leads to this file; the file stays open.
    void removeName(const QString& path);
    void close();

private:
    int descriptor_ = -1;
};

} // namespace localfiles
