// Reading, writing, comparing and printing the single attributes of every kind.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkcs11objects/attributes.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

using Maker = std::function<std::shared_ptr<AbstractAttribute>()>;

// Returns a factory and not an attribute: the suite parameters are built before the tests run, and
// a shared attribute would carry the changes of one test into another. Each call of the factory
// makes a new attribute whose value is unset. A read-only one makes read() refuse the entry, a
// sensitive one makes write() refuse to hand out the value.
template <typename A>
Maker fresh(bool readOnly = false, bool sensitive = false) {
    return [=] {
        auto attribute = std::make_shared<A>();
        attribute->readOnly = readOnly;
        attribute->sensitive = sensitive;
        return attribute;
    };
}

// Like fresh(), but the value is assigned directly and not through read(), so a preset does not
// depend on the method under test and works for a read-only attribute too. A must be named by the
// caller, since ValueType cannot be deduced; that also lets a braced list of mechanisms be passed
// as the value.
template <typename A>
Maker holding(typename A::ValueType value, bool readOnly = false, bool sensitive = false) {
    // The closure owns a copy of the value and copies it again into each attribute, so the factory
    // can be called repeatedly and a test cannot change the preset.
    return [=] {
        auto attribute = std::make_shared<A>();
        attribute->value = value;
        attribute->readOnly = readOnly;
        attribute->sensitive = sensitive;
        return attribute;
    };
}

// Builds a subject by reading the encoded testName, so the cases that use it rest on read()
// accepting a good name. The sensitive flag is set after the read, just before the attribute is
// handed out.
Maker subjectHoldingTestName(bool sensitive = false) {
    return [=] {
        auto attribute = std::make_shared<attributes::Subject>();
        // This copy is gone when the factory returns, so the attribute must hold its own data and
        // may not keep the entry's pointer.
        Bytes name = testName;
        CK_RV rv = CKR_OK;
        // The factory runs inside the test that calls it, so a refused name is reported as a
        // failure of that test. EXPECT and not ASSERT, because an ASSERT macro returns void and
        // the lambda returns an attribute.
        EXPECT_TRUE(attribute->read(entryOf(CKA_SUBJECT, name), rv));
        attribute->sensitive = sensitive;
        return attribute;
    };
}

// The array reference admits just literals of eight characters plus the closing NUL, which is not
// copied. CK_DATE is a four-character year, then two for the month and two for the day, so
// "20261217" becomes 2026, 12 and 17. The characters are not checked.
CK_DATE dateOf(const char (&text)[9]) {
    CK_DATE date;
    std::memcpy(&date, text, 8);
    return date;
}

// The bytes the attribute hands out, or nothing when it holds no value.
std::optional<Bytes> heldBytes(const AbstractAttribute& attribute) {
    // Asked first because write() throws std::bad_optional_access for most kinds when the value is
    // unset. An unset name would write zero bytes instead, and could then not be told from an
    // empty one.
    if (!attribute.isSet()) {
        return std::nullopt;
    }
    // The usual two calls: with a NULL pValue write() stores just the length, which then sizes the
    // buffer for the second call. The attribute must not be sensitive, since write() would then
    // set the length to CK_UNAVAILABLE_INFORMATION and no buffer of that size can be made.
    CK_ATTRIBUTE query{attribute.type, nullptr, 0};
    CK_RV rv = CKR_OK;
    attribute.write(query, rv);
    Bytes bytes(query.ulValueLen);
    CK_ATTRIBUTE entry{attribute.type, bytes.data(), query.ulValueLen};
    attribute.write(entry, rv);
    // Checked once for both calls, as they share rv. An expectation here marks the running test as
    // failed but still returns the bytes for comparison.
    EXPECT_EQ(rv, CKR_OK);
    return bytes;
}

// An application entry: its type, its bytes, and optionally a NULL pValue or a length that
// differs from the bytes' size.
struct EntryInput {
    // Not explicit, so that a case can write its entry as a braced list. {CKA_ID, {}, true, 20}
    // stands for a NULL pointer with length 20, and {CKA_LABEL, seven, false, 8} claims eight
    // bytes where seven are given.
    EntryInput(CK_ATTRIBUTE_TYPE entryType, Bytes entryBytes, bool nullValue = false,
               std::optional<CK_ULONG> entryLength = std::nullopt)
        : type(entryType), bytes(std::move(entryBytes)), nullPointer(nullValue), length(entryLength) {}

    CK_ATTRIBUTE_TYPE type;
    // Kept for a NULL entry too, because the length is still taken from here: {CKA_KEY_TYPE,
    // ulongBytes(0), true} has the right length for a number, so the NULL pointer is the sole
    // reason to refuse it.
    Bytes bytes;
    bool nullPointer;
    // When unset, the entry's length is the size of bytes.
    std::optional<CK_ULONG> length;
};

// Turns the description of an entry into a CK_ATTRIBUTE with real memory behind it. The entry
// points into the storage of the same object, so a copy would still refer to the original's bytes;
// the tests keep it as a local for as long as the entry is used.
struct PreparedEntry {
    explicit PreparedEntry(const EntryInput& input) : storage(input.bytes) {
        // The added byte is zero. It also backs the case that claims eight bytes for the seven of
        // "Label 7", so a comparison over the claimed length stays inside the buffer.
        storage.resize(storage.size() + 1); // a valid pointer even for an empty value
        entry.type = input.type;
        entry.pValue = input.nullPointer ? nullptr : storage.data();
        // Counts the bytes of the input and not of the storage, which is one longer.
        entry.ulValueLen = input.length.value_or(static_cast<CK_ULONG>(input.bytes.size()));
    }
    Bytes storage;
    CK_ATTRIBUTE entry{};
};

