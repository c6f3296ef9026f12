#include "Logger.h"

#include "platform/Paths.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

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
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);

    const std::string path = LogFileLocation();
    // O_NOFOLLOW: a link planted in the log folder must not redirect our appends elsewhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    char timeText[100];
    std::strftime(timeText, sizeof(timeText), "%Y-%m-%d %H:%M:%S", &local);
    // A Windows text-mode file: every line feed is written as CR LF.
    std::string line = fmt::format("[{}] [{}] ", timeText, function != nullptr ? function : "");
    for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
        if (*p == '\n') {
            line += '\r';
        }
        line += *p;
    }
    line += "\r\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    return ::close(fd);
}

std::string ConsoleTimeText() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const auto now = std::chrono::floor<Ticks>(std::chrono::system_clock::now());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t fraction = (now - seconds).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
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
