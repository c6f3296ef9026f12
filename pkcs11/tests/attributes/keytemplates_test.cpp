// The key-object templates: their attributes and marks, reading an application's template with
// the duplicate and read-only rules, defaults, nested templates, write-back and printing.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11objects/keytemplates.h"
#include "templatebuilder.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// Padding for a printed CK_ULONG: two hex digits per byte, less the three digits that each
// numberText tail supplies. With an 8-byte CK_ULONG that is 2 * 8 - 3 = 13 zeros, with a 4-byte
// one 5, so the expected text follows the platform.
const std::string hexZeros(2 * sizeof(CK_ULONG) - 3, '0');

// Builds the expected print of a number, decimal first and then hex at full width. hexTail must
// hold exactly three digits and agree with value, since nothing here derives one from the other:
// numberText(1024, "400") gives 1024 (= 0x0000000000000400) where CK_ULONG takes 8 bytes.
std::string numberText(CK_ULONG value, const char* hexTail) {
    return std::to_string(value) + " (= 0x" + hexZeros + hexTail + ")";
}

// ---------------------------------------------------------------------------------------------
// the attributes of the four templates

struct Shape {
    // Also becomes the suffix of the generated test's name, so it must be unique within the suite
    // and hold only letters, digits or underscores.
    const char* name;
    // A factory rather than an object: GoogleTest copies its parameters, which a unique_ptr member
    // would prevent, and each test gets a fresh template this way.
    std::function<std::unique_ptr<AbstractObject>()> make;
    std::string_view className;
    // The exact number of attributes. Each inner variant lacks the template attributes of its
    // outer one: 27 against 26 for the public key, 38 against 36 for the private key, which has
    // both an unwrap and a derive template.
    std::size_t count;
    // The complete set of marked types; the test also fails when an attribute outside this set is
    // read-only.
    std::set<CK_ATTRIBUTE_TYPE> readOnly;
    bool hasNested;
};

const std::set<CK_ATTRIBUTE_TYPE> publicReadOnly{CKA_UNIQUE_ID, CKA_LOCAL, CKA_KEY_GEN_MECHANISM};
const std::set<CK_ATTRIBUTE_TYPE> privateReadOnly{CKA_UNIQUE_ID, CKA_LOCAL, CKA_KEY_GEN_MECHANISM,
                                                  CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE};

class TemplateShape : public testing::TestWithParam<Shape> {};

// Walks a freshly made template once and checks each attribute against the case. The order matters
// beyond this test, because written arrays and printed text follow it.
TEST_P(TemplateShape, AttributesInTypeOrderWithMarks) {
    const auto& c = GetParam();
    const auto object = c.make();
    EXPECT_EQ(object->className(), c.className);
    const auto& attributes = object->attributes();
    ASSERT_EQ(attributes.size(), c.count);
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const auto& attribute = *attributes[i];
        if (i > 0) {
            // Strictly less, so this rules out duplicate types as well as wrong order.
            EXPECT_LT(attributes[i - 1]->type, attribute.type);
        }
        EXPECT_TRUE(object->hasAttribute(attribute.type));
        EXPECT_EQ(attribute.readOnly, c.readOnly.contains(attribute.type)) << attribute.name();
        EXPECT_FALSE(attribute.sensitive) << attribute.name();
        // Construction gives a value to CKA_CLASS alone. The reading rules build on this: an entry
        // for the class is treated as a repetition from the start, an entry for another attribute
        // is not.
        EXPECT_EQ(attribute.isSet(), attribute.type == CKA_CLASS) << attribute.name();
    }
    EXPECT_EQ(object->hasAttribute(CKA_WRAP_TEMPLATE) || object->hasAttribute(CKA_UNWRAP_TEMPLATE),
              c.hasNested);
    // No template knows CKA_VALUE, which is why the tests further down can use it as the foreign
    // type.
    EXPECT_FALSE(object->hasAttribute(CKA_VALUE));
}

