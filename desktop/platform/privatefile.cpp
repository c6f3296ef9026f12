/*
 * Judges a file by its type, owner and mode; stat() follows links, so a link's target is what
 * counts.
 */
#include "platform/privatefile.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

bool isOwnerOnlyFile(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}
