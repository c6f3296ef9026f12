/*
 * Stamps each log message with UTC time and level and writes it to standard error.
 */
#include "logging.h"

#include <chrono>
#include <ctime>
#include <iostream>
#include <ratio>
#include <syncstream>

const std::int32_t logThreshold = static_cast<std::int32_t>(LogLevel::INFO);

namespace logging_detail {

std::string currentTimeText() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const auto now = std::chrono::floor<Ticks>(std::chrono::system_clock::now());
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    // One tick is 100 ns, so the rest is below 10,000,000 and fits seven digits; 0.25 s gives
    // 2500000.
    const auto fraction = (now - seconds).count();

    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:07}", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

void writeLine(const char* levelName, std::string_view message) {
    const std::string prefix = fmt::format("[{}] [{}] ", currentTimeText(), levelName);
    // Buffers the line and hands it over as one piece on destruction, keeping lines written
    // through osyncstream from mixing.
    std::osyncstream out(std::cerr);
    out << prefix << message << '\n';
}

} // namespace logging_detail
