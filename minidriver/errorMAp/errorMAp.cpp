#include "errorMAp.h"

#include "common/Logger.h"
#include "common/SharedConstants.h"

#include <fmt/format.h>

#include <iterator>

namespace {

struct HResultNameRow {
    std::uint32_t code;
    const char* name;
};

// HRESULT-form codes, then Win32 error codes, then SEVERITY_ERROR and SCARD_S_SUCCESS.
constexpr HResultNameRow HResultNameRows[] = {
#include "HResultNameRows.inc"
};

std::map<std::uint32_t, std::string> BuildHResultNameMap() {
    std::map<std::uint32_t, std::string> names;
    // The first row of a code wins: code 1 keeps ERROR_INVALID_FUNCTION over SEVERITY_ERROR.
    for (const HResultNameRow& row : HResultNameRows) {
        names.try_emplace(row.code, row.name);
    }
    return names;
}

} // namespace

// Built during the library's static initialisation, after the shared header constants above.
const std::map<std::uint32_t, std::string> HResultNameMap = BuildHResultNameMap();

const std::size_t HResultNameRowCount = std::size(HResultNameRows);

std::string LookupHResultName(const std::map<std::uint32_t, std::string>& names, std::uint32_t code) {
    if (const auto it = names.find(code); it != names.end()) {
        return it->second;
    }
    return kUnmappedHResultName;
}

std::string GetHResultName(std::uint32_t code) {
    return LookupHResultName(HResultNameMap, code);
}

void LogHResultName(std::string text, std::uint32_t code) {
    const std::string name = GetHResultName(code);
    ConsoleLogWarning(fmt::format("{}{}", text, name));
}
