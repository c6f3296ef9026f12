// Key-pair generation: the mechanism rules and the two templates against the fixed properties of
// the keys that the card generates.

#include <string>

#include <gtest/gtest.h>
#include <ostream>

#include "attributes/templatebuilder.h"
#include "core/pkcsexception.h"
#include "keypairgeneration.h"

using namespace testsupport;

namespace keypairgeneration_test {

// Tests the two checks made before a key pair is generated. readKeyPairTemplates returns its
// verdict as a CK_RV, while checkKeyPairMechanism throws a PkcsException that the test turns into
// a code. The template cases start from a pair of one-flag templates that is accepted by itself
// and add the attributes under test, so a refusal can be traced to what was added.
struct TemplateCase {
    const char* name;
    TemplateBuilder publicTemplate;
    TemplateBuilder privateTemplate;
    CK_RV rv;
};

void PrintTo(const TemplateCase& c, std::ostream* out) {
    *out << c.name;
}

// Returns a fresh builder each time, so the attributes chained on in one row cannot reach another.
TemplateBuilder minimalPublic() {
    return TemplateBuilder().flag(CKA_TOKEN, CK_TRUE);
}

TemplateBuilder minimalPrivate() {
    return TemplateBuilder().flag(CKA_SIGN, CK_TRUE);
}

class KeyPairTemplates : public testing::TestWithParam<TemplateCase> {};

TEST_P(KeyPairTemplates, ReadResult) {
    const auto& c = GetParam();
    // The spans come from the builders inside the case, which outlive the call.
    EXPECT_EQ(
        readKeyPairTemplates(std::as_const(c.publicTemplate).span(), std::as_const(c.privateTemplate).span()),
        c.rv);
}

// Repeating a fixed property is allowed and contradicting it is not: 3072 modulus bits pass, 2048
// are inconsistent. Attributes the caller may not set are read-only, such as the modulus of 384
// bytes, which is 3072 / 8. CKA_DECRYPT is a real attribute but counts as an unknown type in the
// public template, so types are judged per template. CKA_DERIVE is a one-byte boolean, so two
// bytes are an invalid value.
INSTANTIATE_TEST_SUITE_P(
    Generated, KeyPairTemplates,
    testing::Values(
        TemplateCase{"Minimal", minimalPublic(), minimalPrivate(), CKR_OK},
        TemplateCase{"ModulusBits3072", minimalPublic().number(CKA_MODULUS_BITS, 3072), minimalPrivate(),
                     CKR_OK},
        TemplateCase{"ModulusBits2048", minimalPublic().number(CKA_MODULUS_BITS, 2048), minimalPrivate(),
                     CKR_TEMPLATE_INCONSISTENT},
        TemplateCase{"PublicNotPrivate", minimalPublic().flag(CKA_PRIVATE, CK_FALSE), minimalPrivate(),
                     CKR_TEMPLATE_INCONSISTENT},
        TemplateCase{"LocalRepeated", minimalPublic().flag(CKA_LOCAL, CK_TRUE), minimalPrivate(), CKR_OK},
        TemplateCase{"KeyTypeEc", minimalPublic().number(CKA_KEY_TYPE, CKK_EC), minimalPrivate(),
                     CKR_TEMPLATE_INCONSISTENT},
        TemplateCase{"PublicId", minimalPublic().add(CKA_ID, Bytes{0x45}), minimalPrivate(),
                     CKR_ATTRIBUTE_READ_ONLY},
        TemplateCase{"PrivateModulus", minimalPublic(), minimalPrivate().add(CKA_MODULUS, Bytes(384, 1)),
                     CKR_ATTRIBUTE_READ_ONLY},
        TemplateCase{"ExtractablePrivateKey", minimalPublic(),
                     minimalPrivate().flag(CKA_EXTRACTABLE, CK_TRUE), CKR_TEMPLATE_INCONSISTENT},
        TemplateCase{
            "ExponentAndLabelPassUnused",
            minimalPublic().add(CKA_PUBLIC_EXPONENT, Bytes{0x01, 0x00, 0x01}).add(CKA_LABEL, textBytes("k")),
            minimalPrivate().add(CKA_LABEL, textBytes("k")), CKR_OK},
        TemplateCase{"UnknownType", minimalPublic().flag(CKA_DECRYPT, CK_TRUE), minimalPrivate(),
                     CKR_ATTRIBUTE_TYPE_INVALID},
        TemplateCase{"WrongSize", minimalPublic().add(CKA_DERIVE, Bytes{1, 0}), minimalPrivate(),
                     CKR_ATTRIBUTE_VALUE_INVALID},
        // The public template's error wins over the private template's.
        TemplateCase{"FirstTemplateFirst", minimalPublic().number(CKA_MODULUS_BITS, 1024),
                     minimalPrivate().add(CKA_PRIME_1, Bytes{1}), CKR_TEMPLATE_INCONSISTENT}),
    [](const auto& info) { return std::string(info.param.name); });

// A parameter is refused just when pointer and length are both set: a pointer with length 0
// passes, as does a null pointer with length 4, but a pointer with length 4 fails. Another
// mechanism is refused with a different code, so hosts can tell the two apart.
TEST(KeyPairMechanism, OnlyRsaGenerationWithoutParameter) {
    auto rvOf = [](CK_MECHANISM mechanism) -> CK_RV {
        try {
            checkKeyPairMechanism(mechanism);
        } catch (const PkcsException& e) {
            // Other exceptions are left to fail the test.
            return e.rv();
        }
        return CKR_OK;
    };
    CK_ULONG parameter = 0;
    EXPECT_EQ(rvOf({CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0}), CKR_OK);
    EXPECT_EQ(rvOf({CKM_RSA_PKCS_KEY_PAIR_GEN, &parameter, 0}), CKR_OK);
    EXPECT_EQ(rvOf({CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 4}), CKR_OK);
    EXPECT_EQ(rvOf({CKM_RSA_PKCS_KEY_PAIR_GEN, &parameter, 4}), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(rvOf({CKM_EC_KEY_PAIR_GEN, nullptr, 0}), CKR_MECHANISM_INVALID);
}

} // namespace keypairgeneration_test
