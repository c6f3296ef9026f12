#include "defaultpins.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/internalexception.h"

namespace {

bool digitsOfLength(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Larger configuration files are read up to this size.
constexpr std::size_t maxConfigBytes = 65536;

// Replaces a PIN string, wiping the old storage first (a longer value may move the string).
void assignWiping(std::string& target, std::string_view value) {
    explicit_bzero(target.data(), target.size());
    std::string fresh;
    fresh.reserve(value.size());
    fresh.assign(value);
    target.swap(fresh);
    explicit_bzero(fresh.data(), fresh.size());
}

} // namespace

DefaultPins::DefaultPins() {
    const char* configured = std::getenv("VELMORA_PKCS11_CONFIG");
    const char* path =
        configured != nullptr && *configured != '\0' ? configured : "/etc/velmora-id/pkcs11.conf";
    // The file holds every default PIN: it is read into one buffer of a fixed size (no stream buffer
    // and no growing string leaves a copy behind), which is wiped when the reading ends.
    std::vector<char> buffer(maxConfigBytes);
    std::size_t filled = 0;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        while (filled < buffer.size()) {
            const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        ::close(fd);
    }
    const std::string_view content(buffer.data(), filled);
    std::size_t position = 0;
    while (position < content.size()) {
        std::size_t lineEnd = content.find('\n', position);
        if (lineEnd == std::string_view::npos) {
            lineEnd = content.size();
        }
        std::string_view line = content.substr(position, lineEnd - position);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const auto equals = line.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = line.substr(0, equals);
            const std::string_view value = line.substr(equals + 1);
            if (key == "DefaultPin8") {
                assignWiping(pin8, value);
            } else if (key == "DefaultPin6") {
                assignWiping(pin6, value);
            } else if (key == "DefaultPin4") {
                assignWiping(pin4, value);
            }
        }
        position = lineEnd + 1;
    }
    explicit_bzero(buffer.data(), buffer.size());
}

DefaultPins::~DefaultPins() {
    explicit_bzero(pin8.data(), pin8.size());
    explicit_bzero(pin6.data(), pin6.size());
    explicit_bzero(pin4.data(), pin4.size());
}

const std::string& DefaultPins::require(const std::string& pin, std::size_t length) const {
    if (!digitsOfLength(pin, length)) {
        throw InternalException(SOURCE_LOCATION,
                                fmt::format("The {}-digit default PIN is not configured", length));
    }
    return pin;
}

const std::string& DefaultPins::forPinNumber(std::uint8_t pinNumber) const {
    switch (pinNumber) {
    case 0x12:
    case 0x13:
        return require(pin8, 8);
    case 0x15:
        return require(pin6, 6);
    case 0x11:
        return require(pin4, 4);
    default:
        return empty;
    }
}
