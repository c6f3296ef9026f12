/*
 * Reads and resets the kernel's record of this process's peak resident memory through two files
 * under /proc/self.
 */
#include "support/residentmemory.h"

#include <QFile>
#include <QRegularExpression>

namespace testenv {

qint64 peakResident() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    static const QRegularExpression line(QStringLiteral("VmHWM:\\s*(\\d+) kB"));
    // The kernel counts in units of 1024 bytes: "2048 kB" becomes 2097152.
    return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong() * 1024;
}

bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace testenv
