/*
 * Translates between Cryptoki's representations and the module's own: blank-padded text fields,
 * dates, mechanisms, hash identifiers and padding names. The switch in findSignatureScheme is the
 * single source for signing mechanisms; signatureSchemeFor and signsWithKeyType both ask it, so a
 * mechanism added there reaches both. The key type and hash it yields are the numbers that
 * paddingNameFor accepts. The functions keep no state between calls.
 */
#include "conversions.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "internalexception.h"
#include "pkcsexception.h"

namespace {

template <typename Char>
void paddedCopy(std::string_view text, std::size_t length, Char* field) {
    // The whole field is blanked first so that a short text leaves no old bytes behind it; "AB" in
    // a field of 4 becomes "AB" and two blanks.
    std::fill_n(field, length, static_cast<Char>(' '));
    const std::size_t count = std::min(length, text.size());
    std::copy_n(reinterpret_cast<const Char*>(text.data()), count, field);
}

// The decimal digit of value at the given place (1, 10, 100, ...), as a character.
CK_CHAR digit(int value, int place) {
    // The sign is dropped. For 2031 at place 10 the division gives 203 and the remainder 3.
    const long v = value < 0 ? -static_cast<long>(value) : value;
    return static_cast<CK_CHAR>('0' + (v / place) % 10);
}

} // namespace

void blankPaddedCopy(std::string_view text, std::size_t length, CK_CHAR* field) {
    paddedCopy(text, length, field);
}

void blankPaddedCopy(std::string_view text, std::size_t length, char* field) {
    paddedCopy(text, length, field);
}

CK_DATE toCkDate(const std::tm& date) {
    CK_DATE result{};
    result.year[0] = digit(date.tm_year, 1000);
    result.year[1] = digit(date.tm_year, 100);
    result.year[2] = digit(date.tm_year, 10);
    result.year[3] = digit(date.tm_year, 1);
    // Taking fixed places gives leading zeros: month 3 becomes 03.
    result.month[0] = digit(date.tm_mon, 10);
    result.month[1] = digit(date.tm_mon, 1);
    result.day[0] = digit(date.tm_mday, 10);
    result.day[1] = digit(date.tm_mday, 1);
    return result;
}

std::string dateToString(const std::tm& date) {
    return fmt::format("{}-{}-{}", date.tm_year, date.tm_mon, date.tm_mday);
}

std::optional<SignatureScheme> findSignatureScheme(CK_MECHANISM_TYPE mechanism) noexcept {
    switch (mechanism) {
    case CKM_RSA_PKCS:
        return SignatureScheme{KEY_TYPE_RSA, HASH_NONE};
    case CKM_SHA1_RSA_PKCS:
        return SignatureScheme{KEY_TYPE_RSA, HASH_SHA1};
    case CKM_SHA256_RSA_PKCS:
        return SignatureScheme{KEY_TYPE_RSA, HASH_SHA256};
    case CKM_SHA512_RSA_PKCS:
        return SignatureScheme{KEY_TYPE_RSA, HASH_SHA512};
    case CKM_ECDSA:
        return SignatureScheme{KEY_TYPE_EC, HASH_NONE};
    case CKM_ECDSA_SHA1:
        return SignatureScheme{KEY_TYPE_EC, HASH_SHA1};
    case CKM_ECDSA_SHA256:
        return SignatureScheme{KEY_TYPE_EC, HASH_SHA256};
    case CKM_ECDSA_SHA512:
        return SignatureScheme{KEY_TYPE_EC, HASH_SHA512};
    default:
        return std::nullopt;
    }
}

SignatureScheme signatureSchemeFor(CK_MECHANISM_TYPE mechanism) {
    const auto scheme = findSignatureScheme(mechanism);
    if (!scheme) {
        throw PkcsException(SOURCE_LOCATION, CKR_MECHANISM_INVALID, "Mechanism not supported for signing");
    }
    return *scheme;
}

