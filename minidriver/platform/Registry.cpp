/*
 * Answers registry value reads from a text file that stands for the hive. RegGetValueW has
 * LoadHive parse the whole file into a local map, looks up the key and then the value by
 * lower-cased names, checks the type against the caller's flags and copies the bytes out. Nothing
 * is cached between calls, so an edited file takes effect at the next read and no state needs a
 * lock. One malformed line fails the whole load, and with it the read of a value that is itself
 * well formed.
 */
#include "Registry.h"

#include "CryptoApi.h"
#include "Paths.h"
#include "WinError.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <boost/locale/encoding_utf.hpp>

namespace {

constexpr LONG kErrorInvalidHandle = 6;
constexpr const char* kHiveName = "HKEY_LOCAL_MACHINE";

// The data is kept as the caller will receive it: little-endian numbers, and UTF-16 strings with
// their terminating zero.
struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Values by lower-case name, keys by lower-case normalised path.
using Key = std::map<std::string, Value>;
using Hive = std::map<std::string, Key>;

std::string LowerKeyName(std::string text) {
    for (char& c : text) {
        // Only A to Z are folded. Bytes of multi-byte UTF-8 characters pass unchanged, so names
        // that differ in the case of an accented letter stay distinct.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// "A\\B\" and "a\b" name the same key.
std::string NormalisePath(const std::string& path) {
    std::string out;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '\\')) {
        // Skipping empty parts drops leading, trailing and doubled backslashes. An empty path
        // stays empty, which is the name LoadHive gives the hive's root.
        if (part.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += '\\';
        }
        out += part;
    }
    return LowerKeyName(out);
}

// Reads a quoted string at text[pos] (the opening quote); pos ends behind the closing quote.
std::optional<std::string> ParseQuoted(const std::string& text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') {
        return std::nullopt;
    }
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps onto the escaped character; a backslash at the very end has nothing to escape and
        // fails the parse.
        if (++pos >= text.size()) {
            return std::nullopt;
        }
        switch (text[pos]) {
        case '\\':
        case '"':
            out += text[pos];
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The prefix picks the type and is matched in lower case only. Anything else is refused, also
// blanks behind the value.
std::optional<Value> ParseData(const std::string& text) {
    Value value;
    if (!text.empty() && text[0] == '"') {
        std::size_t pos = 0;
        const auto utf8 = ParseQuoted(text, pos);
        if (!utf8 || pos != text.size()) {
            return std::nullopt;
        }
        std::u16string wide;
        try {
            // With stop, invalid UTF-8 throws and is refused instead of being silently dropped
            // from the string.
            wide = boost::locale::conv::utf_to_utf<char16_t>(*utf8, boost::locale::conv::stop);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        value.type = REG_SZ;
        // Low byte first: "A" (U+0041) becomes 41 00. A character outside the basic plane is two
        // units and so takes four bytes.
        for (char16_t unit : wide) {
            value.data.push_back(static_cast<BYTE>(unit & 0xFF));
            value.data.push_back(static_cast<BYTE>(unit >> 8));
        }
        // The terminating zero counts towards the size, so "AB" is reported as 6 bytes.
        value.data.push_back(0);
        value.data.push_back(0);
        return value;
    }
    if (text.rfind("dword:", 0) == 0) {
        const std::string digits = text.substr(6);
        // Exactly eight hex digits keep the number within 32 bits and stoul from throwing.
        if (digits.size() != 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        const auto number = static_cast<DWORD>(std::stoul(digits, nullptr, 16));
        value.type = REG_DWORD;
        // dword:00000102 is stored as 02 01 00 00.
        for (int i = 0; i < 4; ++i) {
            value.data.push_back(static_cast<BYTE>(number >> (8 * i)));
        }
        return value;
    }
    if (text.rfind("hex:", 0) == 0) {
        value.type = REG_BINARY;
        std::istringstream in(text.substr(4));
        std::string byte;
        // Nothing behind "hex:" gives an empty value. A comma at the end is accepted because
        // getline yields no item after it, while an empty item between two commas is refused.
        while (std::getline(in, byte, ',')) {
            if (byte.size() != 2 || byte.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return std::nullopt;
            }
            value.data.push_back(static_cast<BYTE>(std::stoul(byte, nullptr, 16)));
        }
        return value;
    }
    return std::nullopt;
}

// ERROR_SUCCESS with the hive, or the status of the failed read.
LONG LoadHive(Hive& hive) {
    // Cleared so that the test after a failed open does not see the error of some earlier call.
    errno = 0;
    std::ifstream file(RegistryHiveFile(), std::ios::binary);
    if (!file) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return ERROR_SUCCESS;
        }
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    // Asks for one byte more than the limit, so a file of exactly 1048576 bytes passes and a
    // longer one is noticed.
    std::string content(kRegistryHiveMaxBytes + 1, '\0');
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A short read sets only the fail and end flags; bad means that the read itself went wrong.
    if (file.bad()) {
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    content.resize(static_cast<std::size_t>(file.gcount()));
    if (content.size() > kRegistryHiveMaxBytes) {
        return ERROR_BADDB;
    }
    // A UTF-8 byte order mark would otherwise cling to the first line and make it malformed.
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) {
        content.erase(0, 3);
    }

    std::istringstream lines(content);
    std::string line;
    // Points into the hive. Adding keys to a std::map does not move its entries, so the pointer
    // stays good.
    Key* current = nullptr;
    const std::string hivePrefix = LowerKeyName(kHiveName);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == ';' || line.rfind("Windows Registry Editor", 0) == 0) {
            continue;
        }
        if (line[0] == '[') {
            if (line.back() != ']') {
                return ERROR_BADDB;
            }
            const std::string path = NormalisePath(line.substr(1, line.size() - 2));
            // The backslash is part of the test, so a root that merely starts with the same
            // letters is refused.
            if (path != hivePrefix && path.rfind(hivePrefix + "\\", 0) != 0) {
                return ERROR_BADDB;
            }
            const std::string subKey =
                path == hivePrefix ? std::string() : path.substr(hivePrefix.size() + 1);
            // A section that appears twice continues the same key.
            current = &hive[subKey];
            continue;
        }
        if (current == nullptr) {
            return ERROR_BADDB;
        }
        std::size_t pos = 0;
        std::string name;
        // "@" is the key's default value, stored under the empty name that a null lpValue also
        // looks up.
        if (line[0] == '@') {
            pos = 1;
        } else {
            const auto quoted = ParseQuoted(line, pos);
            if (!quoted) {
                return ERROR_BADDB;
            }
            name = *quoted;
        }
        if (pos >= line.size() || line[pos] != '=') {
            return ERROR_BADDB;
        }
        // When a name occurs twice in a key, the later line replaces the earlier one.
        const auto value = ParseData(line.substr(pos + 1));
        if (!value) {
            return ERROR_BADDB;
        }
        (*current)[LowerKeyName(name)] = *value;
    }
    return ERROR_SUCCESS;
}

std::string NarrowName(LPCWSTR text) {
    if (text == nullptr) {
        return {};
    }
    return boost::locale::conv::utf_to_utf<char>(std::u16string(text), boost::locale::conv::skip);
}

bool TypeAllowed(DWORD type, DWORD flags) {
    switch (type) {
    case REG_SZ:
        return (flags & RRF_RT_REG_SZ) != 0;
    case REG_BINARY:
        return (flags & RRF_RT_REG_BINARY) != 0;
    case REG_DWORD:
        return (flags & RRF_RT_REG_DWORD) != 0;
    default:
        return (flags & RRF_RT_ANY) == RRF_RT_ANY;
    }
}

} // namespace

