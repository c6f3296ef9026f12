/*
 * Translates a card's status word into category, severity, Windows status and message. The rows
 * are copied once into a map keyed by status word; a lookup tries the exact word, then its class,
 * then falls back to an "Unknown" entry.
 */
#include "StatusWordTable.h"

#include "platform/WinError.h"

#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace {

// The shared category string comes from a header included above, so it is initialized before these
// rows copy it.
const std::vector<StatusWordEntry> Rows = {
    {0x9000, "CommonError", 0, 0, "Command processed without error"},
    {0x6700, "CommonError", 3, SCARD_E_INVALID_PARAMETER, "Incorrect length. Lc > 30."},
    {0x6985, "SignError", 3, SCARD_W_CARD_NOT_AUTHENTICATED,
     "Conditions of use not satisfied, for example: No hashed message available from PSO\u2013Hash command, "
     "No "
     "algorithm or private key in the current SE\u2019s DST, Algorithm not recognized, Private key in "
     "current "
     "SE\u2019s DST is not a digital signature key, Private key in current SE\u2019s DST has not been "
     "initialized, "
     "PIN protecting the signature key has not been changed since personalization, Security attribute for "
     "the "
     "current contact/contactless interface is absent"},
    {0x6986, "SignError", 3, SCARD_E_UNSUPPORTED_FEATURE,
     "Command not allowed (use of SHA-1 has been prohibited by the cryptographic environment parameters data "
     // "Licc" is the intended spelling of this message.
     "object)"},
    {0x6A84, "SignError", 2, SCARD_W_SECURITY_VIOLATION, "Signature counter exceeds maximum allowed value."},
    {0x6A86, "SignError", 3, SCARD_E_INVALID_PARAMETER, "Incorrect P1, P2. Must be 9Eh 9Ah"},
    {0x6A88, "SignError", 3, SCARD_E_FILE_NOT_FOUND, "Referenced data not found"},
    {0x6100, GetResponseErrorCategory, 1, 0, "Data bytes still waiting in the card: "},
    {0x6C00, GetResponseErrorCategory, 1, 0, "if Le > Licc = "},
    {0x6982, GetResponseErrorCategory, 2, SCARD_W_SECURITY_VIOLATION, "Security status not satisfied"},
};

// Written only by FillLookupMap under the once flag; lookups just read it afterwards and need no
// lock.
std::map<std::uint16_t, StatusWordEntry> LookupMap;
std::once_flag LookupMapFilled;

void FillLookupMap() {
    for (const StatusWordEntry& row : Rows) {
        // A second row with the same status word would silently replace the first.
        LookupMap[row.sw] = row;
    }
}

} // namespace

StatusWordEntry StatusWordTable::Lookup(std::uint16_t sw) {
    // Card functions of different cards may make their first lookup on different threads at once.
    std::call_once(LookupMapFilled, FillLookupMap);
    // The exact match must come first: 0x6982 has its own row.
    if (const auto it = LookupMap.find(sw); it != LookupMap.end()) {
        return it->second;
    }
    const auto classKey = static_cast<std::uint16_t>(sw & 0xFF00);
    if (const auto it = LookupMap.find(classKey); it != LookupMap.end()) {
        StatusWordEntry entry = it->second;
        entry.sw = sw;
        // The low byte is appended in decimal: 0x6C1A finds row 0x6C00 and its message ends in 26.
        // Only the copy changes, so the row stays clean for the next lookup.
        entry.message = fmt::format("{}{}", entry.message, sw & 0xFF);
        return entry;
    }
    // 0x6A80 ends here, for example, as neither it nor 0x6A00 has a row.
    return {sw, "Unknown", 3, SCARD_E_UNEXPECTED, "Unknown error code"};
}

std::size_t StatusWordTable::MapSize() {
    return LookupMap.size();
}
