#pragma once

#include <string>
#include <string_view>
#include <utility>

// Where an exception was thrown: the source file's base name without extension and the line.
struct SourceLocation {
    std::string file;
    int line = 0;

    SourceLocation() = default;
    SourceLocation(std::string fileName, int lineNumber) : file(std::move(fileName)), line(lineNumber) {}

    // Builds a location from a compiler file path ("…/pkcs11general.cpp" gives "pkcs11general").
    static SourceLocation fromPath(std::string_view path, int lineNumber) {
        if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos) {
            path.remove_prefix(slash + 1);
        }
        if (const auto dot = path.find('.'); dot != std::string_view::npos) {
            path = path.substr(0, dot);
        }
        return SourceLocation(std::string(path), lineNumber);
    }
};

// The location of the statement that uses it.
#define SOURCE_LOCATION (::SourceLocation::fromPath(__FILE__, __LINE__))
