// Names of Windows status codes (Win32 errors, HRESULTs, smart-card codes) for log lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// "errorMAp" with its capitals is the intended text, as in the folder's name.
inline constexpr const char* kUnmappedHResultName = "error unmapped (errorMAp)";

// Status code (its unsigned 32-bit pattern) to name; complete from load to unload, read-only.
extern const std::map<std::uint32_t, std::string> HResultNameMap;
// Rows of the generated list the map is filled from (one code may have two rows).
extern const std::size_t HResultNameRowCount;

// The name the map holds for exactly this code, or "error unmapped (errorMAp)".
std::string GetHResultName(std::uint32_t code);
std::string LookupHResultName(const std::map<std::uint32_t, std::string>& names, std::uint32_t code);

// Console warning: the caller's text followed directly by the code's name.
void LogHResultName(std::string text, std::uint32_t code);
