/*
 * Checks what makeCardInfo builds from two optional inputs, the card's OID and a pointer to its
 * token information: maker and model, label, serial number, version, and a map of mechanisms with
 * key sizes and function flags. The helpers below assemble those inputs, and the tests share no
 * state, so each one builds its own token, passes its address and compares the result. Where the
 * log matters too, the call runs inside captureStderr, which returns the text, while the CardInfo
 * leaves the lambda through a captured reference.
 */
#include <gtest/gtest.h>

#include "hexbuild.h"
#include "parsing/ciainfo.h"
#include "scardoperations/cardinfo.h"

using namespace testdata;

namespace cardinfo_test {

// Splits the mechanism type into two bytes, high byte first: CKM_ECDSA_SHA256 is 0x1044 and
// becomes {0x10, 0x44}. Bits above the low 16 are dropped, so a type beyond 0xFFFF would turn into
// another one. The curve parameters are not set here; a test that needs them assigns them
// afterwards.
asn1::iso7816::AlgorithmInfo algorithm(CK_MECHANISM_TYPE type, const SupportedAlgorithms& operations) {
    asn1::iso7816::AlgorithmInfo info;
    info.algorithm = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type & 0xFF)};
    info.supportedOperations = operations;
    return info;
}

// The list is stored even when it is empty, so tokenInfo({}) means "present but empty". A test
// that needs an absent list has to reset the member itself.
CIAInfo tokenInfo(std::vector<asn1::iso7816::AlgorithmInfo> algorithms) {
    CIAInfo info;
    info.version = {0x02, 0x01};
    info.manufacturerID = "VRK-FINEID";
    info.label = "HENKILOKORTTI";
    info.serialNumber = text("012");
    info.supportedAlgorithms = std::move(algorithms);
    return info;
}

// Keeps the optional that fromNumbers returns, because makeCardInfo takes one; a table row that is
// dereferenced later needs arcs that form a valid OID.
std::optional<Oid> oid(std::initializer_list<std::uint64_t> arcs) {
    return Oid::fromNumbers(arcs);
}

TEST(CardInfo, BlankCard) {
    CardInfo info;
    const std::string log = captureStderr([&] { info = makeCardInfo(std::nullopt, nullptr); });
    EXPECT_EQ(info.manufacturer, "FINEID (Unknown)");
    EXPECT_EQ(info.model, "Unknown");
    // The label is expected in UTF-8, with C3 A4 as the single letter ä; the closing parenthesis
    // is no hex digit and so ends the escape.
    EXPECT_EQ(info.label, "Varakortti (tyhj\xc3\xa4)");
    EXPECT_EQ(info.serialNumber, "");
    EXPECT_EQ(info.version, 1u);
    EXPECT_FALSE(info.tokenInitialized);
    EXPECT_TRUE(info.mechanisms.empty());
    EXPECT_NE(log.find("[WARNING] EF.DIR not present on card.\n"), std::string::npos);
}

// The OID alone is enough for maker and model. Without token information the prefix falls back to
// "FINEID" and the token counts as not initialized.
TEST(CardInfo, KnownChipWithoutTokenInformation) {
    const CardInfo info = makeCardInfo(oid({1, 2, 246, 517, 4, 1, 8}), nullptr);
    EXPECT_EQ(info.manufacturer, "FINEID (Gemalto)");
    EXPECT_EQ(info.model, "MultiApp v5.1");
    EXPECT_FALSE(info.tokenInitialized);
}

// The maker is just the part in parentheses, and the sizes are those expected for CKM_RSA_PKCS in
// bits.
struct OidCase {
    std::optional<Oid> cardOid;
    const char* maker;
    const char* model;
    CK_ULONG minSize;
    CK_ULONG maxSize;
};