bool signsWithKeyType(CK_MECHANISM_TYPE mechanism, CK_KEY_TYPE keyType) noexcept {
    const auto scheme = findSignatureScheme(mechanism);
    // The module's key type numbers differ from Cryptoki's (KEY_TYPE_RSA is 1, CKK_RSA is 0), so
    // they are mapped rather than compared. An unsupported mechanism gives false.
    return scheme && (scheme->keyType == KEY_TYPE_RSA ? keyType == CKK_RSA : keyType == CKK_EC);
}

bool isRsaCipherMechanism(CK_MECHANISM_TYPE mechanism) noexcept {
    return mechanism == CKM_RSA_PKCS || mechanism == CKM_RSA_PKCS_OAEP || mechanism == CKM_RSA_X_509;
}

std::string hashNameFor(std::uint32_t hash) {
    switch (hash) {
    case HASH_SHA1:
        return "SHA-1";
    case HASH_SHA256:
        return "SHA-256";
    case HASH_SHA512:
        return "SHA-512";
    // HASH_NONE lands here, and so does a number outside the list.
    default:
        return "Raw";
    }
}

// Botan 2 names: PKCS #1 v1.5 for RSA, EMSA1 for ECDSA over a hash.
std::string paddingNameFor(std::uint32_t hash, std::uint32_t keyType) {
    if (keyType == KEY_TYPE_RSA) {
        if (hash == HASH_NONE) {
            return "PKCS1v15(Raw)";
        }
        // HASH_NONE has already returned, and a value other than SHA-512 and SHA-256 is named
        // SHA-1.
        const char* name = hash == HASH_SHA512 ? "SHA-512" : hash == HASH_SHA256 ? "SHA-256" : "SHA-1";
        return fmt::format("PKCS1v15({})", name);
    }
    if (keyType == KEY_TYPE_EC) {
        switch (hash) {
        case HASH_SHA1:
            return "EMSA1(SHA-1)";
        case HASH_SHA256:
            return "EMSA1(SHA-256)";
        case HASH_SHA512:
            return "EMSA1(SHA-512)";
        default:
            return "Raw";
        }
    }
    throw InternalException(SOURCE_LOCATION, "No signature algorithm given");
}

HashAlgorithm hashAlgorithmFor(const Oid& oid) {
    // Whole arc lists are compared, so an identifier with more or fewer arcs doesn't match.
    if (oid == makeOidList({2, 16, 840, 1, 101, 3, 4, 2, 1})) {
        return HASH_SHA256;
    }
    if (oid == makeOidList({2, 16, 840, 1, 101, 3, 4, 2, 3})) {
        return HASH_SHA512;
    }
    if (oid == makeOidList({1, 3, 14, 3, 2, 26})) {
        return HASH_SHA1;
    }
    throw InternalException(SOURCE_LOCATION, "Unrecognized hash algorithm");
}

Oid makeOidList(std::initializer_list<std::uint64_t> arcs) {
    return Oid::fromNumbers(arcs);
}

bool datesEqual(const CK_DATE& a, const CK_DATE& b) {
    return std::memcmp(a.year, b.year, sizeof a.year) == 0 &&
           std::memcmp(a.month, b.month, sizeof a.month) == 0 && std::memcmp(a.day, b.day, sizeof a.day) == 0;
}

bool attributesEqual(const CK_ATTRIBUTE& a, const CK_ATTRIBUTE& b) {
    if (a.type != b.type || a.ulValueLen != b.ulValueLen) {
        return false;
    }
    // Covers two null values, which count as equal when type and length agree.
    if (a.pValue == b.pValue) {
        return true;
    }
    // One null pointer makes them differ even when both lengths are 0.
    if (a.pValue == nullptr || b.pValue == nullptr) {
        return false;
    }
    // Both values must have ulValueLen readable bytes. Only those bytes are compared, so a pointer
    // held inside a value is compared as an address and not followed.
    return std::memcmp(a.pValue, b.pValue, a.ulValueLen) == 0;
}
