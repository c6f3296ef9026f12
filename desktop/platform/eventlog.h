#pragma once
// Stand-in for the Windows event log: event sources and error reports.
//
// Every report is appended as one JSON object per line to
// <platform root>/eventlog/Application.jsonl with the members "source", "type", "category",
// "eventId" and "strings" (the insertion strings, line ends kept). Reports of all threads and
// processes are appended whole, one at a time.

#include "platform/wintypes.h"

#include <QString>

namespace winapi {

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Registers the source on the local computer (serverName must be null). Returns null and sets
// the last error when the event log cannot be reached (its folder cannot be created).
HANDLE RegisterEventSourceW(const WCHAR* serverName, const WCHAR* sourceName);

// Appends one record. Returns non-zero on success; on failure sets the last error.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid, WORD numStrings,
                  DWORD dataSize, const WCHAR** strings, void* rawData);

BOOL DeregisterEventSource(HANDLE eventLog);

// The file that receives the records (for readers of the log such as tests).
QString eventLogFileName();

} // namespace winapi