TEST(CardInfo, CardOidTable) {
    // Filled by position, so this depends on the order of the members in SupportedAlgorithms.
    const SupportedAlgorithms sign{false, true};
    const CIAInfo token = tokenInfo({algorithm(CKM_RSA_PKCS, sign)});
    const OidCase cases[] = {
        {oid({1, 2, 246, 517, 4, 2, 2, 1}), "Oberthur", "IAS-ECC", 1024, 2048},
        {oid({1, 2, 246, 517, 4, 2, 3, 1}), "Oberthur", "IAS-ECC", 1024, 2048},
        {oid({1, 2, 246, 517, 4, 2, 5, 3}), "Idemia", "ID.me rev.2", 1024, 3072},
        {oid({1, 2, 246, 517, 4, 2, 6, 1}), "Idemia", "Cosmo X", 1024, 3072},
        {oid({1, 2, 246, 517, 4, 2, 7, 4}), "Idemia", "Cosmo X", 1024, 3072},
        {oid({1, 2, 246, 517, 4, 1, 4}), "Gemalto", "MultiApp v3.0", 2048, 2048},
        {oid({1, 2, 246, 517, 4, 1, 6}), "Gemalto", "MultiApp v4.2", 2048, 2048},
        {oid({1, 2, 246, 517, 4, 1, 7}), "Gemalto", "MultiApp v5.0", 2048, 2048},
        {oid({1, 2, 246, 517, 4, 1, 8, 1}), "Unknown", "Unknown", 0, 0}, // a further arc matches nothing
        {oid({1, 2, 246, 517, 4, 1}), "Unknown", "Unknown", 0, 0},
        {oid({1, 2, 246, 517, 4, 1, 40}), "Unknown", "Unknown", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cardOid->toString());
        const CardInfo info = makeCardInfo(c.cardOid, &token);
        EXPECT_EQ(info.manufacturer, std::string("VRK-FINEID (") + c.maker + ")");
        EXPECT_EQ(info.model, c.model);
        EXPECT_TRUE(info.tokenInitialized);
        EXPECT_EQ(info.label, "HENKILOKORTTI");
        EXPECT_EQ(info.serialNumber, "012");
        // The token's version bytes {0x02, 0x01} come out as 2.
        EXPECT_EQ(info.version, 2u);
        // Stops the test before at() would throw for a missing mechanism.
        ASSERT_EQ(info.mechanisms.count(CKM_RSA_PKCS), 1u);
        EXPECT_EQ(info.mechanisms.at(CKM_RSA_PKCS).minKeySize, c.minSize);
        EXPECT_EQ(info.mechanisms.at(CKM_RSA_PKCS).maxKeySize, c.maxSize);
    }
}

TEST(CardInfo, MechanismFlags) {
    SupportedAlgorithms decipher;
    decipher.decipher = true;
    SupportedAlgorithms sign;
    sign.computeSignature = true;
    SupportedAlgorithms hashAndDerive;
    hashAndDerive.hash = true;
    hashAndDerive.generateKey = true;
    const CIAInfo token =
        tokenInfo({algorithm(CKM_RSA_PKCS, decipher), algorithm(CKM_RSA_PKCS, sign),
                   algorithm(CKM_EC_KEY_PAIR_GEN, {}), algorithm(CKM_SHA256, hashAndDerive)});
    const CardInfo info = makeCardInfo(oid({1, 2, 246, 517, 4, 1, 6}), &token);

    const MechanismInfo& rsa = info.mechanisms.at(CKM_RSA_PKCS); // the first entry wins
    EXPECT_TRUE(rsa.hw && rsa.encrypt && rsa.decrypt);
    // The second CKM_RSA_PKCS entry allows signing, but it is not merged into the first, which
    // allows deciphering alone.
    EXPECT_FALSE(rsa.sign || rsa.verify || rsa.generateKeyPair);

    // The card names no operation for this entry, so generateKeyPair follows from the mechanism
    // type itself.
    const MechanismInfo& keyGen = info.mechanisms.at(CKM_EC_KEY_PAIR_GEN);
    EXPECT_TRUE(keyGen.hw && keyGen.generateKeyPair);
    EXPECT_FALSE(keyGen.sign || keyGen.signRecover || keyGen.verifyRecover || keyGen.generate ||
                 keyGen.wrap || keyGen.unwrap);

    // The module digests nothing and derives no key: the card's hash mechanism is not listed.
    EXPECT_EQ(info.mechanisms.count(CKM_SHA256), 0u);
    // Four entries give two: the repeated RSA one collapses and the hash is dropped.
    EXPECT_EQ(info.mechanisms.size(), 2u);
}

