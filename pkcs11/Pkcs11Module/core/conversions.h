#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/Oid.h"
#include "cryptoki.h"

// The module's numbering of hash functions.
enum HashAlgorithm : std::uint32_t {
    HASH_NONE = 0, // the data is used unchanged
    HASH_SHA1 = 1,
    HASH_SHA256 = 2,
    HASH_SHA512 = 3,
};

enum KeyType : std::uint32_t {
    KEY_TYPE_RSA = 1,
    KEY_TYPE_EC = 2,
};

// How a signing mechanism signs.
struct SignatureScheme {
    std::uint32_t keyType;
    std::uint32_t hash;

    bool operator==(const SignatureScheme&) const = default;
};

// Fills length bytes of field with blanks, then copies the start of text over them. No
// terminating zero; a longer text is cut at length bytes.
void blankPaddedCopy(std::string_view text, std::size_t length, CK_CHAR* field);
void blankPaddedCopy(std::string_view text, std::size_t length, char* field);

// A date as eight digits YYYYMMDD. The record holds the full year and the month 1 to 12.
CK_DATE toCkDate(const std::tm& date);
// A date as "year-month-day" without leading zeros.
std::string dateToString(const std::tm& date);

// How the module signs and verifies with a mechanism: nothing for a mechanism it does not sign
// with; signatureSchemeFor refuses one with CKR_MECHANISM_INVALID.
std::optional<SignatureScheme> findSignatureScheme(CK_MECHANISM_TYPE mechanism) noexcept;
SignatureScheme signatureSchemeFor(CK_MECHANISM_TYPE mechanism);
// Whether the module signs and verifies with the mechanism for a key of the Cryptoki key type
// (CKK_RSA or CKK_EC).
bool signsWithKeyType(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType) noexcept;
// Whether the module encrypts and decrypts with the mechanism (RSA keys only).
bool isRsaCipherMechanism(CK_MECHANISM_TYPE mechanism) noexcept;

// The cryptographic library's names of a hash and of a verification padding.
std::string hashNameFor(std::uint32_t hash);
std::string paddingNameFor(std::uint32_t hash, std::uint32_t keyType);

// The hash of a DigestInfo's algorithm identifier.
HashAlgorithm hashAlgorithmFor(const Oid& oid);

Oid makeOidList(std::initializer_list<std::uint64_t> arcs);

bool datesEqual(const CK_DATE& a, const CK_DATE& b);
bool attributesEqual(const CK_ATTRIBUTE& a, const CK_ATTRIBUTE& b);

// Interface names are byte texts in Cryptoki; these only reinterpret the pointer.
inline const char* asChars(const CK_UTF8CHAR* text) {
    return reinterpret_cast<const char*>(text);
}
inline CK_UTF8CHAR* asUtf8Chars(char* text) {
    return reinterpret_cast<CK_UTF8CHAR*>(text);
}
