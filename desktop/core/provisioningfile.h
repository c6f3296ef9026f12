#pragma once
// The installation's provisioning file: what is provisioned with the installation and never
// built into the program (bundle passphrases, keys, trust anchors). It must belong to the user
// and be readable by nobody else.
//
// Format: one "Name=value" a line, the value taken as written after the first "="; lines
// starting with "#" and lines without "=" are skipped; a later line of the same name wins.
// The values are wiped when the reader goes and are never logged.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class ProvisioningFile {
public:
    // The warnings logged, each followed by the path, when the file is missing, is not private
    // to this user or cannot be read.
    struct Warnings {
        QString missing;
        QString notPrivate;
        QString unreadable;
    };

    ProvisioningFile() = default;
    ProvisioningFile(const ProvisioningFile&) = delete;
    ProvisioningFile& operator=(const ProvisioningFile&) = delete;
    ~ProvisioningFile();

    // "provisioning.conf" in the program folder under the platform root.
    static QString defaultPath();

    // Reads the file; false (with the matching warning) when it cannot be used.
    bool read(const QString& path, const Warnings& warnings);

    // A copy of its own of the value of the last line of that name; empty when there is none.
    QByteArray value(const char* name) const;
    QString text(const char* name) const { return QString::fromUtf8(value(name)); }
    // The value as a path: a relative one is taken relative to the file's folder; empty stays
    // empty.
    QString path(const char* name) const;

private:
    QString folder_;
    QList<QPair<QByteArray, QByteArray>> entries_;
};
