#pragma once

// The module's configuration file on this platform: where it is and how it is read.

#include <cstddef>
#include <span>
#include <string>

namespace platform {

// The file that VELMORA_PKCS11_CONFIG names, else the installation's /etc/velmora-id/pkcs11.conf.
std::string moduleConfigPath();

// Reads the file at path into buffer, at most buffer.size() bytes, without another copy of its
// content (it may hold secrets). Returns the number of bytes read; 0 when the file cannot be opened.
std::size_t readFileInto(const std::string& path, std::span<char> buffer);

} // namespace platform
