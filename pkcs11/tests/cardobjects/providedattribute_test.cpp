// Attribute values that applications hand in and take back: the value-type table, the byte forms
// and the comparisons.

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "pkcs11objects/applicationexpectedattribute.h"
#include "pkcs11objects/applicationprovidedattribute.h"
#include "pkcs11objects/attributetypenames.h"

namespace providedattribute_test {

using ByteVector = std::vector<CK_BYTE>;

// Uses the host's own byte order and width, because that is how an application lays out a CK_ULONG
// in memory. With an 8-byte CK_ULONG, two values give 16 bytes.
ByteVector ulongBytes(std::initializer_list<CK_ULONG> values) {
    ByteVector bytes;
    for (const CK_ULONG value : values) {
        const auto* p = reinterpret_cast<const CK_BYTE*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof value);
    }
    return bytes;
}

// Only PkcsException is turned into a return value. An InternalException passes through and fails
// the test, so a type without a value type cannot be mistaken for a refused value.
CK_RV rvOf(CK_ATTRIBUTE_TYPE type, const ByteVector& bytes) {
    try {
        makeProvidedAttribute(type, bytes);
        return CKR_OK;
    } catch (const PkcsException& e) {
        return e.rv();
    }
}

// The reference form of dynamic_cast throws std::bad_cast when the attribute has another value
// type, so each use checks the type as well as the value. The result is a copy and may outlive the
// attribute.
template <typename T>
T valueOf(const Attribute& attribute) {
    return dynamic_cast<const attributes::TypedAttribute<T>&>(attribute).get();
}

// The name becomes the suffix of the generated test, so it has to be unique in the table and made
// of letters and digits only.
struct LengthCase {
    const char* name;
    CK_ATTRIBUTE_TYPE type;
    std::size_t length;
    CK_RV expected;
};

class ProvidedLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ProvidedLength, AcceptsOnlyTheLengthsOfTheValueType) {
    const auto& c = GetParam();
    // 0x31 is the character '1', so an eight-byte date consists of digits. For a template the
    // filler would form wild pointers, which is why the accepted wrap template row is empty.
    const ByteVector bytes(c.length, 0x31);
    // ASSERT rather than EXPECT: after a mismatch the second conversion below could throw instead
    // of giving bytes to compare.
    ASSERT_EQ(rvOf(c.type, bytes), c.expected);
    if (c.expected == CKR_OK) {
        // What comes in goes back out unchanged.
        EXPECT_EQ(makeProvidedAttribute(c.type, bytes)->toBytes(), bytes);
    }
}

constexpr auto UL = sizeof(CK_ULONG);
constexpr auto REC = sizeof(CK_ATTRIBUTE);