std::string RegistryHiveFile() {
    return MinidriverRootFolder() + "/registry/" + kHiveName + ".reg";
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, DWORD* pdwType,
                     PVOID pvData, DWORD* pcbData) {
    if (hkey != HKEY_LOCAL_MACHINE) {
        return kErrorInvalidHandle;
    }
    if ((pvData != nullptr && pcbData == nullptr) || (dwFlags & RRF_RT_ANY) == 0) {
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    }
    Hive hive;
    try {
        if (const LONG status = LoadHive(hive); status != ERROR_SUCCESS) {
            return status;
        }
        const auto key = hive.find(NormalisePath(NarrowName(lpSubKey)));
        if (key == hive.end()) {
            return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        }
        const auto value = key->second.find(LowerKeyName(NarrowName(lpValue)));
        if (value == key->second.end()) {
            return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        }
        // Refers into the local hive, so the bytes must be copied out before the function returns.
        const Value& found = value->second;
        if (!TypeAllowed(found.type, dwFlags)) {
            return ERROR_UNSUPPORTED_TYPE;
        }
        // Set before the size is looked at, so a size query or ERROR_MORE_DATA also tells the
        // type.
        if (pdwType != nullptr) {
            *pdwType = found.type;
        }
        const auto size = static_cast<DWORD>(found.data.size());
        if (pvData == nullptr) {
            if (pcbData != nullptr) {
                *pcbData = size;
            }
            return ERROR_SUCCESS;
        }
        // The needed size is reported and the buffer is left untouched, so the caller can retry
        // with a larger one.
        if (*pcbData < size) {
            *pcbData = size;
            return static_cast<LONG>(ERROR_MORE_DATA);
        }
        std::memcpy(pvData, found.data.data(), size);
        *pcbData = size;
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    }
}