// Only what the module carries out is listed, with only the functions it carries out.
TEST(CardInfo, MechanismsTheModuleDoesNotCarryOutAreLeftOut) {
    SupportedAlgorithms sign;
    sign.computeSignature = true;
    SupportedAlgorithms derive;
    derive.generateKey = true;
    SupportedAlgorithms decipher;
    decipher.decipher = true;
    const CIAInfo token =
        tokenInfo({algorithm(CKM_SHA256_RSA_PKCS, sign), algorithm(CKM_SHA384_RSA_PKCS, sign),
                   algorithm(CKM_ECDH1_DERIVE, derive), algorithm(CKM_SHA256_RSA_PKCS_PSS, sign),
                   algorithm(CKM_ECDSA_SHA256, decipher)});
    const CardInfo info = makeCardInfo(oid({1, 2, 246, 517, 4, 1, 6}), &token);
    EXPECT_EQ(info.mechanisms.count(CKM_SHA256_RSA_PKCS), 1u);
    // SHA-384 and PSS carry the same signing flag as the SHA-256 entry that stays, so it is the
    // type that decides, not the operations.
    for (const CK_MECHANISM_TYPE left : {CKM_SHA384_RSA_PKCS, CKM_ECDH1_DERIVE, CKM_SHA256_RSA_PKCS_PSS}) {
        EXPECT_EQ(info.mechanisms.count(left), 0u) << std::hex << left;
    }
    // A signing mechanism that the card names for deciphering decrypts nothing here.
    const MechanismInfo& ecdsa = info.mechanisms.at(CKM_ECDSA_SHA256);
    EXPECT_FALSE(ecdsa.decrypt || ecdsa.encrypt);
}

// A card that lists ECDSA with SHA-1 or SHA-256 also gets plain CKM_ECDSA, copied from that entry.
TEST(CardInfo, EcdsaCompletion) {
    SupportedAlgorithms sign;
    sign.computeSignature = true;
    SupportedAlgorithms signAndVerify = sign;
    signAndVerify.verifySignature = true;

    const CIAInfo sha256Only = tokenInfo({algorithm(CKM_ECDSA_SHA256, sign)});
    CardInfo info;
    const std::string log = captureStderr([&] {
        info = makeCardInfo(oid({1, 2, 246, 517, 4, 1, 7}), &sha256Only);
    });
    ASSERT_EQ(info.mechanisms.count(CKM_ECDSA), 1u);
    // Changing just the type of a copy lets one comparison cover the sizes and flags as well.
    MechanismInfo expected = info.mechanisms.at(CKM_ECDSA_SHA256);
    expected.type = CKM_ECDSA;
    EXPECT_EQ(info.mechanisms.at(CKM_ECDSA), expected);
    EXPECT_NE(log.find("[INFO] Card supports CKM_ECDSA_SHA_*. Add CKM_ECDSA to supported mechanisms.\n"),
              std::string::npos);

    const CIAInfo both =
        tokenInfo({algorithm(CKM_ECDSA_SHA256, sign), algorithm(CKM_ECDSA_SHA1, signAndVerify)});
    // SHA-256 comes first in the list but cannot verify; verify being set shows that the SHA-1
    // entry is the one copied.
    const CardInfo fromSha1 = makeCardInfo(oid({1, 2, 246, 517, 4, 1, 7}), &both);
    EXPECT_TRUE(fromSha1.mechanisms.at(CKM_ECDSA).verify);
    EXPECT_EQ(fromSha1.mechanisms.at(CKM_ECDSA).type, CKM_ECDSA);

    // SHA-384 alone does not bring in CKM_ECDSA.
    const CIAInfo sha384Only = tokenInfo({algorithm(CKM_ECDSA_SHA384, sign)});
    EXPECT_EQ(makeCardInfo(oid({1, 2, 246, 517, 4, 1, 7}), &sha384Only).mechanisms.count(CKM_ECDSA), 0u);
}

