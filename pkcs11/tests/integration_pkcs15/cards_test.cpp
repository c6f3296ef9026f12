// Card information and the PKCS #15 directories of well-formed simulated cards.
#include <algorithm>
#include <map>
#include <ostream>

#include "core/apduresponseexception.h"

#include "scardoperations/cardinfo.h"
#include "scardoperations/pkcs15files.h"
#include "simcards.h"

using namespace simcards;

namespace {

// One row per simulated card: what readCardInfo must derive from it. The key sizes are the limits
// for the mechanisms that are not EC, so they are filled in even for cards with rsa false, and are
// 0 for the card whose model is unknown.
struct Expected {
    const char* profile;
    const char* maker;
    const char* model;
    CK_ULONG minKeySize;
    CK_ULONG maxKeySize;
    const char* label;
    bool rsa;
    bool ec;
};

// GoogleTest finds this by argument-dependent lookup and so names a failing parameter by its
// profile instead of dumping the bytes of the struct.
void PrintTo(const Expected& value, std::ostream* out) {
    *out << value.profile;
}

const Expected cards[] = {
    {"fineid-id-rsa", "Gemalto", "MultiApp v4.2", 2048, 2048, "HENKILOKORTTI", true, true},
    {"fineid-id-ec", "Gemalto", "MultiApp v5.0", 2048, 2048, "HENKILOKORTTI", true, true},
    {"fineid-id-v30", "Gemalto", "MultiApp v3.0", 2048, 2048, "IDENTITY CARD", true, true},
    {"fineid-id-v42-sv", "Gemalto", "MultiApp v4.2", 2048, 2048, "IDENTITETSKORT", true, true},
    {"fineid-id-v51", "Gemalto", "MultiApp v5.1", 2048, 2048, "HENKILOKORTTI", true, true},
    {"org-rsa", "Idemia", "Cosmo X", 1024, 3072, "ORGANISAATIOKORTTI", true, false},
    {"org-ec", "Idemia", "ID.me rev.2", 1024, 3072, "ORGANISATION CARD", false, true},
    {"pro-rsa3072", "Idemia", "Cosmo X", 1024, 3072, "AMMATTIKORTTI", true, false},
    {"pro-ec384", "Idemia", "ID.me rev.2", 1024, 3072, "YRKESKORT", false, true},
    {"personnel-ias", "Oberthur", "IAS-ECC", 1024, 2048, "HENKILOSTOKORTTI", true, false},
    {"operator-setcos", "Oberthur", "IAS-ECC", 1024, 2048, "TOIMIJAKORTTI", true, false},
    {"org-segenmark", "Idemia", "ID.me rev.2", 1024, 3072, "ORGANISATIONSKORT", true, false},
    {"pro-cosmox-alt", "Idemia", "Cosmo X", 1024, 3072, "PROFESSIONAL CARD", true, false},
    {"org-idme-alt", "Idemia", "ID.me rev.2", 1024, 3072, "PERSONNEL CARD", false, true},
    {"operator-unknown-oid", "Unknown", "Unknown", 0, 0, "OPERATOR CARD", true, false},
};

class CardInformation : public SimulatedCards, public testing::WithParamInterface<Expected> {};

TEST_P(CardInformation, ForEachCardOid) {
    const Expected& e = GetParam();
    Card card = connect(e.profile);
    ASSERT_TRUE(card.connection);
    CardInfo info;
    // The result leaves the lambda through the captured reference, because captureStderr returns
    // only the log, which this test ignores.
    captureStderr([&] { info = readCardInfo(card.connection, card.state); });
    // A second, direct read of the token information gives the expected values that differ from
    // card to card, so the table need not hold them.
    const CIAInfo token = readTokenInfo(card.connection, card.state);

    // The manufacturer joins the card's own text and the maker found for the model: an ID of "X"
    // on a Gemalto card gives "X (Gemalto)".
    EXPECT_EQ(info.manufacturer, token.manufacturerID + " (" + e.maker + ")");
    EXPECT_EQ(info.model, e.model);
    EXPECT_EQ(info.label, e.label);
    // Must stop the test when absent, since the optional is dereferenced two checks below.
    ASSERT_TRUE(token.serialNumber);
    EXPECT_FALSE(info.serialNumber.empty());
    // The serial number's bytes are taken over as characters one for one, with no hex conversion.
    EXPECT_EQ(info.serialNumber, std::string(token.serialNumber->begin(), token.serialNumber->end()));
    EXPECT_EQ(info.version, 1u);
    EXPECT_TRUE(info.tokenInitialized);

    ASSERT_FALSE(info.mechanisms.empty());
    for (const auto& [type, mechanism] : info.mechanisms) {
        EXPECT_EQ(mechanism.type, type);
        // EC mechanisms carry their curves' sizes (the module's P-256 and P-384 unless the card
        // names one), the others the card model's RSA moduli.
        const bool ec = type == CKM_EC_KEY_PAIR_GEN || (type >= CKM_ECDSA && type <= CKM_ECDSA_SHA512);
        // The ECDSA mechanism numbers from CKM_ECDSA to CKM_ECDSA_SHA512 are consecutive, so the
        // range covers the plain and the hashing variants. For "org-rsa" a non-EC mechanism must
        // report exactly 1024 to 3072, while an EC one only has to stay within 256 to 384.
        if (ec) {
            EXPECT_GE(mechanism.minKeySize, 256u) << type;
            EXPECT_LE(mechanism.maxKeySize, 384u) << type;
            EXPECT_LE(mechanism.minKeySize, mechanism.maxKeySize) << type;
        } else {
            EXPECT_EQ(mechanism.minKeySize, e.minKeySize) << type;
            EXPECT_EQ(mechanism.maxKeySize, e.maxKeySize) << type;
        }
        EXPECT_TRUE(mechanism.hw);
    }
    // The map holds a mechanism at most once, so count is 0 or 1, and a card without the key type
    // must not list the mechanism at all.
    EXPECT_EQ(info.mechanisms.count(CKM_RSA_PKCS), e.rsa ? 1u : 0u);
    if (e.rsa) {
        const MechanismInfo& rsa = info.mechanisms.at(CKM_RSA_PKCS);
        EXPECT_TRUE(rsa.sign && rsa.verify && rsa.decrypt && rsa.encrypt);
    }
    EXPECT_EQ(info.mechanisms.count(CKM_ECDSA), e.ec ? 1u : 0u);
    if (e.ec) {
        EXPECT_TRUE(info.mechanisms.at(CKM_ECDSA).sign);
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, CardInformation, testing::ValuesIn(cards), [](const auto& info) {
    std::string name = info.param.profile;
    // GoogleTest accepts only letters, digits and underscores in parameter names, so
    // "fineid-id-rsa" becomes "fineid_id_rsa".
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

// The whole directory chain: EF.OD, the certificate directories with every certificate, the
// private keys and the PINs, as the card objects load them.
class Directories : public SimulatedCards, public testing::WithParamInterface<const char*> {};

TEST_P(Directories, ReadEverything) {
    Card card = connect(GetParam());
    ASSERT_TRUE(card.connection);
    std::string log;
    ObjectDirectory od;
    std::vector<CertificateDirectoryEntry> entries;
    std::map<Bytes, Certificate> certificates;
    std::vector<PrivateKeyChoice> keys;
    std::vector<AuthObjectRecord> pins;
    // All card reading happens inside this one capture, so the check for warnings below covers the
    // whole chain. The results are declared outside because the checks on them come afterwards.
    log = captureStderr([&] {
        od = readObjectDirectory(card.connection, card.state);
        // A failed ASSERT here leaves only the lambda, not the test. The keys then stay empty, and
        // the ASSERT on them after the capture ends the test.
        ASSERT_EQ(od.privateKeys.size(), 1u);
        ASSERT_EQ(od.certificates.size(), 1u);
        ASSERT_EQ(od.authObjects.size(), 1u);
        EXPECT_EQ(od.trustedCertificates.size(), 1u);
        EXPECT_EQ(od.usefulCertificates.size(), 1u);
        entries = readCertificateDirectory(card.connection, card.state, od.certificates[0]);
        for (const auto& entry : entries) {
            // Keyed by the entry's identifier, which a private key shares with its certificate;
            // the loop over the keys looks them up by it.
            certificates[entry.id] = readCertificateStructure(card.connection, card.state, entry.path);
        }
        // These certificates only have to parse: a throw leaves the capture and fails the test. An
        // empty list also throws, from at(0).
        for (const auto& list : {od.trustedCertificates, od.usefulCertificates}) {
            for (const auto& entry : readCertificateDirectory(card.connection, card.state, list.at(0))) {
                (void)readCertificateStructure(card.connection, card.state, entry.path);
            }
        }
        keys = readPrivateKeyDirectory(card.connection, card.state, od.privateKeys[0]);
        pins = readAuthObjectDirectory(card.connection, card.state, od.authObjects[0]);
    });
    // Parsers can skip an entry with a warning instead of throwing, so a clean log is what shows
    // that nothing was dropped on the way.
    EXPECT_EQ(log.find("[WARNING]"), std::string::npos) << log;

    ASSERT_FALSE(keys.empty());
    // Together with the lookup below this ties the two directories: as many keys as certificate
    // entries, and a certificate for each key.
    EXPECT_EQ(keys.size(), entries.size());
    // The values are also the file names of the generated certificates: "Signing key" leads to
    // sign.der in the card's directory.
    const std::map<std::string, std::string> roleOfLabel = {
        {"Authentication key", "auth"}, {"Signing key", "sign"}, {"Second signing key", "sign2"}};
    for (const auto& key : keys) {
        const CommonKeyAttributes& attributes = commonKeyAttributesOf(key);
        const auto certificate = certificates.find(attributes.id);
        ASSERT_NE(certificate, certificates.end()) << "a key without a certificate";
        // A label outside the table makes at() throw, so a new kind of key on a card needs a row
        // above.
        const std::string role = roleOfLabel.at(*commonObjectAttributesOf(key).label);
        // Compares the complete DER with the generated file, which shows both that the right
        // certificate was read and that no byte was lost.
        EXPECT_EQ(certificate->second.tbsCertificate.certificateDer, generatedCertificate(card, role))
            << role;
        EXPECT_FALSE(attributes.keyReference.empty());
        ASSERT_TRUE(commonObjectAttributesOf(key).authId);
        // The signing keys go to the signature slot.
        EXPECT_EQ(attributes.usage.nonRepudiation, role != "auth") << role;
        // The key's type follows its certificate's.
        const bool ecCertificate =
            certificate->second.tbsCertificate.subjectPublicKeyInfo.publicKey.index() == 1;
        // In both variants index 1 is the EC alternative. The comparison of the two booleans
        // therefore fails for an EC key with an RSA certificate as well as for the reverse.
        EXPECT_EQ(key.index() == 1, ecCertificate) << role;
    }
    ASSERT_FALSE(pins.empty());
    for (const auto& pin : pins) {
        // Each PIN needs its identifier and a reference.
        EXPECT_TRUE(pin.classAttributes.authId);
        EXPECT_FALSE(pin.typeAttributes.pwdReference.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, Directories,
                         testing::Values("fineid-id-rsa", "fineid-id-ec", "org-ec", "pro-rsa3072",
                                         "personnel-ias"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
