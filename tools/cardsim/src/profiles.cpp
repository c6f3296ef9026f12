/*
 * Builds the fixed list of simulated cards once, on first use, and looks them up by name. Two
 * builder functions fill in what identity cards and other cards have in common, and build() sets
 * the fields they do not take, such as the PACE form or a defect, before it appends the card.
 * findProfile points into that shared list. resolveProfile copies an entry and applies the
 * overrides in its text to the copy, so the list stays as it was built.
 */
#include "profiles.h"

#include <stdexcept>

namespace cardsim {

namespace {

// Card model ATRs.
const char* const kMultiApp50 = "3B7F9600008031B865B085050011122460829000";
// Three profiles carry this ATR and differ in card OID, label or activation state, so the ATR
// alone does not identify a profile.
const char* const kMultiApp42 = "3B7F9600008031B865B08504021B1200F6829000";
const char* const kMultiApp30 = "3B7F9600008031B865B0850300EF1200F6829000";
const char* const kSetCos = "3B7B000000806200515646696E454944";
const char* const kCosmoX = "3BDD96008031FE450031B8640429ECC1739401808349";
const char* const kCosmoXAlt = "3B8980010031B8640429ECC17394018083";
const char* const kIdMe = "3BDD96008031FE450031B8640429ECC1739401808248";
const char* const kIdMeAlt = "3B8980018057434954495A323191";
const char* const kIasEcc = "3BDF96008031FE450031B8640429ECC17394018082900000";
const char* const kSegenmark = "3B7B180000806201545646696E454944";
const char* const kUnknown = "3B021450";
// Contactless answers: the MultiApp historical bytes after the common prefix, with the check byte.
const char* const kContactlessMultiApp5 = "3B8F80018031B865B08505001112246082900007";
// The last byte is a check byte over the ones before it, leaving out the first, so a change to the
// historical bytes needs a new check byte.
const char* const kContactlessMultiApp3 = "3B8F80018031B865B0850300EF1200F68290004D";

// The second signing key is of the other key family, so an identity card has both RSA and EC keys.
std::vector<KeyDefinition> idRsa() {
    return {{"auth", "rsa2048"}, {"sign", "rsa2048"}, {"sign2", "p256"}};
}
std::vector<KeyDefinition> idEc() {
    return {{"auth", "p384"}, {"sign", "p384"}, {"sign2", "rsa3072"}};
}

// Sets identityCard and the Identity PIN scheme together. The fields it leaves alone keep their
// defaults from Profile, so a card starts out activated, without a defect and without PACE.
Profile identity(std::string name, std::string desc, const char* atr, std::string oid, std::string label,
                 std::vector<KeyDefinition> keys) {
    Profile p;
    p.name = std::move(name);
    p.description = std::move(desc);
    p.atr = hex(atr);
    p.cardOid = std::move(oid);
    p.label = std::move(label);
    p.identityCard = true;
    p.scheme = PinScheme::Identity;
    p.keys = std::move(keys);
    return p;
}

// Leaves identityCard at false. The scheme defaults to Other, and personnel-ias is the one entry
// that passes another.
Profile other(std::string name, std::string desc, const char* atr, std::string oid, std::string label,
              std::vector<KeyDefinition> keys, PinScheme scheme = PinScheme::Other) {
    Profile p;
    p.name = std::move(name);
    p.description = std::move(desc);
    p.atr = hex(atr);
    p.cardOid = std::move(oid);
    p.label = std::move(label);
    p.scheme = scheme;
    p.keys = std::move(keys);
    return p;
}

// Each name has to be unique: findProfile stops at the first match, so a second entry with the
// same name could not be reached by name.
std::vector<Profile> build() {
    std::vector<Profile> v;
    // Identity cards (three keys, labels in the three languages).
    v.push_back(
        identity("fineid-id-rsa",
                 "identity card, MultiApp v4.2, generation 1: RSA 2048 keys, second signing key P-256",
                 kMultiApp42, "1.2.246.517.4.1.5", "HENKILOKORTTI", idRsa()));
    v.push_back(identity(
        "fineid-id-ec", "identity card, MultiApp v5.0, generation 2: P-384 keys, second signing key RSA 3072",
        kMultiApp50, "1.2.246.517.4.1.7", "HENKILOKORTTI", idEc()));
    v.push_back(identity("fineid-id-v30", "identity card, MultiApp v3.0, generation 0 (English label)",
                         kMultiApp30, "1.2.246.517.4.1.4", "IDENTITY CARD", idRsa()));
    // ATR and keys are those of fineid-id-rsa, so a reader has to look past the ATR, at the card
    // OID or the label, to tell the two apart.
    v.push_back(identity("fineid-id-v42-sv", "identity card, MultiApp v4.2, card OID .4.1.6 (Swedish label)",
                         kMultiApp42, "1.2.246.517.4.1.6", "IDENTITETSKORT", idRsa()));
    // Apart from name and description, this differs from fineid-id-ec in the card OID alone
    // (.4.1.8 instead of .4.1.7).
    v.push_back(identity("fineid-id-v51", "identity card, MultiApp v5.0 ATR, card OID of MultiApp v5.1",
                         kMultiApp50, "1.2.246.517.4.1.8", "HENKILOKORTTI", idEc()));
    // Other card types (two keys).
    v.push_back(other("org-rsa", "organisation card, Idemia Cosmo X, RSA 2048", kCosmoX,
                      "1.2.246.517.4.2.6.1", "ORGANISAATIOKORTTI",
                      {{"auth", "rsa2048"}, {"sign", "rsa2048"}}));
    v.push_back(other("org-ec", "organisation card, Idemia ID.me, EC P-256", kIdMe, "1.2.246.517.4.2.4.1",
                      "ORGANISATION CARD", {{"auth", "p256"}, {"sign", "p256"}}));
    v.push_back(other("pro-rsa3072", "professional card, Idemia Cosmo X, RSA 3072", kCosmoX,
                      "1.2.246.517.4.2.7.1", "AMMATTIKORTTI", {{"auth", "rsa3072"}, {"sign", "rsa3072"}}));
    v.push_back(other("pro-ec384", "professional card, Idemia ID.me, EC P-384", kIdMe, "1.2.246.517.4.2.5.2",
                      "YRKESKORT", {{"auth", "p384"}, {"sign", "p384"}}));
    // In the Oberthur scheme PIN1 and PIN2 share the reference 01, and the directory decides which
    // of them is meant.
    v.push_back(other("personnel-ias", "personnel card, Oberthur Cosmo v7 IAS-ECC, RSA 2048", kIasEcc,
                      "1.2.246.517.4.2.2.1", "HENKILOSTOKORTTI", {{"auth", "rsa2048"}, {"sign", "rsa2048"}},
                      PinScheme::Oberthur));
    v.push_back(other("operator-setcos", "operator card, Setec SetCOS, RSA 2048", kSetCos,
                      "1.2.246.517.4.2.3.1", "TOIMIJAKORTTI", {{"auth", "rsa2048"}, {"sign", "rsa2048"}}));
    v.push_back(other("org-segenmark", "organisation card, Segenmark FINEID ATR, RSA 2048", kSegenmark,
                      "1.2.246.517.4.2.5.1", "ORGANISATIONSKORT",
                      {{"auth", "rsa2048"}, {"sign", "rsa2048"}}));
    v.push_back(other("pro-cosmox-alt", "professional card, second Cosmo X ATR, RSA 2048", kCosmoXAlt,
                      "1.2.246.517.4.2.7.2", "PROFESSIONAL CARD",
                      {{"auth", "rsa2048"}, {"sign", "rsa2048"}}));
    v.push_back(other("org-idme-alt", "organisation card, second ID.me ATR, EC P-256", kIdMeAlt,
                      "1.2.246.517.4.2.5.3", "PERSONNEL CARD", {{"auth", "p256"}, {"sign", "p256"}}));
    // The ATR is that of org-rsa, so the card model can be recognised while the card OID cannot.
    v.push_back(other("operator-unknown-oid", "operator card with a card OID no table knows, RSA 2048",
                      kCosmoX, "1.2.246.517.4.2.99.1", "OPERATOR CARD",
                      {{"auth", "rsa2048"}, {"sign", "rsa2048"}}));
    // Answers to reset that only the desktop's contactless check knows (the card answers in the clear).
    v.push_back(identity("fineid-id-cl-atr5",
                         "identity card behind the MultiApp v5 contactless ATR (no PACE)",
                         kContactlessMultiApp5, "1.2.246.517.4.1.7", "HENKILOKORTTI", idEc()));
    v.push_back(identity("fineid-id-cl-atr3",
                         "identity card behind the MultiApp v3 contactless ATR (no PACE)",
                         kContactlessMultiApp3, "1.2.246.517.4.1.4", "HENKILOKORTTI", idRsa()));
    // Contactless cards: PACE with PIN1 at every connection, then secure messaging only.
    {
        // The builders take no PACE form, so it is set on a named object first. push_back stores a
        // copy, and a field set after it would not reach the list.
        Profile p =
            other("nfc-org-idme", "organisation card, ID.me contactless ATR (PACE form A), EC P-256",
                  kIdMeAlt, "1.2.246.517.4.2.5.3", "PERSONNEL CARD", {{"auth", "p256"}, {"sign", "p256"}});
        p.pace = PaceForm::A;
        v.push_back(p);
        Profile q = identity("nfc-fineid-id-atr5", "identity card, MultiApp v5 contactless ATR (PACE form B)",
                             kContactlessMultiApp5, "1.2.246.517.4.1.7", "HENKILOKORTTI", idEc());
        // ATR, card OID, label and keys match fineid-id-cl-atr5, which answers in the clear. A
        // host cannot tell from the ATR whether PACE is needed.
        q.pace = PaceForm::B;
        v.push_back(q);
        Profile r = identity("nfc-fineid-id-atr3", "identity card, MultiApp v3 contactless ATR (PACE form B)",
                             kContactlessMultiApp3, "1.2.246.517.4.1.4", "HENKILOKORTTI", idRsa());
        r.pace = PaceForm::B;
        v.push_back(r);
    }
    // A model nobody recognises.
    v.push_back(other("unknown-atr", "organisation card with an ATR that no deliverable recognises", kUnknown,
                      "1.2.246.517.4.2.6.1", "ORGANISAATIOKORTTI",
                      {{"auth", "rsa2048"}, {"sign", "rsa2048"}}));
    // States and missing files.
    {
        Profile p =
            identity("unactivated", "identity card whose PINs are not set yet (activate with the PUK)",
                     kMultiApp42, "1.2.246.517.4.1.5", "HENKILOKORTTI", idRsa());
        // The rest of the data is that of fineid-id-rsa, so a difference in behaviour between the
        // two comes from the unset PINs.
        p.unactivated = true;
        v.push_back(p);
        Profile q =
            other("unactivated-org", "organisation card whose PINs are not set yet", kCosmoX,
                  "1.2.246.517.4.2.6.1", "ORGANISAATIOKORTTI", {{"auth", "rsa2048"}, {"sign", "rsa2048"}});
        q.unactivated = true;
        v.push_back(q);
    }
    {
        Profile p =
            other("no-od", "organisation card without EF.OD (global PIN 11 in the MF)", kCosmoX,
                  "1.2.246.517.4.2.6.1", "ORGANISAATIOKORTTI", {{"auth", "rsa2048"}, {"sign", "rsa2048"}});
        p.withoutOd = true;
        v.push_back(p);
        Profile q = other("blank", "card without EF.DIR and without token information", kCosmoX, "", "",
                          {{"auth", "rsa2048"}, {"sign", "rsa2048"}});
        q.withoutEfDir = true;
        q.withoutTokenInfo = true;
        // EF.OD is left out as well, so none of the three structures leads a reader to the two
        // keys the card still has.
        q.withoutOd = true;
        v.push_back(q);
    }
    // Malformed structures.
    auto malformed = [&v](std::string name, std::string desc, Defect d) {
        // Each malformed card starts from the data of org-rsa, so a comparison with that profile
        // isolates the defect.
        Profile p = other(std::move(name), std::move(desc), kCosmoX, "1.2.246.517.4.2.6.1",
                          "ORGANISAATIOKORTTI", {{"auth", "rsa2048"}, {"sign", "rsa2048"}});
        p.defect = d;
        // This defect also needs another key type. Entry 0 is the authentication key; the signing
        // key in entry 1 stays rsa2048.
        if (d == Defect::PssKey)
            p.keys[0].type = "rsapss2048";
        v.push_back(p);
    };
    malformed("malformed-enddate", "private keys with endDate under the context tag 80",
              Defect::EndDateWrongTag);
    malformed("malformed-path-index", "private key paths with index and length", Defect::PathIndexLength);
    malformed("malformed-critical-ext", "authentication certificate with an unknown critical extension",
              Defect::CriticalExtension);
    malformed("malformed-pss-key", "authentication key and certificate of type RSASSA-PSS", Defect::PssKey);
    malformed("malformed-no-manufacturer", "token information without manufacturerID",
              Defect::NoManufacturer);
    malformed("malformed-recordinfo", "token information with recordInfo [1] before the algorithm list",
              Defect::RecordInfoFirst);
    return v;
}

} // namespace

// The local static is built on the first call, and concurrent first calls wait for that one
// initialisation. The list is const and lives until the program ends, so pointers into it stay
// valid.
const std::vector<Profile>& allProfiles() {
    static const std::vector<Profile> profiles = build();
    return profiles;
}

// Compares the whole name, case included. The pointer belongs to the list and must not be deleted;
// an unknown name gives null, which the caller has to check.
const Profile* findProfile(const std::string& name) {
    for (const auto& p : allProfiles())
        if (p.name == name)
            return &p;
    return nullptr;
}

// Works from comma to comma, with no partial result: one bad item refuses the whole text. Without
// a comma the position is npos, so substr takes the full text as the name and the loop does not
// run.
std::optional<Profile> resolveProfile(const std::string& text) {
    size_t comma = text.find(',');
    const Profile* base = findProfile(text.substr(0, comma));
    if (!base)
        return std::nullopt;
    // A copy, because the overrides must not change the shared list. It keeps the name of the base
    // profile.
    Profile p = *base;
    while (comma != std::string::npos) {
        size_t next = text.find(',', comma + 1);
        // For "org-rsa,label=A,oid=1.2.3" the commas are at 7 and 15, so the first item has 15 - 7
        // - 1 = 7 characters, "label=A". The last item runs to the end of the text.
        std::string item =
            text.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        comma = next;
        // The first equals sign splits the item, so a value may contain further ones but no comma.
        // A trailing comma gives an empty item, which is refused here.
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "oid") {
            try {
                // Called for its check alone; the encoded result is dropped and the dotted text is
                // stored.
                derOid(value);
            } catch (const std::invalid_argument&) {
                return std::nullopt;
            }
            p.cardOid = value;
        } else if (key == "label" && value.size() <= 64) {
            // The limit counts bytes, not characters. A longer label falls through to the refusal
            // at the end, while an empty one is accepted.
            p.label = value;
        } else if (key == "clone" && !value.empty() && value.size() <= 3 &&
                   value.find_first_not_of("0123456789") == std::string::npos) {
            // One to three digits give 0 to 999, so stoi can neither throw nor overflow. Whether a
            // card with that index exists is not checked here.
            p.cloneOf = std::stoi(value);
        } else {
            return std::nullopt;
        }
    }
    // When a key is given twice, the later value has replaced the earlier one.
    return p;
}

} // namespace cardsim
