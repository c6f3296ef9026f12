// The minidriver's two logs: the file log in the program folder (one open, write and close per
// line) and the levelled console lines on the standard output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* kLogFilePath =
    "C:\\Program Files\\Velmora-ID-minidriver\\Log\\Velmora-ID-minidriver.log";

// Appends "[time] [function] message" to the log file. Returns the open's error number (nothing
// written) or the result of the close. The folder is never created: without it nothing is logged.
int LogToFile(const char* function, const char* message);
inline int LogToFile(const char* function, const std::string& message) {
    return LogToFile(function, message.c_str());
}
// Logs a card function's exit, "Exiting the function, with status code: '0x........'" followed by
// the suffix, and returns the status.
std::uint32_t LogExit(const char* function, std::uint32_t status, std::string_view suffix = {});

void LogToConsole(const std::string& level, const std::string& message);
void ConsoleLogInfo(const std::string& message);
void ConsoleLogDebug(const std::string& message);
void ConsoleLogWarning(const std::string& message);
void ConsoleLogError(const std::string& message);

// The log file's place on this platform.
std::string LogFileLocation();
// "[yyyy-mm-dd hh:mm:ss.fffffff]"-style time text of the console lines, UTC, floored to 100 ns.
std::string ConsoleTimeText();
// Control characters of a host-supplied text as \xNN, so a text from the host cannot forge or
// split log lines. Every host-supplied text goes through it before it reaches a log line.
std::string EscapeControlCharacters(const char* text);
inline std::string HostText(const std::string& text) {
    return EscapeControlCharacters(text.c_str());
}
