/*
 * Checks the conversion functions at their boundaries: blank-padded text, dates, the mapping from
 * mechanism to signature scheme, hash and padding names, digest OIDs and attribute comparison. The
 * mechanism tests are driven by two tables, one of mechanisms with a scheme and one of mechanisms
 * refused by exception. The hash numbers 0 to 3 link several tests: a scheme carries one as its
 * second value, paddingNameFor turns it into a name, and a sign-and-verify round trip shows that
 * Botan takes that name. The tests share no state.
 */
#include <cstring>
#include <ctime>
#include <string>

#include <botan/auto_rng.h>
#include <botan/ecdsa.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <gtest/gtest.h>

#include "core/conversions.h"
#include "core/internalexception.h"
#include "core/pkcsexception.h"

namespace {

// Fills the fields with plain calendar numbers, not the usual tm convention of years since 1900
// and months from 0. The conversions take them unchanged: date(2031, 3, 7) must come out as
// 20310307.
std::tm date(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year;
    t.tm_mon = month;
    t.tm_mday = day;
    return t;
}

std::string field(const CK_UTF8CHAR* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

TEST(BlankPaddedCopy, PadsAndCuts) {
    // The extra byte is a sentinel: it must still hold 'Z' after the copy, which shows that no
    // terminator is written past the 32 bytes.
    CK_UTF8CHAR out[32 + 1];
    out[32] = 'Z';
    blankPaddedCopy("Velmora", 32, out);
    EXPECT_EQ(field(out, 32), "Velmora" + std::string(25, ' '));
    EXPECT_EQ(out[32], 'Z');
    // The input has 44 characters, so the last 12, including "tail", are cut without an error.
    blankPaddedCopy(std::string(40, 'x') + "tail", 32, out);
    EXPECT_EQ(field(out, 32), std::string(32, 'x'));
    blankPaddedCopy("", 32, out);
    EXPECT_EQ(field(out, 32), std::string(32, ' '));
    char chars[16];
    blankPaddedCopy("Reader", sizeof chars, chars);
    EXPECT_EQ(std::string(chars, sizeof chars), "Reader          ");
}

TEST(Dates, ToCkDateAndText) {
    const CK_DATE d = toCkDate(date(2031, 3, 7));
    // CK_DATE is eight characters with no terminator, four for the year and two each for month and
    // day, so it is compared by its size.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d), sizeof d), "20310307");
    // A year of five digits keeps its last four: 12345 becomes 2345, and the month and day stay in
    // their places.
    const CK_DATE wide = toCkDate(date(12345, 12, 31));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wide), sizeof wide), "23451231");
    // The text form does not pad month or day with zeros, unlike the CK_DATE form.
    EXPECT_EQ(dateToString(date(2031, 3, 7)), "2031-3-7");
    EXPECT_TRUE(datesEqual(d, toCkDate(date(2031, 3, 7))));
    EXPECT_FALSE(datesEqual(d, toCkDate(date(2031, 3, 8))));
}

struct SchemeCase {
    CK_MECHANISM_TYPE mechanism;
    SignatureScheme scheme;
};

class SignatureSchemes : public testing::TestWithParam<SchemeCase> {};

TEST_P(SignatureSchemes, MapsMechanism) {
    EXPECT_EQ(signatureSchemeFor(GetParam().mechanism), GetParam().scheme);
}

// The first scheme number is 1 for the RSA mechanisms and 2 for the ECDSA ones. The second is the
// hash number: 0 for no hash, 1 for SHA-1, 2 for SHA-256 and 3 for SHA-512.
INSTANTIATE_TEST_SUITE_P(
    Table, SignatureSchemes,
    testing::Values(SchemeCase{CKM_RSA_PKCS, {1, 0}}, SchemeCase{CKM_SHA1_RSA_PKCS, {1, 1}},
                    SchemeCase{CKM_SHA256_RSA_PKCS, {1, 2}}, SchemeCase{CKM_SHA512_RSA_PKCS, {1, 3}},
                    SchemeCase{CKM_ECDSA, {2, 0}}, SchemeCase{CKM_ECDSA_SHA1, {2, 1}},
                    SchemeCase{CKM_ECDSA_SHA256, {2, 2}}, SchemeCase{CKM_ECDSA_SHA512, {2, 3}}));

class RefusedMechanisms : public testing::TestWithParam<CK_MECHANISM_TYPE> {};

TEST_P(RefusedMechanisms, ThrowsMechanismInvalid) {
    try {
        signatureSchemeFor(GetParam());
        FAIL();
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_MECHANISM_INVALID);
        // The text before the separator holds the source location, so only the ending is compared.
        EXPECT_TRUE(std::string(e.what()).ends_with("; Mechanism not supported for signing")) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedMechanisms,
                         testing::Values(CKM_SHA384_RSA_PKCS, CKM_SHA224_RSA_PKCS, CKM_ECDSA_SHA224,
                                         CKM_ECDSA_SHA384, CKM_RSA_PKCS_PSS, CKM_SHA_1));

