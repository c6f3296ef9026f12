/*
 * Checks the private key and authentication object parsers against hand-built DER, comparing
 * decoded fields on success and the exception text on failure. Constants and small builders supply
 * valid parts, and the cases swap, drop or add parts to provoke one rule at a time. Private key
 * variants share one table-driven body, while authentication objects go through a helper that
 * returns a new record. Error texts are compared whole, including the number after "asn1parsing:",
 * so a change of that number has to be repeated here.
 */
#include <gtest/gtest.h>
#include <ostream>

#include "hexbuild.h"
#include "parsing/authobjectrecord.h"
#include "parsing/privatekeychoice.h"

using namespace testdata;

namespace privatekey_test {

// Label "AUTH", flags and authId 01. In the flags, 07 80 means seven unused bits and one set bit,
// so isPrivate is true and modifiable is false.
const Bytes commonObject = hex("30 0D 0C 04 41 55 54 48 03 02 07 80 04 01 01");
// Six unused bits leave ten. Counting from 0, the 20 sets bit 2 (sign) and the 40 in the second
// byte sets bit 9 (nonRepudiation), so this value also covers usage strings longer than one byte.
const Bytes usageSignNonRep = hex("03 03 06 20 40");
// Inside A1 and its sequence come a path sequence holding the path 01 and then the modulus length
// 08 00, which is 2048.
const Bytes rsaType = hex("A1 0B 30 09 30 03 04 01 01 02 02 08 00");

// The id is fixed to 45. The caller supplies what follows in encoding order: usage bits, optional
// native and access flags, key reference, then dates.
Bytes keyAttributes(std::initializer_list<Bytes> afterId) {
    return tlv("30", {hex("04 01 45"), cat(afterId)});
}

// For private keys the tag picks the alternative: 30 is RSA and A0 is EC. Authentication objects
// use 30 as well.
Bytes entry(const std::string& tag, std::initializer_list<Bytes> parts) {
    return tlv(tag, {cat(parts)});
}

// Has to stay below usageSignNonRep: objects in one source file are initialized in order of
// definition, and this one copies those bytes while it is built.
const Bytes standardKey = keyAttributes({usageSignNonRep, hex("02 01 02")});

TEST(PrivateKey, RsaEntry) {
    PrivateKeyChoice choice;
    parsePrivateKeyChoice(parseRoot(entry("30", {commonObject, standardKey, rsaType})), choice);
    // A default-constructed variant also has index 0, so it is the field checks below that show
    // the entry was read.
    ASSERT_EQ(choice.index(), 0u);
    const auto& key = std::get<PrivateRsaKeyRecord>(choice);
    EXPECT_EQ(key.commonObjectAttributes.label, "AUTH");
    ASSERT_TRUE(key.commonObjectAttributes.flags);
    EXPECT_TRUE(key.commonObjectAttributes.flags->isPrivate);
    EXPECT_FALSE(key.commonObjectAttributes.flags->modifiable);
    EXPECT_EQ(key.commonObjectAttributes.authId, hex("01"));
    EXPECT_FALSE(key.commonObjectAttributes.userConsent);
    EXPECT_EQ(key.classAttributes.id, hex("45"));
    EXPECT_EQ(key.classAttributes.keyReference, hex("02"));
    // The encoding has no native element, so this is the default value; NativeFalse below covers
    // an explicit false.
    EXPECT_TRUE(key.classAttributes.native);
    EXPECT_FALSE(key.classAttributes.accessFlags);
    EXPECT_FALSE(key.subClassAttributes);
    EXPECT_EQ(key.typeAttributes.value.path, hex("01"));
    EXPECT_EQ(key.typeAttributes.modulusLength, hex("08 00"));
    EXPECT_TRUE(keyUsageOf(choice).sign);
    EXPECT_TRUE(keyUsageOf(choice).nonRepudiation);
    EXPECT_FALSE(keyUsageOf(choice).decrypt);
}

TEST(PrivateKey, EcEntry) {
    PrivateKeyChoice choice;
    // A0 occurs twice with different meanings: as the entry tag it selects EC, and inside the
    // entry it marks the subclass attributes. The A1 part holds just a path, without the modulus
    // length that RSA entries carry.
    parsePrivateKeyChoice(parseRoot(entry("A0", {commonObject, standardKey, hex("A0 04 30 02 05 00"),
                                                 hex("A1 07 30 05 30 03 04 01 07")})),
                          choice);
    ASSERT_EQ(choice.index(), 1u);
    const auto& key = std::get<PrivateEcKeyRecord>(choice);
    EXPECT_TRUE(key.subClassAttributes);
    EXPECT_EQ(key.typeAttributes.value.path, hex("07"));
    EXPECT_EQ(commonKeyAttributesOf(choice).keyReference, hex("02"));
}

struct Variant {
    const char* name;
    Bytes der;
    std::string error; // empty: parses
    // Rows that expect an error leave this null, since the test returns before reaching the call.
    std::function<void(const PrivateKeyChoice&)> check = nullptr;
};

// gtest finds this overload through the namespace of Variant and prints the case name instead of
// the bytes of the struct.
void PrintTo(const Variant& value, std::ostream* out) {
    *out << value.name;
}

class PrivateKeyVariants : public testing::TestWithParam<Variant> {};

TEST_P(PrivateKeyVariants, Parse) {
    const auto& v = GetParam();
    PrivateKeyChoice choice;
    std::get<0>(choice).classAttributes.id = hex("99"); // a failed parse leaves this in place
    // The tree is built inside the lambda too, so an error from parseRoot would be reported like
    // one from the record parser.
    const std::string error = errorOf([&] { parsePrivateKeyChoice(parseRoot(v.der), choice); });
    if (!v.error.empty()) {
        EXPECT_EQ(error, v.error);
        // Index 0 together with id 99 shows that a throwing parse neither switched the alternative
        // nor replaced the id already stored there.
        ASSERT_EQ(choice.index(), 0u);
        EXPECT_EQ(std::get<0>(choice).classAttributes.id, hex("99"));
        return;
    }
    ASSERT_EQ(error, "no exception");
    if (v.check) {
        v.check(choice);
    }
}

// Rows append the path to the leftover element, from the outermost type inward: "Sequence/Null" is
// a Null directly inside the entry.
const std::string additional = "Internal exception at asn1parsing:1029; Unexpected additional element: ";

// A missing key reference gives two errors: with a date next, GeneralizedTime stands where Int is
// due; with nothing next, the nodes run out. In EndDateUnderContextTag, tag 80 matches no expected
// element and is left over. Extra elements are not treated alike: those after userConsent and
// after the modulus length are ignored, while one inside the path, beside the A1 sequence or at
// the end of the entry is an error. A0 has to hold a Sequence, so a Null there fails on its tag
// and an empty A0 runs out of nodes.
INSTANTIATE_TEST_SUITE_P(
    Table, PrivateKeyVariants,
    testing::Values(
        Variant{"TwoByteTag", entry("BF 20", {commonObject, standardKey, rsaType}),
                "Internal exception at asn1parsing:910; Unexpected tag"},
        Variant{"OtherKeyType", entry("A1", {commonObject, standardKey, rsaType}),
                "Internal exception at asn1parsing:910; Unexpected tag"},
        Variant{"DecryptOnly",
                entry("30", {commonObject, keyAttributes({hex("03 02 06 40 02 01 01")}), rsaType}), "",
                [](const PrivateKeyChoice& c) {
                    // The usage 06 40 has two valid bits with the second set, which is decrypt.
                    // The bits for sign and nonRepudiation lie past the end of the string and have
                    // to read as false.
                    const KeyUsageFlags& u = keyUsageOf(c);
                    EXPECT_TRUE(u.decrypt);
                    EXPECT_FALSE(u.encrypt || u.sign || u.nonRepudiation);
                }},
        Variant{"AccessFlagsFieldOrder",
                entry("30",
                      {commonObject, keyAttributes({usageSignNonRep, hex("03 02 03 B8 02 01 01")}), rsaType}),
                "",
                [](const PrivateKeyChoice& c) {
                    // B8 with three unused bits reads 1 0 1 1 1. The single zero is second in the
                    // string and has to land in extractable, so a mix-up with a neighbouring flag
                    // would show.
                    const auto& a = *commonKeyAttributesOf(c).accessFlags;
                    EXPECT_TRUE(a.sensitive);
                    EXPECT_TRUE(a.alwaysSensitive);
                    EXPECT_FALSE(a.extractable);
                    EXPECT_TRUE(a.neverExtractable);
                    EXPECT_TRUE(a.local);
                }},
        Variant{
            "NativeFalse",
            entry("30", {commonObject, keyAttributes({usageSignNonRep, hex("01 01 00 02 01 01")}), rsaType}),
            "", [](const PrivateKeyChoice& c) { EXPECT_FALSE(commonKeyAttributesOf(c).native); }},
        Variant{"DatesAndTrailingSequence",
                entry("30",
                      {commonObject,
                       keyAttributes({usageSignNonRep, hex("02 01 01"), tlv("18", {text("20250101000000Z")}),
                                      tlv("18", {text("20300101000000Z")}), hex("30 00")}),
                       rsaType}),
                "",
                [](const PrivateKeyChoice& c) {
                    const auto& k = commonKeyAttributesOf(c);
                    // tm_year holds the calendar year as written, not the years since 1900 that
                    // the C library uses, so these values cannot go to mktime or strftime
                    // unchanged.
                    EXPECT_EQ(k.startDate->tm_year, 2025);
                    EXPECT_EQ(k.endDate->tm_year, 2030);
                    EXPECT_TRUE(k.trailingSequence);
                }},
        Variant{
            "NoKeyReferenceBeforeDate",
            entry("30", {commonObject, keyAttributes({usageSignNonRep, tlv("18", {text("20250101000000Z")})}),
                         rsaType}),
            "Internal exception at asn1parsing:52; Got GeneralizedTime, expected Int"},
        Variant{"NoKeyReference", entry("30", {commonObject, keyAttributes({usageSignNonRep}), rsaType}),
                "Internal exception at asn1parsing:196; Nodes exhausted"},
        Variant{"EndDateUnderContextTag",
                entry("30", {commonObject,
                             keyAttributes({usageSignNonRep, hex("02 01 01"),
                                            tlv("80", {text("20300101000000Z")})}),
                             rsaType}),
                additional + "Sequence/Sequence/UNKNOWN TAG 80"},
        Variant{"CommonObjectOfOtherType", entry("30", {hex("30 03 13 01 41"), standardKey, rsaType}), "",
                [](const PrivateKeyChoice& c) {
                    // 30 03 13 01 41 holds a PrintableString, whereas a label has tag 0C. The
                    // unknown element is passed over and the fields stay empty; it is not an
                    // error.
                    const auto& o = commonObjectAttributesOf(c);
                    EXPECT_FALSE(o.label || o.flags || o.authId || o.userConsent);
                }},
        Variant{
            "IgnoredTrailingElements",
            entry("30", {hex("30 10 0C 01 41 03 01 00 04 01 01 02 01 00 30 02 05 00"), standardKey,
                         hex("A1 0D 30 0B 30 03 04 01 01 02 02 08 00 30 00")}),
            "",
            [](const PrivateKeyChoice& c) { EXPECT_EQ(commonObjectAttributesOf(c).userConsent, hex("00")); }},
        Variant{"PathWithIndex",
                entry("30", {commonObject, standardKey,
                             tlv("A1", {tlv("30", {hex("30 09 04 01 01 02 01 00 80 01 10 02 02 08 00")})})}),
                additional + "Sequence/UNKNOWN TAG a1/Sequence/Sequence/Int"},
        Variant{"SubClassSequence", entry("30", {commonObject, standardKey, hex("A0 02 30 00"), rsaType}), "",
                [](const PrivateKeyChoice& c) { EXPECT_TRUE(std::get<0>(c).subClassAttributes); }},
        Variant{"SubClassNull", entry("30", {commonObject, standardKey, hex("A0 02 05 00"), rsaType}),
                "Internal exception at asn1parsing:425; Expected tag Sequence"},
        Variant{"SubClassEmpty", entry("30", {commonObject, standardKey, hex("A0 00"), rsaType}),
                "Internal exception at asn1parsing:196; Nodes exhausted"},
        Variant{"NoTypeAttributes", entry("30", {commonObject, standardKey}),
                "Internal exception at asn1parsing:196; Nodes exhausted"},
        Variant{"TypeAttributesTwice",
                entry("30", {commonObject, standardKey, hex("A1 0D 30 09 30 03 04 01 01 02 02 08 00 05 00")}),
                additional + "Sequence/UNKNOWN TAG a1/Null"},
        Variant{"ExtraElement", entry("30", {commonObject, standardKey, rsaType, hex("05 00")}),
                additional + "Sequence/Null"}),
    [](const auto& info) { return info.param.name; });

// ---- authentication objects ----

const Bytes authClass = hex("30 06 04 01 01 02 01 11");

// The fixed part sets flag bit 1 (local), type 01, minimum length 04 and stored length 0C. The
// caller goes on with the optional maximum length, reference, pad character, change date and path,
// in that order.
Bytes password(std::initializer_list<Bytes> afterStoredLength) {
    return tlv("A1", {tlv("30", {hex("03 02 06 40 0A 01 01 02 01 04 02 01 0C"), cat(afterStoredLength)})});
}

// Lets parse exceptions through, so that errorOf can wrap a call to it.
AuthObjectRecord parseAuth(const Bytes& der) {
    AuthObjectRecord record;
    parseAuthObjectRecord(parseRoot(der), record);
    return record;
}

TEST(AuthObject, FullRecord) {
    const auto r =
        parseAuth(entry("30", {hex("30 06 0C 04 50 49 4E 31"), hex("30 09 04 01 01 02 01 11 80 01 01"),
                               password({hex("02 01 0C 80 01 82 04 01 FF"),
                                         tlv("18", {text("20240101000000Z")}), hex("30 04 04 02 3F 00")})}));
    EXPECT_EQ(r.commonObjectAttributes.label, "PIN1");
    EXPECT_EQ(r.classAttributes.authId, hex("01"));
    EXPECT_EQ(r.classAttributes.authReference, hex("11"));
    EXPECT_EQ(r.classAttributes.seIdentifier, hex("01"));
    const PasswordAttributes& p = r.typeAttributes;
    EXPECT_TRUE(p.pwdFlags.local);
    EXPECT_FALSE(p.pwdFlags.caseSensitive || p.pwdFlags.initialized || p.pwdFlags.needsPadding);
    EXPECT_EQ(p.pwdType, hex("01"));
    EXPECT_EQ(p.minLength, hex("04"));
    EXPECT_EQ(p.storedLength, hex("0C"));
    EXPECT_EQ(p.maxLength, hex("0C"));
    // The reference stays a byte string, so 82 is not taken for a negative number.
    EXPECT_EQ(p.pwdReference, hex("82"));
    EXPECT_EQ(p.padChar, hex("FF"));
    EXPECT_EQ(p.lastPasswordChange->tm_year, 2024);
    ASSERT_TRUE(p.path);
    EXPECT_EQ(p.path->path, hex("3F 00"));
}

TEST(AuthObject, Variants) {
    const auto minimal = parseAuth(entry("30", {hex("30 00"), authClass, password({})}));
    // Without an 80 element the reference becomes one 00 byte rather than staying empty, unlike
    // the optional fields checked next.
    EXPECT_EQ(minimal.typeAttributes.pwdReference, hex("00"));
    EXPECT_FALSE(minimal.typeAttributes.maxLength || minimal.typeAttributes.padChar ||
                 minimal.typeAttributes.lastPasswordChange || minimal.typeAttributes.path);

    // A leading zero is kept: 80 02 00 01 gives 00 01, which differs from the one-byte reference
    // 01.
    EXPECT_EQ(parseAuth(entry("30", {hex("30 00"), authClass, password({hex("80 02 00 01")})}))
                  .typeAttributes.pwdReference,
              hex("00 01"));
    EXPECT_EQ(parseAuth(entry("30", {hex("30 00"), authClass, password({hex("80 02 01 01")})}))
                  .typeAttributes.pwdReference,
              hex("01 01"));

    // A path with index and length leaves only the path empty.
    const auto indexed = parseAuth(
        entry("30", {hex("30 00"), authClass, password({hex("80 01 01 30 09 04 01 01 02 01 00 80 01 10")})}));
    // The same path bytes make a private key entry fail in PathWithIndex; here the record is
    // accepted, and the reference read before the path survives.
    EXPECT_FALSE(indexed.typeAttributes.path);
    EXPECT_EQ(indexed.typeAttributes.pwdReference, hex("01"));

    // With no octet string in front, the integer 11 still goes to authReference and is not taken
    // for the id.
    const auto noAuthId = parseAuth(entry("30", {hex("30 00"), hex("30 03 02 01 11"), password({})}));
    EXPECT_FALSE(noAuthId.classAttributes.authId);
    EXPECT_EQ(noAuthId.classAttributes.authReference, hex("11"));

    // A0 has to hold a Null for these objects, while private keys want a Sequence there, so the
    // accepted and refused forms are the reverse of SubClassSequence and SubClassNull.
    EXPECT_TRUE(parseAuth(entry("30", {hex("30 00"), authClass, hex("A0 02 05 00"), password({})}))
                    .subClassAttributes);
    EXPECT_EQ(errorOf([&] {
                  parseAuth(entry("30", {hex("30 00"), authClass, hex("A0 02 30 00"), password({})}));
              }),
              "Internal exception at asn1parsing:425; Expected tag Null");
    EXPECT_EQ(errorOf([&] {
                  parseAuth(entry("30", {hex("30 00"), authClass}));
              }),
              "Internal exception at asn1parsing:196; Nodes exhausted");
    EXPECT_EQ(errorOf([&] {
                  parseAuth(entry("30", {hex("30 00"), authClass, password({}), hex("05 00")}));
              }),
              additional + "Sequence/Null");
    // The password flags are mandatory: a sequence that opens with the type enum fails at its
    // first element.
    EXPECT_EQ(errorOf([&] {
                  parseAuth(entry("30", {hex("30 00"), authClass, tlv("A1", {hex("30 03 0A 01 01")})}));
              }),
              "Internal exception at asn1parsing:52; Got Enum, expected BitString");
}

} // namespace privatekey_test
