/*
 * Keeps an event log as a file of JSON lines. A source handle is a heap object that holds only the
 * source's name; reporting reads that name, builds one record and appends it to the log file. A
 * handle must come from registration and stays usable until it is deregistered. The file is opened
 * anew for each report, so threads share only a mutex, and a lock on the file itself orders the
 * writers of different processes.
 */
#include "platform/eventlog.h"

#include "platform/platformroot.h"
#include "platform/widetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace winapi {

namespace {

// What the opaque HANDLE points to: created on registration and deleted on deregistration.
struct EventSource {
    QString name;
};

QMutex g_reportMutex;

} // namespace

QString eventLogFileName() {
    return platformRoot() + "/eventlog/Application.jsonl";
}

// An empty server name counts as the local computer, just like null. The log folder is created
// here, so an unreachable log shows up at registration and not first at a report.
HANDLE RegisterEventSourceW(const WCHAR* serverName, const WCHAR* sourceName) {
    if (serverName != nullptr && serverName[0] != u'\0') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (sourceName == nullptr || sourceName[0] == u'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const QString folder = QFileInfo(eventLogFileName()).absolutePath();
    if (!QDir().mkpath(folder)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new EventSource{fromWide(sourceName)};
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* /*userSid*/,
                  WORD numStrings, DWORD /*dataSize*/, const WCHAR** strings, void* /*rawData*/) {
    if (eventLog == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (numStrings > 0 && strings == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* source = static_cast<const EventSource*>(eventLog);

    QJsonArray texts;
    for (WORD i = 0; i < numStrings; ++i) {
        texts.append(fromWide(strings[i]));
    }
    // The event id is widened to 64 bits because an id with its top bit set would not fit an int:
    // 0xC0000001 is stored as 3221225473.
    QJsonObject record{{"source", source->name},
                       {"type", int(type)},
                       {"category", int(category)},
                       {"eventId", qint64(eventId)},
                       {"strings", texts}};
    // Compact output escapes line breaks inside the strings, so the newline appended below is the
    // only one and a reader can split the file by lines.
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    line.append('\n');

    QMutexLocker locker(&g_reportMutex);
    const QString path = eventLogFileName();
    // The folder may have gone since registration, so it is made again; if that fails, the open
    // below fails too and reports the error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Other processes append to the same file: one record at a time.
    ::flock(fd, LOCK_EX);
    qsizetype written = 0;
    bool ok = true;
    // A write may take only part of the record: if 120 of 200 bytes went out, the next round
    // starts at offset 120 with 80 left.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n <= 0) {
            ok = false;
            break;
        }
        written += n;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (!ok) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
    }
    return 1;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
    if (eventLog == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The handle owns its object, so it must not be used or deregistered again after this.
    delete static_cast<EventSource*>(eventLog);
    return 1;
}

} // namespace winapi