TEST(HashNames, ByNumber) {
    EXPECT_EQ(hashNameFor(0), "Raw");
    EXPECT_EQ(hashNameFor(1), "SHA-1");
    EXPECT_EQ(hashNameFor(2), "SHA-256");
    EXPECT_EQ(hashNameFor(3), "SHA-512");
    EXPECT_EQ(hashNameFor(9), "Raw");
    EXPECT_EQ(paddingNameFor(2, KEY_TYPE_RSA), "PKCS1v15(SHA-256)");
    EXPECT_EQ(paddingNameFor(0, KEY_TYPE_RSA), "PKCS1v15(Raw)");
    // The fallback depends on the key type: an unknown hash number gives SHA-1 padding for RSA but
    // "Raw" for EC, and hashNameFor also falls back to "Raw".
    EXPECT_EQ(paddingNameFor(7, KEY_TYPE_RSA), "PKCS1v15(SHA-1)");
    EXPECT_EQ(paddingNameFor(0, KEY_TYPE_EC), "Raw");
    EXPECT_EQ(paddingNameFor(5, KEY_TYPE_EC), "Raw");
    EXPECT_THROW(paddingNameFor(2, 3), InternalException);
}

// The names must be ones the cryptographic library accepts: sign and verify with each.
TEST(HashNames, PaddingsWorkWithBotan) {
    Botan::AutoSeeded_RNG rng;
    // A 1024-bit key gives a 128-byte block, enough for the largest case: 83 bytes of SHA-512
    // digest info plus 11 bytes of PKCS #1 padding.
    const Botan::RSA_PrivateKey rsa(rng, 1024);
    const Botan::ECDSA_PrivateKey ec(rng, Botan::EC_Group("secp256r1"));
    const std::vector<std::uint8_t> message(20, 0x5A); // also a valid "raw" input for both
    for (std::uint32_t hash = 0; hash <= 3; ++hash) {
        for (const auto* key :
             {static_cast<const Botan::Private_Key*>(&rsa), static_cast<const Botan::Private_Key*>(&ec)}) {
            const std::uint32_t keyType = key == &rsa ? KEY_TYPE_RSA : KEY_TYPE_EC;
            const std::string padding = paddingNameFor(hash, keyType);
            SCOPED_TRACE(padding);
            Botan::PK_Signer signer(*key, rng, padding);
            const auto signature = signer.sign_message(message, rng);
            Botan::PK_Verifier verifier(*key, padding);
            EXPECT_TRUE(verifier.verify_message(message, signature));
        }
    }
}

TEST(HashAlgorithms, FromDigestOid) {
    EXPECT_EQ(hashAlgorithmFor(makeOidList({2, 16, 840, 1, 101, 3, 4, 2, 1})), HASH_SHA256);
    EXPECT_EQ(hashAlgorithmFor(makeOidList({2, 16, 840, 1, 101, 3, 4, 2, 3})), HASH_SHA512);
    EXPECT_EQ(hashAlgorithmFor(makeOidList({1, 3, 14, 3, 2, 26})), HASH_SHA1);
    try {
        // This is the SHA-384 identifier. It differs from the accepted ones in its last arc alone,
        // so the whole OID must be compared.
        hashAlgorithmFor(makeOidList({2, 16, 840, 1, 101, 3, 4, 2, 2}));
        FAIL();
    } catch (const InternalException& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with("; Unrecognized hash algorithm"));
    }
}

TEST(Attributes, Equality) {
    std::uint8_t a[] = {1, 2, 3};
    std::uint8_t b[] = {1, 2, 3};
    std::uint8_t c[] = {1, 2, 4};
    // Both attributes have length zero, but a null pointer and a non-null one count as different,
    // in either order.
    const CK_ATTRIBUTE nullEmpty{CKA_ID, nullptr, 0};
    const CK_ATTRIBUTE valueEmpty{CKA_ID, a, 0};
    EXPECT_TRUE(attributesEqual(nullEmpty, CK_ATTRIBUTE{CKA_ID, nullptr, 0}));
    EXPECT_FALSE(attributesEqual(nullEmpty, valueEmpty));
    EXPECT_FALSE(attributesEqual(valueEmpty, nullEmpty));
    // The arrays a and b are separate objects, so equality here must come from the bytes and not
    // from the pointers.
    EXPECT_TRUE(attributesEqual(CK_ATTRIBUTE{CKA_ID, a, 3}, CK_ATTRIBUTE{CKA_ID, b, 3}));
    EXPECT_FALSE(attributesEqual(CK_ATTRIBUTE{CKA_ID, a, 3}, CK_ATTRIBUTE{CKA_ID, c, 3}));
    EXPECT_FALSE(attributesEqual(CK_ATTRIBUTE{CKA_ID, a, 3}, CK_ATTRIBUTE{CKA_LABEL, b, 3}));
    EXPECT_FALSE(attributesEqual(CK_ATTRIBUTE{CKA_ID, a, 3}, CK_ATTRIBUTE{CKA_ID, b, 2}));
}

} // namespace
