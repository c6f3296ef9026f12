/*
 * Derives the state folder anew at each call and builds paths below it. Asking for a path creates
 * its parent folders but not the file itself.
 */
#include "platform/platformroot.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace winapi {

QString platformRoot() {
    const QString configured = qEnvironmentVariable(kPlatformRootVariable);
    if (!configured.isEmpty()) {
        return QDir::cleanPath(configured);
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/VelmoraID-platform";
}

QString platformPath(const QString& relative) {
    const QString path = platformRoot() + "/" + relative;
    // The result of mkpath is not reported; a folder that could not be made shows when the caller
    // opens the path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

} // namespace winapi