TEST(CardInfo, TokenInformationWithoutAlgorithms) {
    CIAInfo token = tokenInfo({});
    // An absent list logs a warning, unlike the empty one further down.
    token.supportedAlgorithms.reset();
    token.serialNumber.reset();
    CardInfo info;
    const std::string log = captureStderr([&] {
        info = makeCardInfo(oid({1, 2, 246, 517, 4, 1, 7}), &token);
    });
    // Initialized depends on token information being given, not on how complete it is.
    EXPECT_TRUE(info.tokenInitialized);
    EXPECT_TRUE(info.mechanisms.empty());
    EXPECT_EQ(info.serialNumber, "");
    EXPECT_NE(log.find("[WARNING] No supported algorithms found!\n"), std::string::npos);

    CIAInfo emptyList = tokenInfo({});
    const std::string quiet = captureStderr([&] {
        (void)makeCardInfo(oid({1, 2, 246, 517, 4, 1, 7}), &emptyList);
    });
    EXPECT_EQ(quiet.find("No supported algorithms"), std::string::npos);

    // Token information needs at least one version byte; an empty version throws instead of
    // falling back to the blank card's 1.
    CIAInfo noVersion = tokenInfo({});
    noVersion.version.clear();
    EXPECT_THROW(makeCardInfo(std::nullopt, &noVersion), std::out_of_range);
}

} // namespace cardinfo_test

namespace cardinfo_test {

// EC mechanisms carry the sizes of their curves, not the card model's RSA moduli; SHA-512 with RSA
// is listed where the card offers it.
TEST(CardInfo, KeySizesFollowTheKeyType) {
    SupportedAlgorithms sign;
    sign.computeSignature = true;
    auto p256 = algorithm(CKM_ECDSA_SHA256, sign);
    p256.parameters = hex("06 08 2A 86 48 CE 3D 03 01 07");
    // The card's own CKM_ECDSA entry must survive the completion step: a copy of the SHA-256 entry
    // would give 256, while 384 is expected.
    auto p384 = algorithm(CKM_ECDSA, sign);
    p384.parameters = hex("06 05 2B 81 04 00 22");
    // These parameters fix no single curve, so the range spans both sizes, 256 to 384.
    auto anyCurve = algorithm(CKM_ECDSA_SHA512, sign);
    anyCurve.parameters = hex("05 00");
    const CIAInfo token = tokenInfo(
        {algorithm(CKM_RSA_PKCS, sign), algorithm(CKM_SHA512_RSA_PKCS, sign), p256, p384, anyCurve});
    const CardInfo info = makeCardInfo(oid({1, 2, 246, 517, 4, 1, 8}), &token);
    const struct {
        CK_MECHANISM_TYPE type;
        CK_ULONG minSize;
        CK_ULONG maxSize;
    } cases[] = {{CKM_RSA_PKCS, 2048, 2048},
                 {CKM_SHA512_RSA_PKCS, 2048, 2048},
                 {CKM_ECDSA_SHA256, 256, 256},
                 {CKM_ECDSA, 384, 384},
                 {CKM_ECDSA_SHA512, 256, 384}};
    for (const auto& c : cases) {
        // The type is traced in decimal: CKM_ECDSA, 0x1041, shows as 4161.
        SCOPED_TRACE(c.type);
        ASSERT_EQ(info.mechanisms.count(c.type), 1u);
        EXPECT_EQ(info.mechanisms.at(c.type).minKeySize, c.minSize);
        EXPECT_EQ(info.mechanisms.at(c.type).maxKeySize, c.maxSize);
        EXPECT_TRUE(info.mechanisms.at(c.type).sign);
    }
}

} // namespace cardinfo_test
