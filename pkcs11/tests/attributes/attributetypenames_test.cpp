/*
 * Pins down the lookup that turns a PKCS #11 attribute type into its CKA_ name, with one fallback
 * text for types it does not know. Parameterised cases check single values, and a sweep over two
 * runs of 4096 types counts how many have a name, so an entry added inside those runs or lost
 * shows up even when no case lists it. The last test covers the predicate that tells CKM_RSA_PKCS
 * from other mechanisms.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "pkcs11objects/attributetypenames.h"

namespace {

struct NameCase {
    CK_ATTRIBUTE_TYPE type;
    const char* name;
};

class AttributeTypeNames : public testing::TestWithParam<NameCase> {};

TEST_P(AttributeTypeNames, NamesType) {
    EXPECT_STREQ(attributeTypeName(GetParam().type), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AttributeTypeNames,
    testing::Values(NameCase{0x0, "CKA_CLASS"}, NameCase{0x4, "CKA_UNIQUE_ID"},
                    NameCase{0x12, "CKA_OBJECT_ID"}, NameCase{0x8C, "CKA_NAME_HASH_ALGORITHM"},
                    NameCase{0x90, "CKA_CHECK_VALUE"}, NameCase{0x129, "CKA_PUBLIC_KEY_INFO"},
                    NameCase{0x134, "CKA_SUBPRIME_BITS"}, NameCase{0x180, "CKA_EC_PARAMS"},
                    NameCase{0x22F, "CKA_OTP_TIME"}, NameCase{0x503, "CKA_SUPPORTED_CMS_ATTRIBUTES"},
                    NameCase{0x612, "CKA_X2RATCHET_RK"}, NameCase{0x617, "CKA_HSS_LEVELS"},
                    NameCase{0x61C, "CKA_HSS_KEYS_REMAINING"}, NameCase{0x40000211, "CKA_WRAP_TEMPLATE"},
                    NameCase{0x40000213, "CKA_DERIVE_TEMPLATE"},
                    NameCase{0x40000600, "CKA_ALLOWED_MECHANISMS"},
                    // without the array-attribute flag, in gaps, vendor-defined
                    NameCase{0x211, "Unknown attribute"}, NameCase{0x600, "Unknown attribute"},
                    NameCase{0x613, "Unknown attribute"}, NameCase{0x616, "Unknown attribute"},
                    NameCase{0x228, "Unknown attribute"}, NameCase{0x80000000, "Unknown attribute"},
                    NameCase{~CK_ATTRIBUTE_TYPE{0}, "Unknown attribute"}));

// Every named type lies in the runs below; the table names 130 of them, each with a CKA_ name.
TEST(AttributeTypeNames, NamesExactlyTheStandardTypes) {
    int named = 0;
    auto count = [&](CK_ATTRIBUTE_TYPE type) {
        const char* name = attributeTypeName(type);
        // ASSERT_NE leaves only this lambda, before std::strcmp would read a null name; the sweep
        // then goes on with the next type.
        ASSERT_NE(name, nullptr);
        if (std::strcmp(name, "Unknown attribute") != 0) {
            // Searching backwards from position 0 can match only there, so this asks whether the
            // name starts with CKA_.
            EXPECT_EQ(std::string(name).rfind("CKA_", 0), 0u) << type;
            ++named;
        }
    };
    for (CK_ATTRIBUTE_TYPE type = 0; type < 0x1000; ++type) {
        count(type);
    }
    for (CK_ATTRIBUTE_TYPE type = 0x40000000; type < 0x40001000; ++type) {
        count(type);
    }
    EXPECT_EQ(named, 130);
}

TEST(IsNotRsaPkcs, OnlyRsaPkcsIsExcluded) {
    EXPECT_FALSE(isNotRsaPkcs(CKM_RSA_PKCS));
    EXPECT_TRUE(isNotRsaPkcs(CKM_RSA_PKCS_KEY_PAIR_GEN));
    EXPECT_TRUE(isNotRsaPkcs(CKM_SHA256_RSA_PKCS));
    EXPECT_TRUE(isNotRsaPkcs(CKM_ECDSA));
}

} // namespace
