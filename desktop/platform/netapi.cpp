/*
 * Builds workstation records for the local computer from uname() and an optional override file.
 * NetWkstaGetInfo checks its arguments, reads the version and the computer name, and lets
 * allocateRecord lay out the record with its texts in a single block, which NetApiBufferFree
 * releases. No state is kept between calls, so a changed override counts from the next call on.
 */
#include "platform/netapi.h"

#include "platform/platformroot.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

namespace winapi {

namespace {

// One allocation holds the record and its texts, so NetApiBufferFree releases everything.
template <typename Record>
Record* allocateRecord(const QString& computer, const QString& group, const QString& extra, WCHAR** texts[],
                       int textCount) {
    // The order here must match the order of the pointers in texts, since both are walked with the
    // same index up to textCount.
    const QString values[] = {computer, group, extra};
    std::size_t size = sizeof(Record);
    for (int i = 0; i < textCount; ++i) {
        // Each text needs one more unit for its terminator: "HOST" and "WORKGROUP" add 5 + 10 = 15
        // WCHARs behind the record.
        size += (std::size_t(values[i].size()) + 1) * sizeof(WCHAR);
    }
    auto* memory = static_cast<unsigned char*>(std::calloc(1, size));
    if (memory == nullptr) {
        return nullptr;
    }
    // The texts start right behind the record, and cursor moves past each terminator to the place
    // of the next text.
    auto* record = reinterpret_cast<Record*>(memory);
    auto* cursor = reinterpret_cast<WCHAR*>(memory + sizeof(Record));
    for (int i = 0; i < textCount; ++i) {
        std::memcpy(cursor, values[i].utf16(), std::size_t(values[i].size()) * sizeof(WCHAR));
        cursor[values[i].size()] = u'\0';
        *texts[i] = cursor;
        cursor += values[i].size() + 1;
    }
    return record;
}

bool releaseNumbers(DWORD& major, DWORD& minor) {
    QString release;
    QFile override(platformRoot() + "/netapi/release");
    // An override that opens is final: if its text has no version, the call fails and does not
    // fall back to uname().
    if (override.open(QIODevice::ReadOnly)) {
        release = QString::fromUtf8(override.readAll()).trimmed();
    } else {
        utsname name{};
        if (::uname(&name) != 0) {
            return false;
        }
        release = QString::fromUtf8(name.release);
    }
    // Two numbers joined by a dot must open the text: "10.0.3" gives 10 and 0, while "10" or
    // "v10.0" does not match. Numbers too large for an unsigned int are refused by toUInt below.
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)\\.(\\d+)"));
    const auto match = numbers.match(release);
    if (!match.hasMatch()) {
        return false;
    }
    bool okMajor = false;
    bool okMinor = false;
    major = match.captured(1).toUInt(&okMajor);
    minor = match.captured(2).toUInt(&okMinor);
    return okMajor && okMinor;
}

QString computerName() {
    utsname name{};
    if (::uname(&name) != 0) {
        return {};
    }
    return QString::fromUtf8(name.nodename).toUpper();
}

} // namespace

NET_API_STATUS NetWkstaGetInfo(const WCHAR* serverName, DWORD level, BYTE** buffer) {
    if (buffer == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *buffer = nullptr;
    // Null and an empty name both mean the local computer; other names are refused.
    if (serverName != nullptr && serverName[0] != u'\0') {
        return ERROR_NOT_SUPPORTED;
    }
    if (level != 100 && level != 101) {
        return ERROR_INVALID_PARAMETER;
    }
    if (QFile::exists(platformRoot() + QStringLiteral("/netapi/fail-%1").arg(level))) {
        return ERROR_ACCESS_DENIED;
    }
    DWORD major = 0;
    DWORD minor = 0;
    if (!releaseNumbers(major, minor)) {
        return ERROR_NOT_SUPPORTED;
    }
    const QString computer = computerName();
    const QString group = QStringLiteral("WORKGROUP");
    if (level == 100) {
        // The record's address is unknown before the allocation, so allocateRecord stores the text
        // pointers in this local record, and they are copied over afterwards. They point into the
        // allocated block and stay valid until it is freed.
        WKSTA_INFO_100 info{};
        WCHAR** texts[] = {&info.wki100_computername, &info.wki100_langroup};
        auto* record = allocateRecord<WKSTA_INFO_100>(computer, group, {}, texts, 2);
        if (record == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        record->wki100_platform_id = PLATFORM_ID_NT;
        record->wki100_computername = info.wki100_computername;
        record->wki100_langroup = info.wki100_langroup;
        record->wki100_ver_major = major;
        record->wki100_ver_minor = minor;
        *buffer = reinterpret_cast<BYTE*>(record);
    } else {
        WKSTA_INFO_101 info{};
        WCHAR** texts[] = {&info.wki101_computername, &info.wki101_langroup, &info.wki101_lanroot};
        auto* record = allocateRecord<WKSTA_INFO_101>(computer, group, QStringLiteral("/"), texts, 3);
        if (record == nullptr) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        record->wki101_platform_id = PLATFORM_ID_NT;
        record->wki101_computername = info.wki101_computername;
        record->wki101_langroup = info.wki101_langroup;
        record->wki101_lanroot = info.wki101_lanroot;
        record->wki101_ver_major = major;
        record->wki101_ver_minor = minor;
        *buffer = reinterpret_cast<BYTE*>(record);
    }
    return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(void* buffer) {
    // The texts must not be freed separately, and null is accepted because free() ignores it.
    std::free(buffer);
    return NERR_Success;
}

} // namespace winapi
