/*
 * Checks how errors are described, raised and translated. Each exception class builds its text
 * from a source location, a code and an optional message, and the check functions throw only for a
 * failing result. At the end of that path translateException turns whatever was thrown into a
 * CK_RV and logs it as one line. The fixed location below feeds the expected texts, and the tables
 * hold callables so that each exception is built or thrown inside its own test.
 */
#include <regex>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/apduresponseexception.h"
#include "core/ckrnames.h"
#include "core/errorhandling.h"
#include "core/internalexception.h"
#include "core/pkcsexception.h"
#include "core/scarderrors.h"
#include "core/winscexception.h"

namespace {

// The expected texts contain this location as "pkcs11general:42", so changing it means changing
// them too.
const SourceLocation here{"pkcs11general", 42};

struct NameCase {
    CK_RV rv;
    const char* name;
};

class CkrNames : public testing::TestWithParam<NameCase> {};

TEST_P(CkrNames, NamesValue) {
    EXPECT_STREQ(ckrName(GetParam().rv), GetParam().name);
}

// The values 0x4, 0x204 and 0x80000001 lie just beside named codes and must not borrow a
// neighbour's name. The low 32 bits of 0x1000000000 are zero, so a lookup that cut the value to 32
// bits would wrongly answer CKR_OK.
INSTANTIATE_TEST_SUITE_P(
    Table, CkrNames,
    testing::Values(NameCase{0x0, "CKR_OK"}, NameCase{0x1, "CKR_CANCEL"}, NameCase{0x4, "Invalid error code"},
                    NameCase{0x35, "CKR_AEAD_DECRYPT_FAILED"}, NameCase{0x54, "CKR_FUNCTION_NOT_SUPPORTED"},
                    NameCase{0xB3, "CKR_SESSION_HANDLE_INVALID"},
                    NameCase{0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"}, NameCase{0x203, "CKR_KEY_EXHAUSTED"},
                    NameCase{0x204, "Invalid error code"}, NameCase{0x80000000UL, "CKR_VENDOR_DEFINED"},
                    NameCase{0x80000001UL, "Invalid error code"},
                    NameCase{0x1000000000UL, "Invalid error code"}));

struct TextCase {
    // Used as the suffix of the generated test name, so it must be unique in the table and consist
    // of characters GoogleTest accepts in names.
    const char* name;
    std::function<std::string()> text;
    std::string expected;
};

class ExceptionTexts : public testing::TestWithParam<TextCase> {};

TEST_P(ExceptionTexts, BuildsText) {
    EXPECT_EQ(GetParam().text(), GetParam().expected);
}

// Codes are printed in lowercase hexadecimal without prefix or padding, so 0x0063 appears as 63. A
// message follows after "; ", and an empty message leaves out the separator as well.
INSTANTIATE_TEST_SUITE_P(
    Classes, ExceptionTexts,
    testing::Values(
        TextCase{"PkcsWithoutMessage", [] { return std::string(PkcsException(here, 0xB3).what()); },
                 "PKCS exception b3 (CKR_SESSION_HANDLE_INVALID) at pkcs11general:42"},
        TextCase{"PkcsWithMessage",
                 [] { return std::string(PkcsException(here, CKR_ARGUMENTS_BAD, "pInfo is null").what()); },
                 "PKCS exception 7 (CKR_ARGUMENTS_BAD) at pkcs11general:42; pInfo is null"},
        TextCase{"PkcsUnnamed", [] { return std::string(PkcsException(here, 0x80000001UL).what()); },
                 "PKCS exception 80000001 (Invalid error code) at pkcs11general:42"},
        TextCase{"Internal", [] { return std::string(InternalException(here, "").what()); },
                 "Internal exception at pkcs11general:42"},
        TextCase{"InternalWithMessage", [] { return std::string(InternalException(here, "bad tag").what()); },
                 "Internal exception at pkcs11general:42; bad tag"},
        TextCase{"Apdu6A82", [] { return std::string(ApduResponseException(here, 0x6A82).what()); },
                 "APDU response error at pkcs11general:42; SW1-SW2 value: 6a82"},
        TextCase{
            "Apdu0063",
            [] { return std::string(ApduResponseException(here, 0x0063, "On Read Binary APDU").what()); },
            "APDU response error at pkcs11general:42; SW1-SW2 value: 63; On Read Binary APDU"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exceptions, DeriveOnlyFromStdException) {
    // These are checked at compile time. The common base lets one handler for std::exception take
    // all four classes, while a handler for std::runtime_error does not take InternalException.
    static_assert(std::is_base_of_v<std::exception, PkcsException>);
    static_assert(std::is_base_of_v<std::exception, WinscException>);
    static_assert(std::is_base_of_v<std::exception, ApduResponseException>);
    static_assert(std::is_base_of_v<std::exception, InternalException>);
    static_assert(!std::is_base_of_v<std::runtime_error, InternalException>);
}

TEST(Exceptions, WhatIsCached) {
    const PkcsException e(here, CKR_GENERAL_ERROR);
    // The pointers are compared, not the characters: a second call must return the same buffer, so
    // a pointer obtained earlier is not replaced by a new text.
    const char* first = e.what();
    EXPECT_EQ(first, e.what());
}

TEST(Exceptions, LocationMacroNamesFileWithoutExtension) {
    // The line check below subtracts 2 from its own line number, so it must stay exactly two lines
    // under this one. Inserting a line between them breaks the test.
    const SourceLocation location = SOURCE_LOCATION;
    EXPECT_EQ(location.file, "exceptions_test");
    EXPECT_EQ(location.line, __LINE__ - 2);
    EXPECT_EQ(SourceLocation::fromPath("pkcs11/Pkcs11Module/pkcs11general.cpp", 7).file, "pkcs11general");
}

TEST(Exceptions, WinscTextCarriesSystemText) {
    const std::string text = WinscException(here, static_cast<LONG>(0x8010000CUL)).what();
    // In this regular expression a dot matches neither a carriage return nor a line feed. The
    // system text must therefore be a single line that ends in a carriage return and a space
    // before the closing parenthesis.
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(Winsc exception 8010000c \(.+\r \) at pkcs11general:42)")))
        << text;
    // For a sharing violation the symbolic name is added inside the parentheses, while the
    // caller's message still comes after the location.
    const std::string sharing = WinscException(here, SCARD_E_SHARING_VIOLATION, "connect").what();
    EXPECT_TRUE(std::regex_match(
        sharing,
        std::regex(
            R"(Winsc exception 8010000b \(.+\r ; code = SCARD_E_SHARING_VIOLATION\) at pkcs11general:42; connect)")))
        << sharing;
}

TEST(ScardErrorText, DifferentCodesDifferentTexts) {
    const std::string noCard = scardErrorText(SCARD_E_NO_SMARTCARD);
    const std::string timeout = scardErrorText(SCARD_E_TIMEOUT);
    EXPECT_NE(noCard, timeout);
    ASSERT_GE(noCard.size(), 2u);
    // The text ends in a carriage return and a space and holds no line feed, which keeps a log
    // entry containing it on one line.
    EXPECT_EQ(noCard.substr(noCard.size() - 2), "\r ");
    EXPECT_EQ(noCard.find('\n'), std::string::npos);
}

TEST(ScardErrorText, UnknownCode) {
    EXPECT_EQ(scardErrorText(static_cast<LONG>(0x12345678)), "Unknown error");
}

TEST(WideToUtf8, ConvertsAndStopsAtZero) {
    // The last character lies outside the 16-bit range, so it arrives as two UTF-16 units and must
    // become one sequence of four UTF-8 bytes.
    EXPECT_EQ(wideToUtf8(u"Lukija \u00e4\u00f6 \U0001F600"), "Lukija \xc3\xa4\xc3\xb6 \xf0\x9f\x98\x80");
    // The explicit length of 5 keeps the embedded zero in the string. The conversion stops there
    // and drops "cd".
    EXPECT_EQ(wideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
    // 0xD800 is the first half of a surrogate pair; without its second half it stands for no
    // character and is refused.
    EXPECT_THROW(wideToUtf8(std::u16string(1, char16_t(0xD800))), std::range_error);
}

TEST(Checks, ThrowOnlyOnFailure) {
    EXPECT_NO_THROW(checkRv(here, CKR_OK));
    try {
        checkRv(here, CKR_CANT_LOCK);
        FAIL();
    } catch (const PkcsException& e) {
        EXPECT_EQ(e.rv(), CKR_CANT_LOCK);
    }
    EXPECT_NO_THROW(checkWinscResult(here, SCARD_S_SUCCESS));
    try {
        checkWinscResult(here, SCARD_E_NO_SERVICE);
        FAIL();
    } catch (const WinscException& e) {
        EXPECT_EQ(e.code(), SCARD_E_NO_SERVICE);
    }
}

struct TranslateCase {
    const char* name;
    std::function<void()> raise;
    CK_RV expected;
    // Inserted unescaped into a larger pattern, so literal parentheses need a backslash.
    std::string logLine; // regular expression of the message after the prefix
};

class Translate : public testing::TestWithParam<TranslateCase> {};

TEST_P(Translate, MapsAndLogsOnce) {
    const auto& c = GetParam();
    testing::internal::CaptureStderr();
    // No case expects CKR_OK, so a callable that fails to throw is caught by the comparison below.
    CK_RV rv = CKR_OK;
    try {
        c.raise();
    } catch (...) {
        // The function takes no argument and works on the exception being handled, so it has to be
        // called inside the catch block.
        rv = translateException();
    }
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rv, c.expected);
    // The whole output must match, so a second log line or a missing line end fails the test as
    // well.
    EXPECT_TRUE(std::regex_match(
        out, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{7}\] \[ERROR\] )" + c.logLine + "\n")))
        << out;
}

// A PkcsException keeps its own code, std::bad_alloc becomes CKR_HOST_MEMORY, and the other cases
// give CKR_GENERAL_ERROR. The log prefix tells which clause ran: APDU and internal exceptions go
// through the general "Exception:" clause, and a thrown int ends in the last one. The format case
// uses fmt::runtime, so its missing argument is found when it runs and not at compile time.
INSTANTIATE_TEST_SUITE_P(
    Clauses, Translate,
    testing::Values(
        TranslateCase{"Pkcs", [] { throw PkcsException(here, CKR_SLOT_ID_INVALID); }, CKR_SLOT_ID_INVALID,
                      R"(Pkcs exception: PKCS exception 3 \(CKR_SLOT_ID_INVALID\) at pkcs11general:42)"},
        TranslateCase{"Winsc", [] { throw WinscException(here, SCARD_E_NO_SERVICE); }, CKR_GENERAL_ERROR,
                      R"(Winsc exception: Winsc exception 8010001d \([^\n]*\) at pkcs11general:42)"},
        TranslateCase{"BadAlloc", [] { throw std::bad_alloc(); }, CKR_HOST_MEMORY,
                      R"(Bad alloc exception: std::bad_alloc)"},
        TranslateCase{"LengthError", [] { throw std::length_error("too long"); }, CKR_GENERAL_ERROR,
                      R"(Exception: too long)"},
        TranslateCase{"FormatError", [] { (void)fmt::format(fmt::runtime("{} {}"), 1); }, CKR_GENERAL_ERROR,
                      R"(Exception: .+)"},
        TranslateCase{"Apdu", [] { throw ApduResponseException(here, 0x6982); }, CKR_GENERAL_ERROR,
                      R"(Exception: APDU response error at pkcs11general:42; SW1-SW2 value: 6982)"},
        TranslateCase{"Internal", [] { throw InternalException(here, "x"); }, CKR_GENERAL_ERROR,
                      R"(Exception: Internal exception at pkcs11general:42; x)"},
        TranslateCase{"Unknown", [] { throw 17; }, CKR_GENERAL_ERROR, R"(Unknown exception)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
