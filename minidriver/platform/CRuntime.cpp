/*
 * Appends text to files and breaks down calendar times through POSIX calls, for use in logs.
 */
#include "CRuntime.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int AppendToFile(const std::string& path, std::string_view text) {
    // O_NOFOLLOW: a link planted in the log folder must not redirect our appends elsewhere.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    std::size_t written = 0;
    // write may take fewer bytes than offered, so the loop goes on from the first byte not yet
    // written.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        // Interrupted by a signal before writing anything: try the same piece again.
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

std::tm LocalTime(std::time_t time) {
    std::tm local{};
    // The result goes into our own structure, not into a static buffer shared between threads.
    localtime_r(&time, &local);
    return local;
}

std::tm UtcTime(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    return utc;
}