// The "Cut" rows end inside an element: with an 8-byte CK_ULONG, UL + UL / 2 is 12 bytes, one
// whole mechanism and half of another. REC + 4 likewise leaves four bytes after one record.
// CKA_DERIVE_TEMPLATE takes 5 bytes, which is no whole number of records, so it is held as plain
// bytes, unlike the wrap template.
INSTANTIATE_TEST_SUITE_P(
    ValueTypes, ProvidedLength,
    testing::Values(LengthCase{"ulong", CKA_CLASS, UL, CKR_OK},
                    LengthCase{"ulongShort", CKA_CLASS, UL / 2, CKR_ATTRIBUTE_VALUE_INVALID},
                    LengthCase{"ulongLong", CKA_CLASS, UL * 2, CKR_ATTRIBUTE_VALUE_INVALID},
                    LengthCase{"bool", CKA_TOKEN, 1, CKR_OK},
                    LengthCase{"boolEmpty", CKA_TOKEN, 0, CKR_ATTRIBUTE_VALUE_INVALID},
                    LengthCase{"boolTwo", CKA_TOKEN, 2, CKR_ATTRIBUTE_VALUE_INVALID},
                    LengthCase{"textEmpty", CKA_LABEL, 0, CKR_OK}, LengthCase{"text", CKA_LABEL, 33, CKR_OK},
                    LengthCase{"bytes", CKA_ID, 17, CKR_OK}, LengthCase{"bytesEmpty", CKA_VALUE, 0, CKR_OK},
                    LengthCase{"date", CKA_START_DATE, 8, CKR_OK},
                    LengthCase{"noDate", CKA_START_DATE, 0, CKR_OK},
                    LengthCase{"date9", CKA_END_DATE, 9, CKR_ATTRIBUTE_VALUE_INVALID},
                    LengthCase{"date7", CKA_END_DATE, 7, CKR_ATTRIBUTE_VALUE_INVALID},
                    LengthCase{"mechanisms", CKA_ALLOWED_MECHANISMS, 2 * UL, CKR_OK},
                    LengthCase{"mechanismsEmpty", CKA_ALLOWED_MECHANISMS, 0, CKR_OK},
                    LengthCase{"mechanismsCut", CKA_ALLOWED_MECHANISMS, UL + UL / 2,
                               CKR_ATTRIBUTE_VALUE_INVALID},
                    LengthCase{"templateEmpty", CKA_WRAP_TEMPLATE, 0, CKR_OK},
                    LengthCase{"templateCut", CKA_UNWRAP_TEMPLATE, REC + 4, CKR_ATTRIBUTE_VALUE_INVALID},
                    LengthCase{"deriveTemplateIsBytes", CKA_DERIVE_TEMPLATE, 5, CKR_OK}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProvidedAttribute, UlongHoldsItsNativeValue) {
    const auto attribute = makeProvidedAttribute(CKA_CLASS, ulongBytes({CKO_PRIVATE_KEY}));
    EXPECT_EQ(valueOf<CK_ULONG>(*attribute), CKO_PRIVATE_KEY);
}

// A CK_BBOOL keeps the byte it was given. The value 2 is neither normalised to CK_TRUE nor equal
// to it, although C would treat both as true.
TEST(ProvidedAttribute, BoolByteIsKeptUnfolded) {
    const auto attribute = makeProvidedAttribute(CKA_TOKEN, {2});
    auto& typed = dynamic_cast<attributes::TypedAttribute<CK_BBOOL>&>(*attribute);
    EXPECT_EQ(typed.get(), 2);
    EXPECT_FALSE(typed.equals(CK_TRUE));
}

TEST(ProvidedAttribute, NullValuePointerIsArgumentsBad) {
    // Length 0 is refused too: an empty value needs a pointer that is not null, as the next test
    // passes one.
    for (const CK_ULONG length : {CK_ULONG{0}, CK_ULONG{4}}) {
        CK_ATTRIBUTE entry{CKA_LABEL, nullptr, length};
        try {
            makeProvidedAttribute(entry);
            // ADD_FAILURE lets the loop go on to the second length, where FAIL would leave the
            // test.
            ADD_FAILURE() << "no exception for length " << length;
        } catch (const PkcsException& e) {
            EXPECT_EQ(e.rv(), CKR_ARGUMENTS_BAD);
        }
    }
}

TEST(ProvidedAttribute, EmptyLabelEqualsOnlyAnEmptyLabel) {
    // The buffer holds a character that the length of 0 excludes, so a decoder that ignored the
    // length would produce "x" and fail the first comparison.
    char buffer[1] = {'x'};
    CK_ATTRIBUTE entry{CKA_LABEL, buffer, 0};
    const auto attribute = makeProvidedAttribute(entry);
    auto& typed = dynamic_cast<attributes::TypedAttribute<std::string>&>(*attribute);
    EXPECT_TRUE(typed.equals(""));
    EXPECT_FALSE(typed.equals(" "));
}

TEST(ProvidedAttribute, TextIsComparedExactly) {
    const std::string label = "Auth key";
    // The const_cast is needed because pValue is a pointer to non-const. The length is 8 and
    // leaves out the terminating zero.
    CK_ATTRIBUTE entry{CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())};
    const auto attribute = makeProvidedAttribute(entry);
    auto& typed = dynamic_cast<attributes::TypedAttribute<std::string>&>(*attribute);
    EXPECT_TRUE(typed.equals("Auth key"));
    EXPECT_FALSE(typed.equals("Auth key "));
    EXPECT_FALSE(typed.equals("auth key"));
}

// Zero bytes decode to std::nullopt and eight characters to a CK_DATE. Two absent dates are equal,
// an absent and a present one are not, and two present ones are compared by their characters.
TEST(ProvidedAttribute, DatesCompareByPresenceThenCharacters) {
    const ByteVector date{'2', '0', '2', '6', '1', '2', '1', '7'};
    const auto held = makeProvidedAttribute(CKA_START_DATE, date);
    const auto none = makeProvidedAttribute(CKA_START_DATE, {});
    auto& heldTyped = dynamic_cast<attributes::TypedAttribute<std::optional<CK_DATE>>&>(*held);
    auto& noneTyped = dynamic_cast<attributes::TypedAttribute<std::optional<CK_DATE>>&>(*none);
    EXPECT_TRUE(noneTyped.equals(std::nullopt));
    EXPECT_FALSE(noneTyped.equals(heldTyped.get()));
    EXPECT_FALSE(heldTyped.equals(std::nullopt));
    EXPECT_TRUE(heldTyped.equals(heldTyped.get()));
    CK_DATE other = *heldTyped.get();
    // Turns 20261217 into 20261218, so only the very last character differs.
    other.day[1] = '8';
    EXPECT_FALSE(heldTyped.equals(other));
    EXPECT_EQ(held->toBytes(), date);
    EXPECT_TRUE(none->toBytes().empty());
}

TEST(ProvidedAttribute, MechanismListHoldsEachMechanism) {
    const auto attribute =
        makeProvidedAttribute(CKA_ALLOWED_MECHANISMS, ulongBytes({CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}));
    // The outer parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(valueOf<std::vector<CK_ULONG>>(*attribute),
              (std::vector<CK_ULONG>{CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}));
}