// The width of CK_ULONG differs between platforms, commonly 8 bytes on 64-bit Linux and 4 on
// Windows, so the expected lengths and log texts are computed from it.
const CK_ULONG ulongSize = sizeof(CK_ULONG);

// ---------------------------------------------------------------------------------------------
// read

struct ReadCase {
    // Becomes part of the test's name, so it must be unique in its suite and made of letters,
    // digits or underscores, as GoogleTest demands. The same holds for the other case types.
    const char* name;
    Maker make;
    EntryInput entry;
    // The result a call has gathered before this attribute is read. read() replaces CKR_OK by its
    // own failure but leaves an earlier failure in place: CKR_ATTRIBUTE_READ_ONLY stays even when
    // the value is then found invalid.
    CK_RV rvBefore;
    bool accepted;
    CK_RV rvAfter;
    // The exact error lines in order; an empty list means that nothing may be logged. A failure is
    // logged even when rvAfter keeps an earlier code.
    std::vector<std::string> logs;
    std::optional<Bytes> held; // what the attribute hands out afterwards
};

class AttributeRead : public testing::TestWithParam<ReadCase> {};

// Runs one read() and compares its four effects: the returned flag, the result code, the log lines
// and the value held afterwards. A refusal must leave a preset value as it was.
TEST_P(AttributeRead, TakesOrRefusesTheEntry) {
    const auto& c = GetParam();
    auto attribute = c.make();
    PreparedEntry prepared(c.entry);
    CK_RV rv = c.rvBefore;
    bool accepted = false;
    // The call is made inside errorLines so that its log lines are collected; the flag leaves the
    // lambda through the reference capture.
    const auto logs = errorLines([&] { accepted = attribute->read(prepared.entry, rv); });
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(rv, c.rvAfter);
    EXPECT_EQ(logs, c.logs);
    // Reads the value back through write(), so a failure here can come from either direction. An
    // attribute without a value gives std::nullopt, which differs from an empty byte string.
    EXPECT_EQ(heldBytes(*attribute), c.held);
    if (c.accepted) {
        // An accepted entry must match the attribute it was read into, unless the attribute holds
        // other bytes than the entry gave. That exception is for a name with trailing bytes: the
        // two extra zeros are dropped on reading, so the longer entry no longer matches. An
        // accepted case must therefore set held, which is dereferenced here.
        EXPECT_TRUE(attribute->matches(prepared.entry) || c.entry.bytes != *c.held);
    }
}

const Bytes seven = textBytes("Label 7");
// A mechanism list is CK_ULONG values back to back, so this is 2 * ulongSize bytes long and the
// next one 3 * ulongSize.
const Bytes twoMechanisms = concat({ulongBytes(CKM_RSA_PKCS), ulongBytes(CKM_SHA256_RSA_PKCS)});
const Bytes threeMechanisms = concat({twoMechanisms, ulongBytes(CKM_ECDSA)});

