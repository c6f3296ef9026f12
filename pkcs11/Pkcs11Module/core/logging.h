#pragma once

// The module's logger: one line per call on the host's standard error stream, of the form
// "[<UTC time>] [<LEVEL>] <message>\n". Lines below the fixed threshold are dropped before the
// clock is read or anything is formatted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

enum class LogLevel : int {
    TRACE = 0,
    DEBUG = 1,
    INFO = 2,
    WARNING = 3,
    ERROR = 4,
    FATAL = 5,
};

// The lowest level that is written. INFO from load time on; nothing changes it.
extern const std::int32_t logThreshold;

namespace logging_detail {

template <LogLevel Level>
constexpr const char* levelName() {
    if constexpr (Level == LogLevel::TRACE) {
        return "TRACE";
    } else if constexpr (Level == LogLevel::DEBUG) {
        return "DEBUG";
    } else if constexpr (Level == LogLevel::INFO) {
        return "INFO";
    } else if constexpr (Level == LogLevel::WARNING) {
        return "WARNING";
    } else if constexpr (Level == LogLevel::ERROR) {
        return "ERROR";
    } else {
        return "FATAL";
    }
}

// The current UTC time as "YYYY-MM-DD hh:mm:ss.fffffff".
std::string currentTimeText();

// Writes prefix, message and line feed to standard error as one unit.
void writeLine(const char* levelName, std::string_view message);

} // namespace logging_detail

// Writes one line at Level. Without arguments the format is a finished text and is written as it
// is (braces included); with arguments it is a formatting pattern.
template <LogLevel Level, typename... Args>
void logMessage(const std::string& format, Args&&... args) {
    if (logThreshold > static_cast<std::int32_t>(Level)) {
        return;
    }
    if constexpr (sizeof...(Args) == 0) {
        logging_detail::writeLine(logging_detail::levelName<Level>(), format);
    } else {
        logging_detail::writeLine(logging_detail::levelName<Level>(),
                                  fmt::vformat(format, fmt::make_format_args(args...)));
    }
}

// The named members of the family, by level and argument kinds.

inline void logTrace(const std::string& text) {
    logMessage<LogLevel::TRACE>(text);
}
inline void logDebug(const std::string& text) {
    logMessage<LogLevel::DEBUG>(text);
}
inline void logInfo(const std::string& text) {
    logMessage<LogLevel::INFO>(text);
}
inline void logWarning(const std::string& text) {
    logMessage<LogLevel::WARNING>(text);
}
inline void logError(const std::string& text) {
    logMessage<LogLevel::ERROR>(text);
}
inline void logFatal(const std::string& text) {
    logMessage<LogLevel::FATAL>(text);
}

inline void logExceptionWhat(const std::string& format, const char* what) {
    logMessage<LogLevel::ERROR>(format, what);
}
inline void logActiveProtocol(const std::string& format, unsigned long protocol) {
    logMessage<LogLevel::INFO>(format, protocol);
}
inline void logCardAtr(const std::string& format, const std::string& atr, const std::string& model) {
    logMessage<LogLevel::INFO>(format, atr, model);
}
inline void logCardType(const std::string& format, std::int32_t type) {
    logMessage<LogLevel::INFO>(format, type);
}
inline void logOaepLength(const std::string& format, unsigned long length) {
    logMessage<LogLevel::DEBUG>(format, length);
}
inline void logOaepParams(const std::string& format, unsigned long mgf, unsigned long hash) {
    logMessage<LogLevel::DEBUG>(format, mgf, hash);
}
inline void logAttributeTypeMismatch(const std::string& format, const std::string& name, unsigned long actual,
                                     unsigned long expected) {
    logMessage<LogLevel::ERROR>(format, name, actual, expected);
}
inline void logAttributeProblem(const std::string& format, const std::string& name) {
    logMessage<LogLevel::ERROR>(format, name);
}
inline void logBufferTooSmall(const std::string& format, const std::string& name, unsigned long given,
                              std::size_t needed) {
    logMessage<LogLevel::ERROR>(format, name, given, needed);
}
inline void logAttributeRead(const std::string& format, unsigned long type, std::int64_t pValue,
                             unsigned long length) {
    logMessage<LogLevel::TRACE>(format, type, pValue, length);
}
inline void logMissingAttribute(const std::string& format, const std::string& name, unsigned long type) {
    logMessage<LogLevel::ERROR>(format, name, type);
}
inline void logDuplicateAttribute(const std::string& format, const std::string& name,
                                  const std::string& attribute) {
    logMessage<LogLevel::ERROR>(format, name, attribute);
}
inline void logUnknownAttributeType(const std::string& format, unsigned long type) {
    logMessage<LogLevel::WARNING>(format, type);
}
inline void logObjectCount(const std::string& format, unsigned long count) {
    logMessage<LogLevel::TRACE>(format, count);
}
inline void logFileLength(const std::string& format, std::size_t length) {
    logMessage<LogLevel::TRACE>(format, length);
}
