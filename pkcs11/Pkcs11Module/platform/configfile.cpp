/*
 * Finds the module's configuration file and reads its bytes straight into the caller's buffer.
 */
#include "platform/configfile.h"

#include <cstdlib>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

std::string moduleConfigPath() {
    const char* configured = std::getenv("VELMORA_PKCS11_CONFIG");
    // A variable that is set but empty counts as unset.
    return configured != nullptr && *configured != '\0' ? configured : "/etc/velmora-id/pkcs11.conf";
}

std::size_t readFileInto(const std::string& path, std::span<char> buffer) {
    std::size_t filled = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        // A signal interrupted the read before any byte came; the same read is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return filled;
}

} // namespace platform