// yes1 and yes2 hold the same byte at different addresses. Comparing the raw records would compare
// pointers and tell first and second apart, so equality has to follow pValue.
TEST(ProvidedAttribute, TemplateRecordsCompareByTheBytesTheyPointAt) {
    CK_BBOOL yes1 = CK_TRUE;
    CK_BBOOL yes2 = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    CK_OBJECT_CLASS keyClass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE first[] = {{CKA_TOKEN, &yes1, 1}, {CKA_CLASS, &keyClass, sizeof keyClass}};
    CK_ATTRIBUTE second[] = {{CKA_TOKEN, &yes2, 1}, {CKA_CLASS, &keyClass, sizeof keyClass}};
    // Differs from first only in the byte behind the first pointer; types and lengths are the
    // same.
    CK_ATTRIBUTE third[] = {{CKA_TOKEN, &no, 1}, {CKA_CLASS, &keyClass, sizeof keyClass}};
    // The length of a template is counted in bytes, not in records: sizeof first covers two of
    // them.
    CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, first, sizeof first};
    const auto attribute = makeProvidedAttribute(entry);
    auto& typed = dynamic_cast<attributes::TypedAttribute<std::vector<CK_ATTRIBUTE>>&>(*attribute);
    ASSERT_EQ(typed.get().size(), 2u);
    EXPECT_TRUE(typed.equals({second[0], second[1]}));
    EXPECT_FALSE(typed.equals({third[0], third[1]}));
    EXPECT_FALSE(typed.equals({second[0]}));
}

TEST(ProvidedAttribute, FailedDecodeKeepsTheValue) {
    auto date = makeProvidedAttribute(CKA_END_DATE, {'2', '0', '2', '6', '0', '1', '0', '1'});
    // Three bytes are no date. The decoder has to refuse them before it touches the held value, so
    // the attribute still gives eight bytes afterwards.
    EXPECT_THROW(date->fromBytes({1, 2, 3}), PkcsException);
    EXPECT_EQ(date->toBytes().size(), 8u);
}

TEST(ProvidedAttribute, NamedTypeWithoutValueTypeIsAnInternalError) {
    try {
        makeProvidedAttribute(CKA_OBJECT_ID, {});
        FAIL() << "no exception";
    } catch (const InternalException& e) {
        const std::string text = e.what();
        // CKA_OBJECT_ID is 0x12, and the message prints the type in decimal, hence 18.
        EXPECT_NE(text.find("No AttributeDataTypeImpl for CK_ATTRIBUTE_TYPE value 18"), std::string::npos)
            << text;
    }
    EXPECT_THROW(makeExpectedAttribute(CKA_PIXEL_X), InternalException);
}

TEST(ProvidedAttribute, UnknownTypesAreTypeInvalidAndLoggedAsFatal) {
    for (const CK_ATTRIBUTE_TYPE type :
         {CK_ATTRIBUTE_TYPE{CKA_VENDOR_DEFINED}, CK_ATTRIBUTE_TYPE{CKA_VENDOR_DEFINED + 0x17},
          CK_ATTRIBUTE_TYPE{0x7FF}}) {
        // GoogleTest allows one stderr capture at a time, so each round has to fetch its text
        // before the next begins.
        testing::internal::CaptureStderr();
        const CK_RV rv = rvOf(type, {});
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rv, CKR_ATTRIBUTE_TYPE_INVALID);
        // The type is logged in lower-case hexadecimal without a prefix: 0x7FF is looked for as
        // "7ff".
        EXPECT_NE(log.find(fmt::format("[FATAL] Unknown attribute {:x}", type)), std::string::npos) << log;
    }
}

TEST(ProvidedAttribute, EveryValueTypedAttributeTypeIsNamed) {
    // The value-type table and the name table must not drift apart.
    for (CK_ATTRIBUTE_TYPE type = 0; type < 0x1000; ++type) {
        // Only this direction is checked: a type that has a name but no value type passes.
        if (attributeValueKindOf(type) != AttributeValueKind::Unknown) {
            EXPECT_STRNE(attributeTypeName(type), "Unknown attribute") << type;
        }
    }
}

// An unset value still has the size of its type where that size is fixed: a ulong gives
// sizeof(CK_ULONG) bytes, while a date starts as absent and gives none.
TEST(ExpectedAttribute, StartsEmptyWithTheTypesValueType) {
    EXPECT_TRUE(makeExpectedAttribute(CKA_VALUE)->toBytes().empty());
    EXPECT_TRUE(makeExpectedAttribute(CKA_END_DATE)->toBytes().empty());
    EXPECT_EQ(makeExpectedAttribute(CKA_CLASS)->toBytes().size(), sizeof(CK_ULONG));
    EXPECT_NO_THROW((void)dynamic_cast<attributes::TypedAttribute<std::vector<CK_ULONG>>&>(
        *makeExpectedAttribute(CKA_ALLOWED_MECHANISMS)));
}

} // namespace providedattribute_test