// The cases fix the order of the checks: read-only comes before the value, so a read-only
// attribute given NULL reports just CKR_ATTRIBUTE_READ_ONLY. A number must have exactly the size
// of CK_ULONG; with twice that size the preset 1024 stays. A flag is exactly one byte of whatever
// value, so 0x02 is kept as it is. A date is eight bytes with unchecked content, and "2026x213" is
// taken. Texts, byte strings and names need at least one byte, and texts may hold NUL and invalid
// UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttributeRead,
    testing::Values(
        // numbers
        ReadCase{"NumberTaken",
                 fresh<attributes::ModulusBits>(),
                 {CKA_MODULUS_BITS, ulongBytes(2048)},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 ulongBytes(2048)},
        ReadCase{"NumberAllOnesTaken",
                 fresh<attributes::Class>(),
                 {CKA_CLASS, ulongBytes(~CK_ULONG{0})},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 ulongBytes(~CK_ULONG{0})},
        ReadCase{"NumberHalfSizeRefused",
                 fresh<attributes::ModulusBits>(),
                 {CKA_MODULUS_BITS, Bytes(ulongSize / 2, 1)},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_MODULUS_BITS value is invalid."},
                 std::nullopt},
        ReadCase{"NumberDoubleSizeKeepsPreset",
                 holding<attributes::ModulusBits>(1024),
                 {CKA_MODULUS_BITS, Bytes(2 * ulongSize, 0)},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_MODULUS_BITS value is invalid."},
                 ulongBytes(1024)},
        ReadCase{"NumberNullRefused",
                 fresh<attributes::KeyType>(),
                 {CKA_KEY_TYPE, ulongBytes(0), true},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_KEY_TYPE value is invalid."},
                 std::nullopt},
        ReadCase{"ReadOnlyBeforeValueCheck",
                 fresh<attributes::KeyGenMechanism>(true),
                 {CKA_KEY_GEN_MECHANISM, {}, true},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_READ_ONLY,
                 {"CKA_KEY_GEN_MECHANISM is read-only."},
                 std::nullopt},
        ReadCase{"FirstFailureStays",
                 fresh<attributes::PixelX>(),
                 {CKA_PIXEL_X, Bytes(2, 0)},
                 CKR_ATTRIBUTE_READ_ONLY,
                 false,
                 CKR_ATTRIBUTE_READ_ONLY,
                 {"CKA_PIXEL_X value is invalid."},
                 std::nullopt},
        ReadCase{"SecondReadReplaces",
                 holding<attributes::Class>(CKO_PRIVATE_KEY),
                 {CKA_CLASS, ulongBytes(CKO_PUBLIC_KEY)},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 ulongBytes(CKO_PUBLIC_KEY)},
        // flags
        ReadCase{"FlagAnyByteTaken",
                 fresh<attributes::Token>(),
                 {CKA_TOKEN, {0x02}},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 Bytes{0x02}},
        ReadCase{"FlagSizedLikeNumberRefused",
                 fresh<attributes::Token>(),
                 {CKA_TOKEN, ulongBytes(CK_TRUE)},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_TOKEN value is invalid."},
                 std::nullopt},
        ReadCase{"FlagNullRefused",
                 fresh<attributes::Token>(),
                 {CKA_TOKEN, {0x01}, true},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_TOKEN value is invalid."},
                 std::nullopt},
        ReadCase{"FlagEmptyRefused",
                 fresh<attributes::Sign>(),
                 {CKA_SIGN, {}},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_SIGN value is invalid."},
                 std::nullopt},
        ReadCase{"FlagReadOnly",
                 fresh<attributes::AlwaysSensitive>(true),
                 {CKA_ALWAYS_SENSITIVE, {0x00}},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_READ_ONLY,
                 {"CKA_ALWAYS_SENSITIVE is read-only."},
                 std::nullopt},
        // texts
        ReadCase{
            "TextTaken", fresh<attributes::Label>(), {CKA_LABEL, seven}, CKR_OK, true, CKR_OK, {}, seven},
        ReadCase{"TextKeepsInnerNulAndInvalidUtf8",
                 fresh<attributes::Url>(),
                 {CKA_URL, {'a', 0x00, 'b', 0xff, 0xc3}},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 Bytes{'a', 0x00, 'b', 0xff, 0xc3}},
        ReadCase{"TextEmptyRefused",
                 fresh<attributes::Label>(),
                 {CKA_LABEL, {}},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_LABEL value is invalid."},
                 std::nullopt},
        ReadCase{"TextNullRefused",
                 fresh<attributes::MimeTypes>(),
                 {CKA_MIME_TYPES, seven, true},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_MIME_TYPES value is invalid."},
                 std::nullopt},
        ReadCase{"TextReadOnly",
                 fresh<attributes::UniqueId>(true),
                 {CKA_UNIQUE_ID, seven},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_READ_ONLY,
                 {"CKA_UNIQUE_ID is read-only."},
                 std::nullopt},
        // dates
        ReadCase{"DateTakenUnchecked",
                 fresh<attributes::StartDate>(),
                 {CKA_START_DATE, textBytes("2026x213")},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 textBytes("2026x213")},
        ReadCase{"DateSixBytesRefused",
                 fresh<attributes::StartDate>(),
                 {CKA_START_DATE, textBytes("202612")},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_START_DATE value is invalid."},
                 std::nullopt},
        ReadCase{"DateTenBytesRefused",
                 fresh<attributes::EndDate>(),
                 {CKA_END_DATE, textBytes("2026121700")},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_END_DATE value is invalid."},
                 std::nullopt},
        ReadCase{"DateEmptyRefusedFirstFailureStays",
                 fresh<attributes::EndDate>(),
                 {CKA_END_DATE, {}},
                 CKR_ATTRIBUTE_READ_ONLY,
                 false,
                 CKR_ATTRIBUTE_READ_ONLY,
                 {"CKA_END_DATE value is invalid."},
                 std::nullopt},
        // byte strings
        ReadCase{"BytesOneByteTaken",
                 fresh<attributes::Id>(),
                 {CKA_ID, {0x45}},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 Bytes{0x45}},
        ReadCase{"BytesNullWithLengthRefused",
                 fresh<attributes::Id>(),
                 {CKA_ID, {}, true, 20},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_ID value is invalid."},
                 std::nullopt},
        ReadCase{"BytesEmptyKeepsEarlierValue",
                 holding<attributes::Id>(Bytes{1, 2}),
                 {CKA_ID, {}},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_ID value is invalid."},
                 Bytes{1, 2}},
        ReadCase{"BytesReadOnlyBeforeNull",
                 fresh<attributes::Modulus>(true),
                 {CKA_MODULUS, {}, true},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_READ_ONLY,
                 {"CKA_MODULUS is read-only."},
                 std::nullopt},
        // mechanism lists
        ReadCase{"MechanismsTaken",
                 fresh<attributes::AllowedMechanisms>(),
                 {CKA_ALLOWED_MECHANISMS, threeMechanisms},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 threeMechanisms},
        ReadCase{"MechanismsPartialElementRefused",
                 fresh<attributes::AllowedMechanisms>(),
                 {CKA_ALLOWED_MECHANISMS, Bytes(ulongSize + 4, 0)},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_ALLOWED_MECHANISMS value is invalid."},
                 std::nullopt},
        ReadCase{"MechanismsShorterThanOneRefused",
                 fresh<attributes::AllowedMechanisms>(),
                 {CKA_ALLOWED_MECHANISMS, Bytes(1, 1)},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_ALLOWED_MECHANISMS value is invalid."},
                 std::nullopt},
        // names
        ReadCase{"NameTaken",
                 fresh<attributes::Subject>(),
                 {CKA_SUBJECT, testName},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 testName},
        ReadCase{"NameTrailingBytesIgnored",
                 fresh<attributes::Issuer>(),
                 {CKA_ISSUER, concat({testName, {0x00, 0x00}})},
                 CKR_OK,
                 true,
                 CKR_OK,
                 {},
                 testName},
        ReadCase{"NameNullRefused",
                 fresh<attributes::Subject>(),
                 {CKA_SUBJECT, testName, true},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_SUBJECT value is invalid."},
                 std::nullopt},
        ReadCase{"NameEmptyRefused",
                 fresh<attributes::Subject>(),
                 {CKA_SUBJECT, {}},
                 CKR_OK,
                 false,
                 CKR_ATTRIBUTE_VALUE_INVALID,
                 {"CKA_SUBJECT value is invalid."},
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An entry of another type is misuse by the module: it throws and changes nothing.
struct MismatchCase {
    const char* name;
    Maker make;
    // Must differ from the type of the attribute that make returns, or no exception is thrown.
    CK_ATTRIBUTE_TYPE entryType;
    // The whole text of the exception, with both attribute types in decimal.
    std::string message;
};

class AttributeReadMismatch : public testing::TestWithParam<MismatchCase> {};

// A wrong type is told apart from a bad value: a bad value gives a result code and a log line, a
// wrong type gives an exception and leaves rv, the log and the attribute alone.
TEST_P(AttributeReadMismatch, ThrowsWithoutLogging) {
    const auto& c = GetParam();
    auto attribute = c.make();
    // For a number or a flag, 64 bytes would be a wrong size as well. That no line is logged and
    // rv stays CKR_OK shows that the type is compared before the value is looked at.
    Bytes bytes(64, 0x30);
    CK_ATTRIBUTE entry{c.entryType, bytes.data(), static_cast<CK_ULONG>(bytes.size())};
    CK_RV rv = CKR_OK;
    const auto logs = errorLines([&] {
        try {
            attribute->read(entry, rv);
            // Reached just when read() returns normally. The try block stands in for EXPECT_THROW
            // because the message is compared too; an exception of another type leaves the lambda
            // and fails the test.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    });
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(rv, CKR_OK);
    EXPECT_FALSE(attribute->isSet());
}

// The types are given in hexadecimal or decimal but printed in decimal: for the byte string, 0x120
// is reported as 288 against the expected 258, which is 0x102.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttributeReadMismatch,
    testing::Values(MismatchCase{"Number", fresh<attributes::KeyType>(), 0,
                                 "Attribute type mismatch. Expected 256 (CKA_KEY_TYPE) got 0."},
                    MismatchCase{"Flag", fresh<attributes::Token>(), 2,
                                 "Attribute type mismatch. Expected 1 (CKA_TOKEN) got 2."},
                    MismatchCase{"Text", fresh<attributes::Label>(), 4,
                                 "Attribute type mismatch. Expected 3 (CKA_LABEL) got 4."},
                    MismatchCase{"Bytes", fresh<attributes::Id>(), 0x120,
                                 "Attribute type mismatch. Expected 258 (CKA_ID) got 288."},
                    MismatchCase{"Name", fresh<attributes::Subject>(), 0x81,
                                 "Attribute type mismatch. Expected 257 (CKA_SUBJECT) got 129."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// write

struct WriteCase {
    const char* name;
    Maker make;
    CK_ATTRIBUTE_TYPE type;
    // A NULL pValue makes the call a length query, which returns the size and copies nothing.
    bool nullBuffer;
    // Sets both the size of the buffer and the ulValueLen passed in. It counts with a NULL pointer
    // as well: one case asks for a length with 4 already in the field and expects it to be
    // overwritten.
    CK_ULONG bufferLength;
    CK_RV rvAfter;
    // The length of the value after success and also after CKR_BUFFER_TOO_SMALL, so that the
    // caller learns the size it needs. For a sensitive value or a wrong type it is
    // CK_UNAVAILABLE_INFORMATION.
    CK_ULONG lengthAfter;
    Bytes bufferAfter; // the whole buffer, which starts filled with 0xee
    std::vector<std::string> logs;
};

class AttributeWrite : public testing::TestWithParam<WriteCase> {};

// Runs one write() and checks the result code, the length left in the entry, the buffer and the
// log. The buffer is compared in full, so a byte written after a refusal or past the end of the
// value fails the case.
TEST_P(AttributeWrite, HandsOutValue) {
    const auto& c = GetParam();
    auto attribute = c.make();
    Bytes buffer(c.bufferLength, 0xee);
    // An empty vector may return NULL from data(), which would turn the case of a zero-length
    // buffer into a length query. With room reserved the pointer is not NULL, and write() must
    // answer CKR_BUFFER_TOO_SMALL.
    buffer.reserve(1);
    CK_ATTRIBUTE entry{c.type, c.nullBuffer ? nullptr : buffer.data(), c.bufferLength};
    CK_RV rv = CKR_OK;
    const auto logs = errorLines([&] { attribute->write(entry, rv); });
    EXPECT_EQ(rv, c.rvAfter);
    EXPECT_EQ(entry.ulValueLen, c.lengthAfter);
    EXPECT_EQ(buffer, c.bufferAfter);
    EXPECT_EQ(logs, c.logs);
}

// Builds the expected buffer: the value first, then 0xee up to total, the fill the test starts
// with. filled({seven}, 9) is the seven letters and two untouched bytes, which proves that no NUL
// is added. The total must not be smaller than the parts, since resize would then cut them.
Bytes filled(std::initializer_list<Bytes> parts, std::size_t total) {
    Bytes all = concat(parts);
    all.resize(total, 0xee);
    return all;
}

// With parentheses this is twenty bytes of 0x5a; braces would make a list of two.
const Bytes twentyBytes(20, 0x5a);
// Stands between the attribute's name and the sizes, hence the blanks at both ends.
const std::string tooSmall = " value does not fit into the provided buffer ";

// Sensitivity is checked before the length query, so not even the size of a sensitive value is
// given out. A type mismatch logs the attribute's own type first: "(1 != 2)" is a CKA_TOKEN asked
// for CKA_PRIVATE. A short buffer stays untouched while the length is still reported: 19 bytes
// offered for a 20-byte ID leave 19 times 0xee and the length 20. The name cases use 17, the size
// of the encoded testName. An unset name counts as empty and succeeds with length 0, unlike the
// other kinds.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttributeWrite,
    testing::Values(
        WriteCase{"NumberLengthQuery",
                  holding<attributes::KeyType>(CKK_RSA),
                  CKA_KEY_TYPE,
                  true,
                  0,
                  CKR_OK,
                  ulongSize,
                  {},
                  {}},
        WriteCase{"NumberTooSmall",
                  holding<attributes::KeyType>(CKK_EC),
                  CKA_KEY_TYPE,
                  false,
                  3,
                  CKR_BUFFER_TOO_SMALL,
                  ulongSize,
                  Bytes(3, 0xee),
                  {"CKA_KEY_TYPE" + tooSmall + "(3 B < " + std::to_string(ulongSize) + " B)."}},
        WriteCase{"NumberLargerBuffer",
                  holding<attributes::KeyType>(CKK_EC),
                  CKA_KEY_TYPE,
                  false,
                  2 * ulongSize,
                  CKR_OK,
                  ulongSize,
                  filled({ulongBytes(CKK_EC)}, 2 * ulongSize),
                  {}},
        WriteCase{"SensitiveBeforeLengthQuery",
                  holding<attributes::KeyType>(CKK_EC, false, true),
                  CKA_KEY_TYPE,
                  true,
                  0,
                  CKR_ATTRIBUTE_SENSITIVE,
                  CK_UNAVAILABLE_INFORMATION,
                  {},
                  {"CKA_KEY_TYPE is sensitive."}},
        WriteCase{"TypeMismatch",
                  holding<attributes::Token>(CK_TRUE),
                  CKA_PRIVATE,
                  false,
                  1,
                  CKR_ATTRIBUTE_TYPE_INVALID,
                  CK_UNAVAILABLE_INFORMATION,
                  Bytes{0xee},
                  {"CKA_TOKEN type is invalid (1 != 2)."}},
        WriteCase{
            "FlagLengthQuery", holding<attributes::Token>(CK_TRUE), CKA_TOKEN, true, 0, CKR_OK, 1, {}, {}},
        WriteCase{"FlagFirstByteOnly",
                  holding<attributes::Token>(CK_TRUE),
                  CKA_TOKEN,
                  false,
                  8,
                  CKR_OK,
                  1,
                  filled({{0x01}}, 8),
                  {}},
        WriteCase{"FlagNoRoom",
                  holding<attributes::Token>(CK_TRUE),
                  CKA_TOKEN,
                  false,
                  0,
                  CKR_BUFFER_TOO_SMALL,
                  1,
                  {},
                  {"CKA_TOKEN" + tooSmall + "(0 B < 1 B)."}},
        WriteCase{"TextExactBuffer",
                  holding<attributes::Label>(u8"Label 7"),
                  CKA_LABEL,
                  false,
                  7,
                  CKR_OK,
                  7,
                  seven,
                  {}},
        WriteCase{"TextTooSmall",
                  holding<attributes::Label>(u8"twelve bytes"),
                  CKA_LABEL,
                  false,
                  11,
                  CKR_BUFFER_TOO_SMALL,
                  12,
                  Bytes(11, 0xee),
                  {"CKA_LABEL" + tooSmall + "(11 B < 12 B)."}},
        WriteCase{"TextNoNulAdded",
                  holding<attributes::Label>(u8"Label 7"),
                  CKA_LABEL,
                  false,
                  9,
                  CKR_OK,
                  7,
                  filled({seven}, 9),
                  {}},
        WriteCase{"DateLengthQuery",
                  holding<attributes::StartDate>(dateOf("20261217")),
                  CKA_START_DATE,
                  true,
                  0,
                  CKR_OK,
                  8,
                  {},
                  {}},
        WriteCase{"DateTooSmall",
                  holding<attributes::StartDate>(dateOf("20261217")),
                  CKA_START_DATE,
                  false,
                  4,
                  CKR_BUFFER_TOO_SMALL,
                  8,
                  Bytes(4, 0xee),
                  {"CKA_START_DATE" + tooSmall + "(4 B < 8 B)."}},
        WriteCase{
            "BytesLengthQuery", holding<attributes::Id>(twentyBytes), CKA_ID, true, 0, CKR_OK, 20, {}, {}},
        WriteCase{"BytesOneShort",
                  holding<attributes::Id>(twentyBytes),
                  CKA_ID,
                  false,
                  19,
                  CKR_BUFFER_TOO_SMALL,
                  20,
                  Bytes(19, 0xee),
                  {"CKA_ID" + tooSmall + "(19 B < 20 B)."}},
        WriteCase{"BytesLargerBuffer",
                  holding<attributes::Id>(twentyBytes),
                  CKA_ID,
                  false,
                  32,
                  CKR_OK,
                  20,
                  filled({twentyBytes}, 32),
                  {}},
        WriteCase{"MechanismsLengthQuery",
                  holding<attributes::AllowedMechanisms>({CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}),
                  CKA_ALLOWED_MECHANISMS,
                  true,
                  0,
                  CKR_OK,
                  2 * ulongSize,
                  {},
                  {}},
        WriteCase{"MechanismsTooSmall",
                  holding<attributes::AllowedMechanisms>({CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}),
                  CKA_ALLOWED_MECHANISMS,
                  false,
                  ulongSize,
                  CKR_BUFFER_TOO_SMALL,
                  2 * ulongSize,
                  Bytes(ulongSize, 0xee),
                  {"CKA_ALLOWED_MECHANISMS" + tooSmall + "(" + std::to_string(ulongSize) + " B < " +
                   std::to_string(2 * ulongSize) + " B)."}},
        WriteCase{"MechanismsCopied",
                  holding<attributes::AllowedMechanisms>({CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}),
                  CKA_ALLOWED_MECHANISMS,
                  false,
                  2 * ulongSize,
                  CKR_OK,
                  2 * ulongSize,
                  twoMechanisms,
                  {}},
        WriteCase{"NameLengthQuery", subjectHoldingTestName(), CKA_SUBJECT, true, 0, CKR_OK, 17, {}, {}},
        WriteCase{"NameOneShort",
                  subjectHoldingTestName(),
                  CKA_SUBJECT,
                  false,
                  16,
                  CKR_BUFFER_TOO_SMALL,
                  17,
                  Bytes(16, 0xee),
                  {"CKA_SUBJECT" + tooSmall + "(16 B < 17 B)."}},
        WriteCase{"NameSensitive",
                  subjectHoldingTestName(true),
                  CKA_SUBJECT,
                  false,
                  17,
                  CKR_ATTRIBUTE_SENSITIVE,
                  CK_UNAVAILABLE_INFORMATION,
                  Bytes(17, 0xee),
                  {"CKA_SUBJECT is sensitive."}},
        WriteCase{"UnsetNameIsEmpty",
                  fresh<attributes::Subject>(),
                  CKA_SUBJECT,
                  false,
                  4,
                  CKR_OK,
                  0,
                  Bytes(4, 0xee),
                  {}},
        WriteCase{"UnsetNameLengthQuery",
                  fresh<attributes::Subject>(),
                  CKA_SUBJECT,
                  true,
                  4,
                  CKR_OK,
                  0,
                  Bytes(4, 0xee),
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing a value that was never set is misuse: it throws, length queries included.
class UnsetWrite : public testing::TestWithParam<std::pair<const char*, Maker>> {};

TEST_P(UnsetWrite, Throws) {
    // second is the factory of the pair, called here to make the attribute.
    auto attribute = GetParam().second();
    // A length query has to throw as well; answering 0 would make an unset value look like an
    // empty one.
    for (const bool nullBuffer : {true, false}) {
        Bytes buffer(64, 0);
        // Uses the attribute's own type and a roomy buffer, so neither a type mismatch nor a short
        // buffer can be what ends the call.
        CK_ATTRIBUTE entry{attribute->type, nullBuffer ? nullptr : buffer.data(), 64};
        CK_RV rv = CKR_OK;
        EXPECT_THROW(attribute->write(entry, rv), std::bad_optional_access);
        EXPECT_EQ(rv, CKR_OK);
        // Still the 64 passed in: the exception comes before the entry or rv is changed.
        EXPECT_EQ(entry.ulValueLen, 64u);
    }
}

// Names are left out, because an unset name is written as zero bytes with CKR_OK; the write cases
// cover that.
INSTANTIATE_TEST_SUITE_P(Kinds, UnsetWrite,
                         testing::Values(std::pair{"Number", fresh<attributes::ModulusBits>()},
                                         std::pair{"Flag", fresh<attributes::Token>()},
                                         std::pair{"Text", fresh<attributes::Label>()},
                                         std::pair{"Date", fresh<attributes::EndDate>()},
                                         std::pair{"Bytes", fresh<attributes::Modulus>()},
                                         std::pair{"Mechanisms", fresh<attributes::AllowedMechanisms>()}),
                         [](const auto& info) { return std::string(info.param.first); });

// ---------------------------------------------------------------------------------------------
// matches

struct MatchCase {
    const char* name;
    Maker make;
    EntryInput entry;
    // The expected answer. matches() has no result code, so a NULL pointer or a wrong length is
    // simply no match.
    bool matches;
};

class AttributeMatch : public testing::TestWithParam<MatchCase> {};

// Compares a search entry with the held value, as a template is compared with an object. The entry
// is built as for read(), so a case can give a length that differs from its bytes.
TEST_P(AttributeMatch, ComparesEntryWithValue) {
    const auto& c = GetParam();
    auto attribute = c.make();
    PreparedEntry prepared(c.entry);
    EXPECT_EQ(attribute->matches(prepared.entry), c.matches);
}

// A match needs the same length and the same bytes. Flags are compared as bytes and not as truth
// values, so 0x01 does not match 0x02, and a prefix is no match for byte strings or mechanism
// lists. A NULL pointer is refused before the value is touched, which is why it gives false even
// for an unset attribute. A name with two trailing zeros is accepted by read() but does not match
// here. An unset name matches an empty entry.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttributeMatch,
    testing::Values(
        MatchCase{"NumberEqual",
                  holding<attributes::Class>(CKO_PUBLIC_KEY),
                  {CKA_CLASS, ulongBytes(CKO_PUBLIC_KEY)},
                  true},
        MatchCase{"NumberOther",
                  holding<attributes::Class>(CKO_PUBLIC_KEY),
                  {CKA_CLASS, ulongBytes(CKO_PRIVATE_KEY)},
                  false},
        MatchCase{"NumberLongerEntry",
                  holding<attributes::Class>(CKO_PUBLIC_KEY),
                  {CKA_CLASS, concat({ulongBytes(CKO_PUBLIC_KEY), Bytes(4, 0)})},
                  false},
        MatchCase{
            "NullNeverMatchesEvenUnset", fresh<attributes::Class>(), {CKA_CLASS, ulongBytes(0), true}, false},
        MatchCase{"FlagSameByte", holding<attributes::Token>(0x02), {CKA_TOKEN, {0x02}}, true},
        MatchCase{"FlagOtherTrueByte", holding<attributes::Token>(CK_TRUE), {CKA_TOKEN, {0x02}}, false},
        MatchCase{"FlagSizedLikeNumber",
                  holding<attributes::Token>(CK_TRUE),
                  {CKA_TOKEN, ulongBytes(CK_TRUE)},
                  false},
        MatchCase{"FlagNullUnset", fresh<attributes::Token>(), {CKA_TOKEN, {0x01}, true}, false},
        MatchCase{"TextEqual", holding<attributes::Label>(u8"Label 7"), {CKA_LABEL, seven}, true},
        MatchCase{"TextOneByteLonger",
                  holding<attributes::Label>(u8"Label 7"),
                  {CKA_LABEL, seven, false, 8},
                  false},
        MatchCase{"TextCaseDiffers", holding<attributes::Label>(u8"label 7"), {CKA_LABEL, seven}, false},
        MatchCase{"DateEqual",
                  holding<attributes::EndDate>(dateOf("20261217")),
                  {CKA_END_DATE, textBytes("20261217")},
                  true},
        MatchCase{"DateOther",
                  holding<attributes::EndDate>(dateOf("20261217")),
                  {CKA_END_DATE, textBytes("20261218")},
                  false},
        MatchCase{"BytesShorterPrefix", holding<attributes::Id>(Bytes{1, 2, 3}), {CKA_ID, {1, 2}}, false},
        MatchCase{"MechanismsSameBytes",
                  holding<attributes::AllowedMechanisms>({CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}),
                  {CKA_ALLOWED_MECHANISMS, twoMechanisms},
                  true},
        MatchCase{"MechanismsPrefix",
                  holding<attributes::AllowedMechanisms>({CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}),
                  {CKA_ALLOWED_MECHANISMS, twoMechanisms, false, ulongSize},
                  false},
        MatchCase{"NameExact", subjectHoldingTestName(), {CKA_SUBJECT, testName}, true},
        MatchCase{"NameWithTrailingBytes",
                  subjectHoldingTestName(),
                  {CKA_SUBJECT, concat({testName, {0, 0}})},
                  false},
        MatchCase{"UnsetNameMatchesEmpty", fresh<attributes::Subject>(), {CKA_SUBJECT, {}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the NULL cases above: once the entry has a buffer, comparing it with a value
// that was never set throws and does not answer false.
TEST(AttributeMatch, UnsetValueWithBufferThrows) {
    Bytes bytes(64, 0);
    for (const auto& make :
         {fresh<attributes::Class>(), fresh<attributes::Token>(), fresh<attributes::Label>(),
          fresh<attributes::StartDate>(), fresh<attributes::Id>()}) {
        auto attribute = make();
        // Length 1 is wrong for a number or a date, yet the exception is still expected, so the
        // unset value must be noticed before a differing length can end the comparison.
        const CK_ATTRIBUTE entry{attribute->type, bytes.data(), 1};
        // The streamed name tells which kind failed, as the loop runs them in a single test.
        EXPECT_THROW(attribute->matches(entry), std::bad_optional_access) << attribute->name();
    }
}

// ---------------------------------------------------------------------------------------------
// toString

struct PrintCase {
    const char* name;
    Maker make;
    // The number of tabs put before the name.
    int indent;
    // The complete output, without a line break at the end.
    std::string text;
};

class AttributePrint : public testing::TestWithParam<PrintCase> {};

TEST_P(AttributePrint, OneLine) {
    const auto& c = GetParam();
    EXPECT_EQ(c.make()->toString(c.indent), c.text);
}

// The numbers are padded to the width of their value type: two hexadecimal digits a byte.
const std::string numberHexZeros(2 * sizeof(CK_ULONG) - 3, '0');

// With an 8-byte CK_ULONG a number is padded to 16 digits: 640 is 0x280, printed as thirteen zeros
// and 280. A flag gets two digits. Byte strings print as pairs of hexadecimal digits, mechanism
// lists in decimal, texts and dates as a fixed placeholder. The private exponent, primes, CRT
// exponents and coefficient must print as redacted, so that a logged object does not reveal the
// key; a new secret attribute needs such a case too. An unset number or flag prints as zero and
// cannot be told from a real zero.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttributePrint,
    testing::Values(
        PrintCase{"Number", holding<attributes::Class>(2), 0, "CKA_CLASS: 2 (= 0x" + numberHexZeros + "002)"},
        PrintCase{"NumberIndented", holding<attributes::PixelX>(640), 2,
                  "\t\tCKA_PIXEL_X: 640 (= 0x" + numberHexZeros + "280)"},
        PrintCase{"NumberUnsetPrintsZero", fresh<attributes::Class>(), 1,
                  "\tCKA_CLASS: 0 (= 0x" + numberHexZeros + "000)"},
        PrintCase{"FlagTrue", holding<attributes::Sign>(CK_TRUE), 2, "\t\tCKA_SIGN: 1 (= 0x01)"},
        PrintCase{"FlagAllOnes", holding<attributes::Token>(0xff), 0, "CKA_TOKEN: 255 (= 0xff)"},
        PrintCase{"FlagUnset", fresh<attributes::Token>(), 0, "CKA_TOKEN: 0 (= 0x00)"},
        PrintCase{"TextHidesValue", holding<attributes::Url>(u8"https://example"), 0,
                  "CKA_URL: <struct value>"},
        PrintCase{"TextUnset", fresh<attributes::Url>(), 0, "CKA_URL: <struct value>"},
        PrintCase{"Date", holding<attributes::EndDate>(dateOf("20261217")), 2,
                  "\t\tCKA_END_DATE: <struct value>"},
        PrintCase{"Bytes", holding<attributes::Id>(Bytes{0x01, 0xab}), 1, "\tCKA_ID: 01 ab"},
        PrintCase{"BytesLeadingZero", holding<attributes::Id>(Bytes{0x00, 0x0f, 0xf0}), 0,
                  "CKA_ID: 00 0f f0"},
        PrintCase{"Mechanisms", holding<attributes::AllowedMechanisms>({CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS}),
                  0, "CKA_ALLOWED_MECHANISMS: 1 64"},
        PrintCase{"PublicExponentShown", holding<attributes::PublicExponent>(Bytes{1, 0, 1}), 0,
                  "CKA_PUBLIC_EXPONENT: 01 00 01"},
        PrintCase{"PrivateExponentRedacted", holding<attributes::PrivateExponent>(Bytes{0x12, 0x34}), 0,
                  "CKA_PRIVATE_EXPONENT: <redacted>"},
        PrintCase{"Prime1Redacted", holding<attributes::Prime1>(Bytes{0x12}), 1, "\tCKA_PRIME_1: <redacted>"},
        PrintCase{"Prime2Redacted", holding<attributes::Prime2>(Bytes{0x12}), 0, "CKA_PRIME_2: <redacted>"},
        PrintCase{"Exponent1Redacted", holding<attributes::Exponent1>(Bytes{0x12}), 0,
                  "CKA_EXPONENT_1: <redacted>"},
        PrintCase{"Exponent2Redacted", holding<attributes::Exponent2>(Bytes{0x12}), 0,
                  "CKA_EXPONENT_2: <redacted>"},
        PrintCase{"CoefficientRedacted", holding<attributes::Coefficient>(Bytes{0x12}), 0,
                  "CKA_COEFFICIENT: <redacted>"},
        PrintCase{"Name", subjectHoldingTestName(), 1, "\tCKA_SUBJECT: CN=\"Test\""},
        PrintCase{"NameUnset", fresh<attributes::Subject>(), 0, "CKA_SUBJECT: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A negative count of tabs must be refused in the number, flag, text, byte string and name kinds.
// std::length_error is what std::string throws for a size it cannot hold, which -1 becomes as an
// unsigned count.
TEST(AttributePrint, NegativeIndentThrows) {
    for (const auto& make :
         {holding<attributes::Class>(1), holding<attributes::Token>(1), holding<attributes::Label>(u8"x"),
          holding<attributes::Id>(Bytes{1}), subjectHoldingTestName()}) {
        EXPECT_THROW(make()->toString(-1), std::length_error);
    }
}

TEST(AttributePrint, UnsetArrayThrows) {
    EXPECT_THROW(attributes::Id().toString(0), std::bad_optional_access);
    EXPECT_THROW(attributes::AllowedMechanisms().toString(0), std::bad_optional_access);
}

// The log lines and the mismatch messages expected above contain these names, so they must be
// spelled exactly like the constants.
TEST(AttributeNames, AreTheConstantNames) {
    EXPECT_EQ(attributes::Class().name(), "CKA_CLASS");
    EXPECT_EQ(attributes::UniqueId().name(), "CKA_UNIQUE_ID");
    EXPECT_EQ(attributes::AllowedMechanisms().name(), "CKA_ALLOWED_MECHANISMS");
    EXPECT_EQ(attributes::Issuer().name(), "CKA_ISSUER");
    // The cast gives both sides of the comparison the same type, whatever type the constant's
    // literal has.
    EXPECT_EQ(attributes::Issuer().type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_ISSUER));
}

// A name that does not decode ends the call with the library's exception and leaves what the
// attribute held before.
TEST(NameAttribute, UndecodableNameThrowsAndKeepsEarlierName) {
    // The list's elements are const, so each is copied into a variable whose bytes the entry can
    // point to.
    for (Bytes bad :
         {Bytes{0x04, 0x02, 0x00, 0x00}, Bytes{0x30, 0x20, 0x31}, Bytes{0x30, 0x03, 0x31, 0x01, 0x05}}) {
        // The first call returns the factory, the second makes the attribute, which then holds
        // testName.
        auto attribute = subjectHoldingTestName()();
        CK_RV rv = CKR_OK;
        // Expects just the base class, so that the test does not depend on which exception the
        // decoder picks.
        EXPECT_THROW(attribute->read(entryOf(CKA_SUBJECT, bad), rv), std::exception);
        // Unlike an empty or NULL name, which sets CKR_ATTRIBUTE_VALUE_INVALID, a name that cannot
        // be decoded leaves rv alone. A caller that looks just at rv would miss the failure and
        // has to catch the exception.
        EXPECT_EQ(rv, CKR_OK);
        // Decoding has to finish before the held name is replaced; clearing it first would lose
        // the earlier name here.
        EXPECT_EQ(heldBytes(*attribute), testName);
    }
}

} // namespace
