/*
 * Describes the operating system with fixed texts, QSysInfo and, for the numeric version, the
 * Windows workstation API, keeping no state between calls.
 */
#include "core/systeminfo.h"

#include "platform/netapi.h"

#include <QSysInfo>

QString getOSType() {
    return QStringLiteral("Windows");
}

QString getOSShortName() {
    return QStringLiteral("Win");
}

QString getOSVersion() {
    return QSysInfo::prettyProductName() + ", " + QSysInfo::currentCpuArchitecture();
}

QString getOSVersionCode() {
    using namespace winapi;
    DWORD major = 0;
    DWORD minor = 0;
    BYTE* buffer = nullptr;
    // A null server name asks about the local computer. The API allocates the buffer, so both
    // numbers are copied out before NetApiBufferFree releases it.
    if (NetWkstaGetInfo(nullptr, 100, &buffer) == NERR_Success && buffer != nullptr) {
        const auto* info = reinterpret_cast<const WKSTA_INFO_100*>(buffer);
        major = info->wki100_ver_major;
        minor = info->wki100_ver_minor;
        NetApiBufferFree(buffer);
    } else {
        if (buffer != nullptr) {
            NetApiBufferFree(buffer);
            // Cleared so that the null check after the level 101 attempt can't pass on the freed
            // pointer.
            buffer = nullptr;
        }
        if (NetWkstaGetInfo(nullptr, 101, &buffer) != NERR_Success || buffer == nullptr) {
            if (buffer != nullptr) {
                NetApiBufferFree(buffer);
            }
            return {};
        }
        const auto* info = reinterpret_cast<const WKSTA_INFO_101*>(buffer);
        major = info->wki101_ver_major;
        minor = info->wki101_ver_minor;
        NetApiBufferFree(buffer);
    }
    // Major 10 and minor 0 give "10.0".
    return QStringLiteral("%1.%2").arg(major).arg(minor);
}