INSTANTIATE_TEST_SUITE_P(
    Four, TemplateShape,
    testing::Values(Shape{"PublicKeyTemplate", [] { return std::make_unique<PublicKeyTemplate>(); },
                          "CKO_PUBLIC_KEY", 27, publicReadOnly, true},
                    Shape{"InnerPublicKeyTemplate", [] { return std::make_unique<InnerPublicKeyTemplate>(); },
                          "CKO_PUBLIC_KEY", 26, publicReadOnly, false},
                    Shape{"PrivateKeyTemplate", [] { return std::make_unique<PrivateKeyTemplate>(); },
                          "CKO_PRIVATE_KEY", 38, privateReadOnly, true},
                    Shape{"InnerPrivateKeyTemplate",
                          [] { return std::make_unique<InnerPrivateKeyTemplate>(); }, "CKO_PRIVATE_KEY", 36,
                          privateReadOnly, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateShape, ClassPresetAndTypedAccess) {
    PublicKeyTemplate publicKey;
    PrivateKeyTemplate privateKey;
    EXPECT_EQ(publicKey.attribute<attributes::Class>().value, CK_ULONG{CKO_PUBLIC_KEY});
    EXPECT_EQ(privateKey.attribute<attributes::Class>().value, CK_ULONG{CKO_PRIVATE_KEY});
    EXPECT_FALSE(privateKey.hasAttribute(CKA_WRAP_TEMPLATE));
    EXPECT_TRUE(privateKey.hasAttribute(CKA_DERIVE_TEMPLATE));
    // Typed access to an attribute the template lacks throws instead of returning something empty;
    // CKA_SIGN belongs to the private key only.
    EXPECT_THROW(publicKey.attribute<attributes::Sign>(), std::out_of_range);
}

// ---------------------------------------------------------------------------------------------
// readTemplate

struct ReadTemplateCase {
    // Used as the test name's suffix, under the same limits as the name of a Shape.
    const char* name;
    bool privateKey;
    std::function<void(AbstractObject&)> preset; // what key-pair generation does before reading
    std::function<TemplateBuilder()> entries;
    // What rv holds before the call. It differs from CKR_OK in the Empty case, which shows that a
    // successful read leaves an earlier error in place and that the returned flag speaks for this
    // call alone.
    CK_RV rvBefore;
    bool accepted;
    // The code of the first entry that failed. Later failures are logged but do not replace it.
    CK_RV rvAfter;
    // The complete error log in order, one line for each refused entry; an empty list means that
    // nothing may be logged.
    std::vector<std::string> logs;
    // Looks at the object after the read, also when the read was refused, since accepted entries
    // keep their effect.
    std::function<void(const AbstractObject&)> check;
};

// Stands in where a case needs no preparation. The test calls preset and check unconditionally,
// and calling an empty std::function would throw std::bad_function_call.
void noPreset(AbstractObject&) {}
void noCheck(const AbstractObject&) {}

// Searches the attributes through the base class, so checks work on outer and inner templates
// alike without knowing the concrete type. A type match whose object is of another class makes the
// reference cast throw std::bad_cast, and a missing attribute throws std::out_of_range, so a wrong
// expectation ends the test instead of passing quietly.
template <typename A>
const A& find(const AbstractObject& object) {
    for (const auto& attribute : object.attributes()) {
        if (attribute->type == A::attributeType) {
            return dynamic_cast<const A&>(*attribute);
        }
    }
    throw std::out_of_range("no such attribute");
}

// Reuses the const search and casts the constness away again, which is valid because the caller
// handed in a mutable object. The static_cast selects the const overload; without it the call
// would recurse into this one.
template <typename A>
A& find(AbstractObject& object) {
    return const_cast<A&>(find<A>(static_cast<const AbstractObject&>(object)));
}

// Key-pair generation's presets: values the generated key will have and attributes the card decides.
void keyPairPresets(AbstractObject& object) {
    // A value set here counts as already specified when the template is read: an equal entry
    // passes, a differing one is a contradiction.
    find<attributes::Token>(object).value = CK_TRUE;
    find<attributes::KeyType>(object).value = CKK_RSA;
    // Marks only this object's attribute. A nested template read later does not inherit the mark,
    // which NestedMarksOnlyFromConstruction relies on.
    find<attributes::Id>(object).readOnly = true;
    find<attributes::Modulus>(object).readOnly = true;
}

// The message continues with the type in decimal and a full stop, so CKA_VALUE, 0x11, appears as
// "17.".
const std::string notInPublic = "CKO_PUBLIC_KEY does not have an attribute of type ";

const std::string notInPrivate = "CKO_PRIVATE_KEY does not have an attribute of type ";

std::unique_ptr<AbstractObject> makeTemplate(bool privateKey) {
    if (privateKey) {
        return std::make_unique<PrivateKeyTemplate>();
    }
    return std::make_unique<PublicKeyTemplate>();
}

class ReadTemplate : public testing::TestWithParam<ReadTemplateCase> {};

// Runs one case: prepare the object, build the entries, read them, then compare the flag, the
// code, the log and the object. The preset has to come before the read because it decides which
// entries count as repeated or read-only.
TEST_P(ReadTemplate, AppliesRules) {
    const auto& c = GetParam();
    auto object = makeTemplate(c.privateKey);
    c.preset(*object);
    // Kept in a local so that the entries and the values they point to outlive the read.
    auto entries = c.entries();
    CK_RV rv = c.rvBefore;
    bool accepted = false;
    const auto logs = errorLines([&] { accepted = object->readTemplate(std::as_const(entries).span(), rv); });
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(rv, c.rvAfter);
    EXPECT_EQ(logs, c.logs);
    c.check(*object);
}

// Makes a check that the attribute holds the expected value. The lambda captures by copy because
// it is stored in the case table and runs long after this call has returned.
template <typename A>
std::function<void(const AbstractObject&)> holds(typename A::ValueType expected) {
    return
        [=](const AbstractObject& object) { EXPECT_EQ(find<A>(object).value, expected) << A::attributeName; };
}

// Makes the opposite check: a refused entry must not have left a value behind.
template <typename A>
std::function<void(const AbstractObject&)> unset() {
    return [](const AbstractObject& object) { EXPECT_FALSE(find<A>(object).isSet()) << A::attributeName; };
}

// Joins several checks into one, as a case has room for a single function. The list is copied into
// the lambda for the same lifetime reason as in holds.
std::function<void(const AbstractObject&)>
all(std::vector<std::function<void(const AbstractObject&)>> checks) {
    return [=](const AbstractObject& object) {
        for (const auto& check : checks) {
            check(object);
        }
    };
}

// The nested template of a template attribute of the object.
template <typename A>
const AbstractObject& nestedOf(const AbstractObject& object) {
    const auto& attribute = find<A>(object);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a reference.
    EXPECT_TRUE(attribute.isSet());
    return *attribute.value;
}

// The size of one array entry. A nested template's length has to be a whole, non-zero multiple of
// it; cases below try one and a half entries, one byte less than an entry, and zero, and each of
// these is refused.
const CK_ULONG attributeSize = sizeof(CK_ATTRIBUTE);

INSTANTIATE_TEST_SUITE_P(
    Rules, ReadTemplate,
    testing::Values(
        ReadTemplateCase{"Empty",
                         false,
                         noPreset,
                         [] { return TemplateBuilder(); },
                         CKR_ATTRIBUTE_READ_ONLY,
                         true,
                         CKR_ATTRIBUTE_READ_ONLY,
                         {},
                         noCheck},
        ReadTemplateCase{"ForeignTypeThenOthersStillRead",
                         false,
                         noPreset,
                         [] {
                             // The foreign type comes first on purpose: the read fails with it,
                             // yet goes on, and the token flag after it is still stored.
                             return TemplateBuilder().add(CKA_VALUE, Bytes{1, 2}).flag(CKA_TOKEN, CK_TRUE);
                         },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_TYPE_INVALID,
                         {notInPublic + "17."},
                         holds<attributes::Token>(CK_TRUE)},
        ReadTemplateCase{"ClassRepeatedEqual",
                         false,
                         noPreset,
                         [] { return TemplateBuilder().number(CKA_CLASS, CKO_PUBLIC_KEY); },
                         CKR_OK,
                         true,
                         CKR_OK,
                         {},
                         holds<attributes::Class>(CKO_PUBLIC_KEY)},
        ReadTemplateCase{"ClassContradicted",
                         false,
                         noPreset,
                         [] { return TemplateBuilder().number(CKA_CLASS, CKO_PRIVATE_KEY); },
                         CKR_OK,
                         false,
                         CKR_TEMPLATE_INCONSISTENT,
                         {"CKO_PUBLIC_KEY attribute CKA_CLASS is specified multiple times."},
                         holds<attributes::Class>(CKO_PUBLIC_KEY)},
        ReadTemplateCase{
            "ClassOtherLength",
            false,
            noPreset,
            [] {
                // The right number followed by one extra zero byte. The leading bytes equal the
                // stored class, so only the comparison of lengths can tell the two apart, and a
                // different length counts as a contradiction.
                return TemplateBuilder().add(CKA_CLASS, concat({ulongBytes(CKO_PUBLIC_KEY), {0}}));
            },
            CKR_OK,
            false,
            CKR_TEMPLATE_INCONSISTENT,
            {"CKO_PUBLIC_KEY attribute CKA_CLASS is specified multiple times."},
            holds<attributes::Class>(CKO_PUBLIC_KEY)},
        ReadTemplateCase{"ClassNull",
                         true,
                         noPreset,
                         [] { return TemplateBuilder().add(CKA_CLASS, nullptr, sizeof(CK_ULONG)); },
                         CKR_OK,
                         false,
                         CKR_TEMPLATE_INCONSISTENT,
                         {"CKO_PRIVATE_KEY attribute CKA_CLASS is specified multiple times."},
                         holds<attributes::Class>(CKO_PRIVATE_KEY)},
        ReadTemplateCase{
            "ReadOnlyPublic",
            false,
            noPreset,
            [] {
                // Three marked attributes in one template give three log lines, in the order of
                // these entries rather than in type order. CK_FALSE for CKA_LOCAL is refused too:
                // the mark alone decides, not the value.
                return TemplateBuilder()
                    .flag(CKA_LOCAL, CK_FALSE)
                    .number(CKA_KEY_GEN_MECHANISM, CKM_RSA_PKCS_KEY_PAIR_GEN)
                    .add(CKA_UNIQUE_ID, textBytes("id"));
            },
            CKR_OK,
            false,
            CKR_ATTRIBUTE_READ_ONLY,
            {"CKA_LOCAL is read-only.", "CKA_KEY_GEN_MECHANISM is read-only.", "CKA_UNIQUE_ID is read-only."},
            all({unset<attributes::Local>(), unset<attributes::KeyGenMechanism>()})},
        ReadTemplateCase{"ReadOnlyPrivate",
                         true,
                         noPreset,
                         [] {
                             // These two marks exist on the private key only, and they hold even
                             // without any preset.
                             return TemplateBuilder()
                                 .flag(CKA_ALWAYS_SENSITIVE, CK_TRUE)
                                 .flag(CKA_NEVER_EXTRACTABLE, CK_TRUE);
                         },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_READ_ONLY,
                         {"CKA_ALWAYS_SENSITIVE is read-only.", "CKA_NEVER_EXTRACTABLE is read-only."},
                         unset<attributes::AlwaysSensitive>()},
        ReadTemplateCase{
            "RepeatedEqualFlag",
            true,
            noPreset,
            [] { return TemplateBuilder().flag(CKA_DECRYPT, CK_TRUE).flag(CKA_DECRYPT, CK_TRUE); },
            CKR_OK,
            true,
            CKR_OK,
            {},
            holds<attributes::Decrypt>(CK_TRUE)},
        ReadTemplateCase{
            "ContradictingFlag",
            true,
            noPreset,
            [] { return TemplateBuilder().flag(CKA_DECRYPT, CK_TRUE).flag(CKA_DECRYPT, CK_FALSE); },
            CKR_OK,
            false,
            CKR_TEMPLATE_INCONSISTENT,
            {"CKO_PRIVATE_KEY attribute CKA_DECRYPT is specified multiple times."},
            holds<attributes::Decrypt>(CK_TRUE)},
        ReadTemplateCase{"FirstFailureWins",
                         false,
                         noPreset,
                         [] {
                             // Two different failures in one read. CKA_SIGN is foreign to a public
                             // key and sets CKR_ATTRIBUTE_TYPE_INVALID; the contradicting
                             // CKA_VERIFY is logged as well but cannot change the code to
                             // CKR_TEMPLATE_INCONSISTENT. The first CKA_VERIFY value stays.
                             return TemplateBuilder()
                                 .flag(CKA_SIGN, CK_TRUE)
                                 .flag(CKA_VERIFY, CK_TRUE)
                                 .flag(CKA_VERIFY, CK_FALSE);
                         },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_TYPE_INVALID,
                         {notInPublic + std::to_string(CKA_SIGN) + ".",
                          "CKO_PUBLIC_KEY attribute CKA_VERIFY is specified multiple times."},
                         holds<attributes::Verify>(CK_TRUE)},
        ReadTemplateCase{
            "RefusedValueLeavesUnset",
            false,
            noPreset,
            [] {
                // Two bytes are not the length of a CK_ULONG, so the first entry is refused and
                // leaves the attribute unset. The second entry is therefore no repetition and its
                // 3072 is stored, although the read as a whole still reports the first failure.
                return TemplateBuilder().add(CKA_MODULUS_BITS, Bytes{0, 8}).number(CKA_MODULUS_BITS, 3072);
            },
            CKR_OK,
            false,
            CKR_ATTRIBUTE_VALUE_INVALID,
            {"CKA_MODULUS_BITS value is invalid."},
            holds<attributes::ModulusBits>(3072)},
        ReadTemplateCase{"KeyPairPresets",
                         false,
                         keyPairPresets,
                         [] {
                             // Four entries meet the presets in turn. The token flag equals its
                             // preset and passes. CKK_EC contradicts the preset CKK_RSA and
                             // determines the returned code. CKA_ID and CKA_MODULUS are refused
                             // for their marks, which adds log lines only; the modulus is refused
                             // so even with a null pointer and length 0.
                             return TemplateBuilder()
                                 .flag(CKA_TOKEN, CK_TRUE)
                                 .number(CKA_KEY_TYPE, CKK_EC)
                                 .add(CKA_ID, Bytes{1})
                                 .add(CKA_MODULUS, nullptr, 0);
                         },
                         CKR_OK,
                         false,
                         CKR_TEMPLATE_INCONSISTENT,
                         {"CKO_PUBLIC_KEY attribute CKA_KEY_TYPE is specified multiple times.",
                          "CKA_ID is read-only.", "CKA_MODULUS is read-only."},
                         all({holds<attributes::KeyType>(CKK_RSA), unset<attributes::Id>()})},
        // nested templates
        ReadTemplateCase{"NestedRead",
                         false,
                         noPreset,
                         [] {
                             // The inner values must land in the nested object only, so the check
                             // also makes sure that the outer CKA_TOKEN stays unset.
                             return TemplateBuilder().nested(
                                 CKA_WRAP_TEMPLATE,
                                 TemplateBuilder().number(CKA_MODULUS_BITS, 2048).flag(CKA_TOKEN, CK_FALSE));
                         },
                         CKR_OK,
                         true,
                         CKR_OK,
                         {},
                         [](const AbstractObject& object) {
                             const auto& nested = nestedOf<attributes::WrapTemplate>(object);
                             EXPECT_EQ(find<attributes::ModulusBits>(nested).value, CK_ULONG{2048});
                             EXPECT_EQ(find<attributes::Token>(nested).value, CK_BBOOL{CK_FALSE});
                             EXPECT_FALSE(find<attributes::Token>(object).isSet());
                         }},
        ReadTemplateCase{"NestedOneEntry",
                         false,
                         noPreset,
                         [] {
                             // The smallest array that is accepted, exactly one entry long.
                             return TemplateBuilder().nested(CKA_WRAP_TEMPLATE,
                                                             TemplateBuilder().flag(CKA_ENCRYPT, CK_TRUE));
                         },
                         CKR_OK,
                         true,
                         CKR_OK,
                         {},
                         [](const AbstractObject& object) {
                             EXPECT_EQ(
                                 find<attributes::Encrypt>(nestedOf<attributes::WrapTemplate>(object)).value,
                                 CK_BBOOL{CK_TRUE});
                         }},
        ReadTemplateCase{"NestedNestingRefused",
                         false,
                         noPreset,
                         [] {
                             // Nesting stops after one level because the inner template has no
                             // CKA_WRAP_TEMPLATE: the type is reported like any other foreign one.
                             // 1073742353 is 0x40000211 in decimal, and the message names
                             // CKO_PUBLIC_KEY because the inner template has the same class as the
                             // outer.
                             return TemplateBuilder().nested(
                                 CKA_WRAP_TEMPLATE,
                                 TemplateBuilder().nested(CKA_WRAP_TEMPLATE,
                                                          TemplateBuilder().flag(CKA_TOKEN, 1)));
                         },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_TYPE_INVALID,
                         {notInPublic + "1073742353."},
                         noCheck},
        ReadTemplateCase{"NestedUnwrapDeriveRefused",
                         true,
                         noPreset,
                         [] {
                             // The same limit for the private key's two template attributes,
                             // 0x40000212 and 0x40000213. Both are reported, so a failure inside
                             // the first nested template does not keep the second from being read.
                             return TemplateBuilder()
                                 .nested(CKA_UNWRAP_TEMPLATE,
                                         TemplateBuilder().nested(CKA_UNWRAP_TEMPLATE, TemplateBuilder()))
                                 .nested(CKA_DERIVE_TEMPLATE,
                                         TemplateBuilder().nested(CKA_DERIVE_TEMPLATE, TemplateBuilder()));
                         },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_TYPE_INVALID,
                         {notInPrivate + "1073742354.", notInPrivate + "1073742355."},
                         noCheck},
        ReadTemplateCase{
            "NestedEntryRefusedKeepsNested",
            false,
            noPreset,
            [] {
                // A refused entry inside the array fails the whole read, with the inner entry's
                // own code and log line. The nested template is kept all the same, only without
                // that value, so a failed read can leave the object partly filled.
                return TemplateBuilder().nested(CKA_WRAP_TEMPLATE,
                                                TemplateBuilder().add(CKA_MODULUS_BITS, Bytes{0, 8}));
            },
            CKR_OK,
            false,
            CKR_ATTRIBUTE_VALUE_INVALID,
            {"CKA_MODULUS_BITS value is invalid."},
            [](const AbstractObject& object) {
                EXPECT_FALSE(
                    find<attributes::ModulusBits>(nestedOf<attributes::WrapTemplate>(object)).isSet());
            }},
        ReadTemplateCase{"NestedMarksOnlyFromConstruction",
                         false,
                         keyPairPresets,
                         [] {
                             // The preset has marked the outer CKA_ID as read-only, but the nested
                             // template is built anew and has just the marks of its construction.
                             // So the inner CKA_ID is accepted, while CKA_LOCAL is refused.
                             return TemplateBuilder().nested(
                                 CKA_WRAP_TEMPLATE,
                                 TemplateBuilder().add(CKA_ID, Bytes{7}).flag(CKA_LOCAL, CK_TRUE));
                         },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_READ_ONLY,
                         {"CKA_LOCAL is read-only."},
                         [](const AbstractObject& object) {
                             EXPECT_EQ(find<attributes::Id>(nestedOf<attributes::WrapTemplate>(object)).value,
                                       Bytes{7});
                         }},
        ReadTemplateCase{"NestedPartialEntryRefused",
                         false,
                         noPreset,
                         [] {
                             // Two entries are present but the length covers one and a half, for
                             // example 36 bytes where CK_ATTRIBUTE takes 24. The array is refused
                             // as a whole: the complete first entry is not used and the attribute
                             // stays unset.
                             return TemplateBuilder().nested(
                                 CKA_WRAP_TEMPLATE, TemplateBuilder().flag(CKA_TOKEN, 1).flag(CKA_WRAP, 1),
                                 attributeSize + attributeSize / 2);
                         },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_VALUE_INVALID,
                         {"CKA_WRAP_TEMPLATE value is invalid."},
                         unset<attributes::WrapTemplate>()},
        ReadTemplateCase{"NestedShorterThanOneEntryRefused",
                         true,
                         noPreset,
                         [] {
                             // One byte short of a single entry, so there is no complete entry to
                             // read.
                             return TemplateBuilder().nested(
                                 CKA_DERIVE_TEMPLATE, TemplateBuilder().flag(CKA_SIGN, 1), attributeSize - 1);
                         },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_VALUE_INVALID,
                         {"CKA_DERIVE_TEMPLATE value is invalid."},
                         unset<attributes::DeriveTemplate>()},
        ReadTemplateCase{"NestedEmptyRefused",
                         true,
                         noPreset,
                         [] { return TemplateBuilder().nested(CKA_UNWRAP_TEMPLATE, TemplateBuilder(), 0); },
                         CKR_OK,
                         false,
                         CKR_ATTRIBUTE_VALUE_INVALID,
                         {"CKA_UNWRAP_TEMPLATE value is invalid."},
                         unset<attributes::UnwrapTemplate>()},
        ReadTemplateCase{"NestedRepeatedWithUnsetAttributesInconsistent",
                         false,
                         noPreset,
                         [] {
                             // The class matches; the next nested attribute holds no value.
                             TemplateBuilder full;
                             // The class plus 25 token flags make 26 entries, as many as
                             // InnerPublicKeyTemplate has attributes. With a matching length the
                             // arrays cannot be told apart by size, so the entries themselves have
                             // to be compared; nested attributes other than the class and the
                             // token have no value at that point.
                             full.number(CKA_CLASS, CKO_PUBLIC_KEY);
                             for (int i = 1; i < 26; ++i) {
                                 full.flag(CKA_TOKEN, CK_TRUE);
                             }
                             return TemplateBuilder()
                                 .nested(CKA_WRAP_TEMPLATE, TemplateBuilder().flag(CKA_TOKEN, CK_TRUE))
                                 .nested(CKA_WRAP_TEMPLATE, full, 26 * attributeSize);
                         },
                         CKR_OK,
                         false,
                         CKR_TEMPLATE_INCONSISTENT,
                         {"CKO_PUBLIC_KEY attribute CKA_WRAP_TEMPLATE is specified multiple times."},
                         noCheck},
        ReadTemplateCase{"NestedRepeatedShorterInconsistent",
                         false,
                         noPreset,
                         [] {
                             // Both arrays are the same, yet the second is a contradiction. A
                             // repeated array is compared with the full nested template of 26
                             // attributes, not with the entries that were once supplied, so an
                             // array of one entry cannot match.
                             return TemplateBuilder()
                                 .nested(CKA_WRAP_TEMPLATE, TemplateBuilder().flag(CKA_TOKEN, CK_TRUE))
                                 .nested(CKA_WRAP_TEMPLATE, TemplateBuilder().flag(CKA_TOKEN, CK_TRUE));
                         },
                         CKR_OK,
                         false,
                         CKR_TEMPLATE_INCONSISTENT,
                         {"CKO_PUBLIC_KEY attribute CKA_WRAP_TEMPLATE is specified multiple times."},
                         noCheck}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that cannot be decoded as a subject leave readTemplate as an exception. A wrong length, as
// with CKA_MODULUS_BITS above, ends in a return code and a log line instead, so a caller has to be
// ready for both.
TEST(ReadTemplate, UndecodableSubjectThrows) {
    PublicKeyTemplate object;
    auto entries = TemplateBuilder().add(CKA_SUBJECT, Bytes{0x30, 0x20, 0x31});
    CK_RV rv = CKR_OK;
    EXPECT_THROW(object.readTemplate(std::as_const(entries).span(), rv), std::exception);
}

// ---------------------------------------------------------------------------------------------
// applyDefaults

TEST(ApplyDefaults, FillsOnlyUnsetAttributesWithDefaults) {
    PublicKeyTemplate publicKey;
    auto entries = TemplateBuilder()
                       .flag(CKA_TOKEN, CK_TRUE)
                       .flag(CKA_DERIVE, CK_TRUE)
                       .nested(CKA_WRAP_TEMPLATE, TemplateBuilder().flag(CKA_WRAP, CK_TRUE));
    CK_RV rv = CKR_OK;
    ASSERT_TRUE(publicKey.readTemplate(std::as_const(entries).span(), rv));
    // Has to follow the read. A default set earlier would count as a value already specified, and
    // an entry that differs from it would be refused as a contradiction.
    publicKey.applyDefaults();
    // These two were read as CK_TRUE and must survive; the three after them were unset and get
    // their defaults.
    EXPECT_EQ(publicKey.attribute<attributes::Token>().value, CK_BBOOL{CK_TRUE});
    EXPECT_EQ(publicKey.attribute<attributes::Derive>().value, CK_BBOOL{CK_TRUE});
    EXPECT_EQ(publicKey.attribute<attributes::Modifiable>().value, CK_BBOOL{CK_TRUE});
    EXPECT_EQ(publicKey.attribute<attributes::Copyable>().value, CK_BBOOL{CK_TRUE});
    EXPECT_EQ(publicKey.attribute<attributes::Destroyable>().value, CK_BBOOL{CK_TRUE});
    // Attributes without a default stay unset, so later code can still tell that the application
    // said nothing about them.
    for (const auto& attribute : {CKA_PRIVATE, CKA_LOCAL, CKA_ENCRYPT, CKA_LABEL, CKA_KEY_GEN_MECHANISM}) {
        EXPECT_FALSE(publicKey.attributeMap.at(attribute)->isSet()) << attribute;
    }
    // nothing gives a nested template defaults
    const auto& nested = *publicKey.attribute<attributes::WrapTemplate>().value;
    EXPECT_FALSE(find<attributes::Token>(nested).isSet());
    EXPECT_FALSE(find<attributes::Modifiable>(nested).isSet());

    PrivateKeyTemplate privateKey;
    // Applied to a fresh object, so each value checked below comes from the defaults alone.
    privateKey.applyDefaults();
    EXPECT_EQ(privateKey.attribute<attributes::Token>().value, CK_BBOOL{CK_FALSE});
    EXPECT_EQ(privateKey.attribute<attributes::Derive>().value, CK_BBOOL{CK_FALSE});
    EXPECT_EQ(privateKey.attribute<attributes::WrapWithTrusted>().value, CK_BBOOL{CK_FALSE});
    EXPECT_EQ(privateKey.attribute<attributes::AlwaysAuthenticate>().value, CK_BBOOL{CK_FALSE});
    // Whether the key is private, sensitive or extractable is not filled in here; code that needs
    // these values must handle the unset state.
    for (const auto& attribute :
         {CKA_PRIVATE, CKA_SENSITIVE, CKA_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_SIGN}) {
        EXPECT_FALSE(privateKey.attributeMap.at(attribute)->isSet()) << attribute;
    }
}

// ---------------------------------------------------------------------------------------------
// toString

TEST(TemplateText, FreshPublicKeyShowsClassOnly) {
    // An object prints its class name and then one line for each attribute that is set, with a tab
    // more than its own indent and no line break at the end.
    EXPECT_EQ(PublicKeyTemplate().toString(0), "CKO_PUBLIC_KEY\n\tCKA_CLASS: " + numberText(2, "002"));
}

TEST(TemplateText, SetAttributesInTypeOrderWithNestedTemplate) {
    PublicKeyTemplate object;
    // The entries are given in the reverse of type order, so the expected text shows that printing
    // follows the template's order and not the application's.
    auto entries = TemplateBuilder()
                       .nested(CKA_WRAP_TEMPLATE, TemplateBuilder().number(CKA_MODULUS_BITS, 1024))
                       .add(CKA_LABEL, textBytes("key"))
                       .flag(CKA_TOKEN, CK_TRUE);
    CK_RV rv = CKR_OK;
    ASSERT_TRUE(object.readTemplate(std::as_const(entries).span(), rv));
    // The outer attributes stand at one tab and the nested ones at three: a template attribute
    // prints its nested lines two tabs deeper than itself. The label appears only as a
    // placeholder, and 1024 is 0x400.
    EXPECT_EQ(object.toString(0), "CKO_PUBLIC_KEY\n"
                                  "\tCKA_CLASS: " +
                                      numberText(2, "002") +
                                      "\n"
                                      "\tCKA_TOKEN: 1 (= 0x01)\n"
                                      "\tCKA_LABEL: <struct value>\n"
                                      "\tCKA_WRAP_TEMPLATE: CKO_PUBLIC_KEY\n"
                                      "\t\t\tCKA_CLASS: " +
                                      numberText(2, "002") +
                                      "\n"
                                      "\t\t\tCKA_MODULUS_BITS: " +
                                      numberText(1024, "400"));
}

TEST(TemplateText, PrivateComponentsRedacted) {
    PrivateKeyTemplate object;
    for (auto* attribute :
         {&object.attributeMap.at(CKA_PRIVATE_EXPONENT), &object.attributeMap.at(CKA_PRIME_1),
          &object.attributeMap.at(CKA_PRIME_2), &object.attributeMap.at(CKA_EXPONENT_1),
          &object.attributeMap.at(CKA_EXPONENT_2), &object.attributeMap.at(CKA_COEFFICIENT)}) {
        (*attribute)->readOnly = false;
    }
    // The same recognisable bytes for each private component, so a single search can find a leak
    // from any of them.
    auto secret = [] { return Bytes{0xde, 0xad, 0xbe, 0xef}; };
    auto entries = TemplateBuilder()
                       .add(CKA_PRIVATE_EXPONENT, secret())
                       .add(CKA_PRIME_1, secret())
                       .add(CKA_PRIME_2, secret())
                       .add(CKA_EXPONENT_1, secret())
                       .add(CKA_EXPONENT_2, secret())
                       .add(CKA_COEFFICIENT, secret())
                       .add(CKA_PUBLIC_EXPONENT, Bytes{1, 0, 1})
                       .nested(CKA_UNWRAP_TEMPLATE, TemplateBuilder().add(CKA_PRIME_1, secret()));
    CK_RV rv = CKR_OK;
    ASSERT_TRUE(object.readTemplate(std::as_const(entries).span(), rv));
    const std::string text = object.toString(0);
    // Byte values are printed as hex pairs separated by spaces, as the public exponent below
    // shows, so an unredacted component would contain this text.
    EXPECT_EQ(text.find("de ad"), std::string::npos) << text;
    EXPECT_NE(text.find("\tCKA_PRIVATE_EXPONENT: <redacted>\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tCKA_COEFFICIENT: <redacted>\n"), std::string::npos) << text;
    // Redaction has to reach into nested templates too. No line break is expected here because the
    // unwrap template has the highest type that is set, which makes this the last line of the
    // text.
    EXPECT_NE(text.find("\t\t\tCKA_PRIME_1: <redacted>"), std::string::npos) << text;
    // The public exponent stays readable: redaction depends on the attribute and does not cover
    // the object as a whole.
    EXPECT_NE(text.find("\tCKA_PUBLIC_EXPONENT: 01 00 01\n"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------------
// writeTemplate

TEST(WriteTemplate, EmptyTemplateDoesNothing) {
    // An empty request must neither log nor touch rv.
    PublicKeyTemplate object;
    CK_RV rv = CKR_OK;
    const auto logs = errorLines([&] { object.writeTemplate({}, rv); });
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(rv, CKR_OK);
}

TEST(WriteTemplate, ForeignTypeUnavailableOthersAnswered) {
    PublicKeyTemplate object;
    Bytes value(8, 0xee);
    CK_ULONG objectClass = 0;
    // One request of each kind: a foreign type with a buffer, a known type with a buffer, and a
    // length query, which is marked by its null pointer.
    std::vector<CK_ATTRIBUTE> entries{{CKA_VALUE, value.data(), 8},
                                      {CKA_CLASS, &objectClass, sizeof objectClass},
                                      {CKA_MODULUS_BITS, nullptr, 0}};
    // Set directly, since only writing is under test here; the length query needs an attribute
    // that has a value.
    object.attribute<attributes::ModulusBits>().value = 3072;
    CK_RV rv = CKR_OK;
    const auto logs = errorLines([&] { object.writeTemplate(entries, rv); });
    EXPECT_EQ(logs, std::vector<std::string>{notInPublic + "17."});
    EXPECT_EQ(rv, CKR_ATTRIBUTE_TYPE_INVALID);
    // The unavailable marker goes into the length and the buffer keeps its filling. The remaining
    // entries are answered even though rv reports an error, so a caller has to look at each
    // length.
    EXPECT_EQ(entries[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(value, Bytes(8, 0xee));
    EXPECT_EQ(objectClass, CK_ULONG{CKO_PUBLIC_KEY});
    EXPECT_EQ(entries[2].ulValueLen, sizeof(CK_ULONG));
}

// Gives every attribute of a template a value, read-only ones included.
void fillAll(AbstractObject& object) {
    CK_RV rv = CKR_OK;
    // Refusals are expected while candidates are tried, so their log lines are captured and
    // dropped, and rv is a throwaway.
    errorLines([&] {
        for (const auto& attribute : object.attributes()) {
            const bool readOnly = attribute->readOnly;
            // Lifts the mark just for the fill. It is put back below because a later test expects
            // the filled template to refuse entries for its read-only attributes.
            attribute->readOnly = false;
            // Offers the candidates in turn until one is accepted: first a name, then a number,
            // then a single byte for flags. An attribute that already has a value, such as
            // CKA_CLASS, is skipped and keeps it. Since CKA_SUBJECT throws on bytes it cannot
            // decode, the name has to be tried before the others.
            for (Bytes candidate : {testName, ulongBytes(0x1234), Bytes{CK_TRUE}}) {
                if (!attribute->isSet()) {
                    attribute->read(entryOf(attribute->type, candidate), rv);
                }
            }
            attribute->readOnly = readOnly;
            EXPECT_TRUE(attribute->isSet()) << attribute->name();
        }
    });
}

// Buffers for a template attribute's write: one array entry per nested attribute.
struct NestedBuffers {
    // Gives each entry its own 64-byte buffer and announces that size. The entries point into
    // values, so values must not be resized afterwards, and a copy of this struct would still
    // point at the buffers of the original.
    explicit NestedBuffers(std::size_t count) : values(count, Bytes(64, 0xee)), entries(count) {
        for (std::size_t i = 0; i < count; ++i) {
            entries[i] = CK_ATTRIBUTE{0, values[i].data(), 64};
        }
    }
    std::vector<Bytes> values;
    std::vector<CK_ATTRIBUTE> entries;
};

// A full round trip: ask for the length, write into an array of that size, then feed the result
// back to matches and readTemplate. The nested template is filled first because an unset attribute
// does not match.
TEST(TemplateAttributeWrite, WritesNestedValuesAndTheyMatch) {
    attributes::WrapTemplate attribute;
    attribute.value = std::make_shared<InnerPublicKeyTemplate>();
    fillAll(*attribute.value);
    const std::size_t count = 26;

    CK_ATTRIBUTE query{CKA_WRAP_TEMPLATE, nullptr, 0};
    CK_RV rv = CKR_OK;
    attribute.write(query, rv);
    // A null pointer asks for the length only: 26 entries, which is 624 bytes where CK_ATTRIBUTE
    // takes 24.
    EXPECT_EQ(query.ulValueLen, count * sizeof(CK_ATTRIBUTE));

    NestedBuffers buffers(count);
    CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, buffers.entries.data(),
                       static_cast<CK_ULONG>(count * sizeof(CK_ATTRIBUTE))};
    attribute.write(entry, rv);
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_EQ(entry.ulValueLen, count * sizeof(CK_ATTRIBUTE));
    const auto& nested = attribute.value->attributes();
    for (std::size_t i = 0; i < count; ++i) {
        // The types were all 0 before the call, so the write fills in type and value; the
        // application supplies just the buffers and their sizes.
        EXPECT_EQ(buffers.entries[i].type, nested[i]->type);
        EXPECT_TRUE(nested[i]->matches(buffers.entries[i])) << nested[i]->name();
    }
    EXPECT_TRUE(attribute.matches(entry));

    // The owning template takes a repetition of the same array as no contradiction and reads it
    // again, where the nested read-only attributes refuse their entries.
    PublicKeyTemplate owner;
    owner.attribute<attributes::WrapTemplate>().value = attribute.value;
    const std::vector<CK_ATTRIBUTE> repeated{entry};
    // rv is still CKR_OK here, so the first refusal sets it. The log lines come in type order
    // because the write produced the array in that order.
    const auto logs = errorLines([&] { EXPECT_FALSE(owner.readTemplate(repeated, rv)); });
    EXPECT_EQ(rv, CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(logs, (std::vector<std::string>{"CKA_UNIQUE_ID is read-only.", "CKA_LOCAL is read-only.",
                                              "CKA_KEY_GEN_MECHANISM is read-only."}));

    // One differing value makes the arrays differ.
    buffers.values[1][0] ^= 0xff;
    // The changed byte is seen through entry because its array points at these same buffers;
    // nothing has to be written again.
    EXPECT_FALSE(attribute.matches(entry));
}

TEST(TemplateAttributeWrite, LengthQueryOfPrivateNestedTemplate) {
    attributes::UnwrapTemplate attribute;
    attribute.value = std::make_shared<InnerPrivateKeyTemplate>();
    CK_ATTRIBUTE query{CKA_UNWRAP_TEMPLATE, nullptr, 0};
    CK_RV rv = CKR_OK;
    // Only the class has a value in this nested template, yet the answer covers 36 entries: the
    // length counts attributes, not values.
    attribute.write(query, rv);
    EXPECT_EQ(query.ulValueLen, 36 * sizeof(CK_ATTRIBUTE));
    EXPECT_EQ(rv, CKR_OK);
}

TEST(TemplateAttributeWrite, TooSmallWritesNothing) {
    attributes::WrapTemplate attribute;
    attribute.value = std::make_shared<InnerPublicKeyTemplate>();
    // Room for one entry where 26 are needed. The length check covers the whole array before
    // anything is written, so there is no partial result.
    NestedBuffers buffers(1);
    CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, buffers.entries.data(), sizeof(CK_ATTRIBUTE)};
    CK_RV rv = CKR_OK;
    const auto logs = errorLines([&] { attribute.write(entry, rv); });
    EXPECT_EQ(rv, CKR_BUFFER_TOO_SMALL);
    // The needed length is reported even on failure, so the caller can allocate it and try again.
    EXPECT_EQ(entry.ulValueLen, 26 * sizeof(CK_ATTRIBUTE));
    EXPECT_EQ(buffers.entries[0].type, 0u);
    EXPECT_EQ(logs,
              std::vector<std::string>{"CKA_WRAP_TEMPLATE value does not fit into the provided buffer (" +
                                       std::to_string(sizeof(CK_ATTRIBUTE)) + " B < " +
                                       std::to_string(26 * sizeof(CK_ATTRIBUTE)) + " B)."});
}

// The attribute must have a nested template before write is called; without one even a length
// query throws, as there is nothing to count.
TEST(TemplateAttributeWrite, WithoutNestedTemplateThrows) {
    attributes::DeriveTemplate attribute;
    CK_ATTRIBUTE query{CKA_DERIVE_TEMPLATE, nullptr, 0};
    CK_RV rv = CKR_OK;
    EXPECT_THROW(attribute.write(query, rv), std::bad_optional_access);
}

TEST(TemplateAttributeMatch, UnsetNestedAttributeDoesNotMatch) {
    attributes::WrapTemplate attribute;
    attribute.value = std::make_shared<InnerPublicKeyTemplate>();
    NestedBuffers buffers(26);
    // The class matches; the nested CKA_TOKEN that follows holds no value.
    CK_ULONG objectClass = CKO_PUBLIC_KEY;
    buffers.entries[0] = CK_ATTRIBUTE{CKA_CLASS, &objectClass, sizeof objectClass};
    const CK_ATTRIBUTE entry{CKA_WRAP_TEMPLATE, buffers.entries.data(),
                             static_cast<CK_ULONG>(26 * sizeof(CK_ATTRIBUTE))};
    EXPECT_FALSE(attribute.matches(entry));
    // One entry fewer than the nested template has attributes; a shorter array is no match,
    // whatever its entries hold.
    const CK_ATTRIBUTE shorter{CKA_WRAP_TEMPLATE, buffers.entries.data(), 25 * sizeof(CK_ATTRIBUTE)};
    EXPECT_FALSE(attribute.matches(shorter));
    // The length is right but there is no array behind it, so the answer has to be no match
    // instead of a read through the null pointer.
    const CK_ATTRIBUTE null{CKA_WRAP_TEMPLATE, nullptr, 26 * sizeof(CK_ATTRIBUTE)};
    EXPECT_FALSE(attribute.matches(null));
}

TEST(TemplateAttributeText, NegativeIndentThrows) {
    attributes::WrapTemplate attribute;
    attribute.value = std::make_shared<InnerPublicKeyTemplate>();
    // A negative indent is not clamped to 0; it ends in std::length_error, the exception
    // std::string throws when asked for more characters than it can hold.
    EXPECT_THROW(attribute.toString(-1), std::length_error);
    // Printed on its own the attribute has no leading tab, and its nested lines stand at two.
    // Inside an object, where the attribute is at one tab, the same lines move to three.
    EXPECT_EQ(attribute.toString(0),
              "CKA_WRAP_TEMPLATE: CKO_PUBLIC_KEY\n\t\tCKA_CLASS: " + numberText(2, "002"));
}

} // namespace
