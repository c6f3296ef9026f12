/*
 * Writes log lines to two places: a file stamped in local time with CR LF line ends, and the
 * standard output stamped in UTC with LF. Each line is put together in memory and handed over in
 * one call. Neither path escapes its input; escaping host text is a separate step that comes
 * before the call.
 */
#include "Logger.h"

#include "platform/CRuntime.h"
#include "platform/Paths.h"

#include <chrono>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

std::string LogFileLocation() {
    return MapWindowsPath(kLogFilePath);
}

std::string EscapeControlCharacters(const char* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is
        // signed and be escaped as control characters. A line feed comes out as the four
        // characters \x0a.
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int LogToFile(const char* function, const char* message) {
    const std::tm local = LocalTime(std::time(nullptr));
    char timeText[100];
    std::strftime(timeText, sizeof(timeText), "%Y-%m-%d %H:%M:%S", &local);
    // A Windows text-mode file: every line feed is written as CR LF.
    std::string line = fmt::format("[{}] [{}] ", timeText, function != nullptr ? function : "");
    // A null message counts as empty. A CR LF already in the text becomes CR CR LF, as in text
    // mode.
    for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
        if (*p == '\n') {
            line += '\r';
        }
        line += *p;
    }
    line += "\r\n";
    return AppendToFile(LogFileLocation(), line);
}

std::string ConsoleTimeText() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const auto now = std::chrono::floor<Ticks>(std::chrono::system_clock::now());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    // The two floors leave 0 to 9,999,999 ticks here, so seven digits suffice: 0.0000005 s is 5
    // ticks, printed as 0000005.
    const std::int64_t fraction = (now - seconds).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    const std::tm utc = UtcTime(t);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07}", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

void LogToConsole(const std::string& level, const std::string& message) {
    // Built whole first, so lines of concurrent callers do not interleave piece by piece.
    std::string line;
    line.reserve(40 + level.size() + message.size());
    line += '[';
    line += ConsoleTimeText();
    line += "] [";
    line += level;
    line += "] ";
    line += message;
    line += '\n';
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

void ConsoleLogInfo(const std::string& message) {
    LogToConsole("INFO", message);
}

void ConsoleLogDebug(const std::string& message) {
    LogToConsole("DEBUG", message);
}

void ConsoleLogWarning(const std::string& message) {
    LogToConsole("WARNING", message);
}

void ConsoleLogError(const std::string& message) {
    LogToConsole("ERROR", message);
}

std::uint32_t LogExit(const char* function, std::uint32_t status, std::string_view suffix) {
    // The width of 10 counts the 0x, so status 5 is written as 0x00000005. The result of LogToFile
    // is dropped: a failed write does not change the returned status.
    LogToFile(function, fmt::format("Exiting the function, with status code: '{:#010x}'{}", status, suffix));
    return status;
}
