// The simulated card profiles: card model (ATR), card OID, card type (label), keys and PIN layout.
#pragma once

#include "bytes.h"

#include <optional>
#include <string>
#include <vector>

namespace cardsim {

// How the card's PINs and PUK are referenced.
enum class PinScheme {
    Identity, // PIN1 11 (MF), PIN2 02 local (DF 5016), PUK 03 local (MF); PINs zero-padded to 12 bytes
    Other,    // PIN1 11 local (MF), PIN2 15 local (DF 5016), PUK 12 (MF)
    Oberthur, // PIN1 01 local (MF), PIN2 01 local (DF 5016), PUK 02 (MF)
};

struct KeyDefinition {
    std::string role; // "auth", "sign" or "sign2"
    std::string type; // "rsa2048", "rsa3072", "p256", "p384", "rsapss2048"
};

// A deliberate defect of one card structure, for the negative tests of PKCS #15 parsers.
enum class Defect {
    None,
    EndDateWrongTag,   // private keys carry endDate under the context tag 80 instead of 18
    PathIndexLength,   // private key paths carry index and length elements
    CriticalExtension, // the authentication certificate has an unknown critical extension
    PssKey,            // the authentication key and certificate are RSASSA-PSS keys
    NoManufacturer,    // the token information lacks manufacturerID
    RecordInfoFirst,   // the token information has recordInfo [1] before the algorithm list
};

// The key agreement of a contactless card (none: a contact card that answers in the clear).
enum class PaceForm {
    None,
    A, // P-256 (standardized domain parameters 12), password reference 11, the PIN as it is
    B, // brainpoolP384r1 (the card's default), password reference 03, the PIN zero-padded to 12 bytes
};

struct Profile {
    std::string name;
    std::string description;
    Bytes atr;
    std::string cardOid; // empty: EF.DIR has no card OID
    std::string label;
    bool identityCard = false;
    PinScheme scheme = PinScheme::Other;
    std::vector<KeyDefinition> keys;
    bool unactivated = false; // PINs unset until set with the PUK
    bool withoutOd = false;   // no EF.OD
    bool withoutEfDir = false;
    bool withoutTokenInfo = false;
    Defect defect = Defect::None;
    PaceForm pace = PaceForm::None; // contactless: PACE with PIN1 before anything else
    // The same card as an earlier card of the service (its index): its serial number, keys and
    // certificates, and so its UID. -1: a card of its own.
    int cloneOf = -1;
};

const std::vector<Profile>& allProfiles();
const Profile* findProfile(const std::string& name);
// A profile with overrides: "NAME[,oid=DOTTED][,label=TEXT][,clone=INDEX]", for card OIDs and
// labels that no profile carries, and for a second copy of an earlier card of the same profile.
// Empty on an unknown name or option.
std::optional<Profile> resolveProfile(const std::string& text);

// Test PIN values shared by every profile (documented in the README).
inline constexpr const char* kPin1 = "1234";
inline constexpr const char* kPin2 = "123456";
inline constexpr const char* kPuk = "12345678";

} // namespace cardsim
