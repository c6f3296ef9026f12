/*
 * Runs elliptic-curve Diffie-Hellman on the card and hashes the agreed secret into a key.
 * CardConstructDHAgreement sends the peer's point to the card and keeps the secret in the
 * context's dhAgreements map under a one-byte index. CardDeriveKey finds the secret by that index,
 * hashes it between optional extra bytes and returns the digest in host memory; the entry stays,
 * so one agreement can serve several derivations until CardDestroyDHAgreement erases it. All three
 * check the PIN state before they use or drop a secret.
 */
#include "KeyAgreement.h"

#include "CardModuleContext.h"
#include "EarlyExit.h"
#include "HostBuffer.h"
#include "common/CardTypes.h"
#include "common/Logger.h"
#include "common/TextUtils.h"
#include "fineid/FineidApplication.h"
#include "platform/Bcrypt.h"
#include "platform/WinError.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

using VelmoraID::FINEID::FineidApplication;

namespace {

// Bytes skipped, unread, at the front of the peer's public key blob; the rest is taken as the
// point's coordinates.
constexpr DWORD kEccBlobHeader = 8;

// No PIN value is passed here, only the number 1. A false result makes the callers end with
// SCARD_W_SECURITY_VIOLATION.
bool PinVerified(PCARD_DATA pCardData) {
    FineidApplication application(pCardData->hScard, GetCardTypeFromAtr(pCardData));
    return application.VerifyPin(1);
}

// After the largest index in use, wrapping past 255 to 1, never one that is in use.
std::optional<BYTE> NextAgreementIndex(const std::map<BYTE, SecretBytes>& agreements) {
    // The map is ordered, so rbegin() holds the largest index: with 3 and 7 in use the candidate
    // is 8. The unsigned type lets 255 + 1 become 256, which the loop turns into 1, instead of
    // wrapping to 0 as a BYTE would.
    unsigned candidate = agreements.empty() ? 1 : agreements.rbegin()->first + 1u;
    // 255 tries visit each index from 1 to 255 once, so running out means that all are taken.
    // Index 0 is never handed out.
    for (unsigned tried = 0; tried < 255; ++tried, ++candidate) {
        if (candidate > 255) {
            candidate = 1;
        }
        if (agreements.count(static_cast<BYTE>(candidate)) == 0) {
            return static_cast<BYTE>(candidate);
        }
    }
    return std::nullopt;
}

// Algorithm provider and hash released on every path.
struct CngHash {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. A null handle means there is nothing
    // to release, which is why the functions that fill these fields set them back to null on
    // failure.
    ~CngHash() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

constexpr const char* kDeriveFunction = "CardDeriveKey";

// What the KDF parameter list asks for: the hash and the bytes around the secret.
struct KdfParameters {
    // Stands when the host sends no parameter list, or one that names no hash.
    std::u16string hashName = u"SHA1";
    Bytes prepend;
    Bytes append;
};

void LogDerivationParameters(const CARD_DERIVE_KEY& info) {
    // dwKeyLen and pwszAlgId are read only from version 2 on; for version 1 the log shows length
    // 0. Both are just logged: the length of the derived key comes from the hash.
    const bool version2 = info.dwVersion >= 2;
    LogToFile(kDeriveFunction,
              fmt::format("with parameters, bSecretAgreementIndex:'{:#010x}', dwFlags:'{:#010x}', "
                          "dwVersion:'{:#010x}', dwKeyLen:'{}'",
                          info.bSecretAgreementIndex, info.dwFlags, info.dwVersion,
                          version2 ? info.dwKeyLen : 0));
    if (version2 && info.pwszAlgId != nullptr) {
        LogToFile(kDeriveFunction,
                  fmt::format("pwszAlgId exists: {}.", HostText(WideToUtf8(info.pwszAlgId))));
    }
    if (info.pwszKDF != nullptr) {
        LogToFile(kDeriveFunction, fmt::format("pwszKDF exists: {}.", HostText(WideToUtf8(info.pwszKDF))));
    }
}

// Version, KDF, flags and the agreement the key is derived from.
EarlyExit CheckDerivationRequest(const CARD_DERIVE_KEY& info, const CardModuleContext* context) {
    if (info.dwVersion != 1 && info.dwVersion != 2) {
        return LogExit(kDeriveFunction, ERROR_REVISION_MISMATCH, ". CMR_443");
    }
    // Has to come before the comparison with "HASH" below, which builds a string view and would
    // read through the null pointer.
    if (info.pwszKDF == nullptr) {
        return LogExit(kDeriveFunction, SCARD_E_INVALID_PARAMETER, ". CMR_444");
    }
    if ((info.dwFlags & ~(CARD_BUFFER_SIZE_ONLY | CARD_RETURN_KEY_HANDLE)) != 0) {
        return LogExit(kDeriveFunction, SCARD_E_INVALID_PARAMETER, ". CMR_445");
    }
    if (std::u16string_view(info.pwszKDF) != u"HASH") {
        return LogExit(kDeriveFunction, SCARD_E_INVALID_PARAMETER, ". CMR_446");
    }
    // CardDeriveKey relies on this check: it later uses the context without a null test and calls
    // at() with the same index, which would throw for a missing entry.
    if (context == nullptr || context->dhAgreements.count(info.bSecretAgreementIndex) == 0) {
        return LogExit(kDeriveFunction, SCARD_E_INVALID_PARAMETER, ". CMR_447");
    }
    return std::nullopt;
}

EarlyExit ReadKdfBuffer(const NCryptBuffer& buffer, KdfParameters& parameters) {
    const auto* bytes = static_cast<const BYTE*>(buffer.pvBuffer);
    // KDF_HASH_ALGORITHM, KDF_SECRET_PREPEND and KDF_SECRET_APPEND are 0, 1 and 2, so this one
    // bound leaves just those three, and below, whatever is neither hash nor prepend must be
    // append.
    if (buffer.BufferType > KDF_SECRET_APPEND) {
        return LogExit(kDeriveFunction, SCARD_E_INVALID_PARAMETER, ". CMR_448");
    }
    LogToFile(kDeriveFunction, fmt::format("Found a KDF buffer with type: {}.", buffer.BufferType));
    // A null pointer passes only with length 0. As prepend or append it then adds nothing; as a
    // hash name it gives an empty name, which the list of accepted names refuses.
    if (buffer.cbBuffer != 0 && bytes == nullptr) {
        return LogExit(kDeriveFunction, SCARD_E_INVALID_PARAMETER, ". CMR_448");
    }
    if (buffer.BufferType != KDF_HASH_ALGORITHM) {
        Bytes& target = buffer.BufferType == KDF_SECRET_PREPEND ? parameters.prepend : parameters.append;
        target.insert(target.begin(), bytes, bytes + buffer.cbBuffer);
        return std::nullopt;
    }
    // A wide name, terminated within the buffer or not.
    std::u16string name(reinterpret_cast<const char16_t*>(bytes), buffer.cbBuffer / sizeof(char16_t));
    // "SHA1" with its terminator is 10 bytes, so 5 units, and the cut at the zero leaves 4.
    // Without a terminator it is 8 bytes, find() returns npos and substr keeps all 4 units.
    name = name.substr(0, name.find(u'\0'));
    if (name != u"SHA1" && name != u"SHA256" && name != u"SHA384" && name != u"SHA512") {
        return LogExit(kDeriveFunction, SCARD_E_INVALID_PARAMETER, ". Invalid hash algorithm.");
    }
    LogToFile(kDeriveFunction, fmt::format("Hash algorithm from buffer: {}.", WideToUtf8(name)));
    // If the list names more than one hash, the last one wins.
    parameters.hashName = name;
    return std::nullopt;
}

EarlyExit ReadKdfParameters(const CARD_DERIVE_KEY& info, KdfParameters& parameters) {
    // A missing list is valid and leaves the defaults: SHA1 with nothing around the secret.
    if (info.pParameterList == nullptr) {
        return std::nullopt;
    }
    LogToFile(kDeriveFunction, "pParameterList exists.");
    const auto* list = static_cast<const NCryptBufferDesc*>(info.pParameterList);
    for (ULONG i = 0; i < list->cBuffers; ++i) {
        if (const EarlyExit exit = ReadKdfBuffer(list->pBuffers[i], parameters)) {
            return exit;
        }
    }
    return std::nullopt;
}

// The hash algorithm's provider and its digest length.
EarlyExit OpenKdfHash(const std::u16string& hashName, CngHash& cng, DWORD& digestLength) {
    if (BCryptOpenAlgorithmProvider(&cng.algorithm, hashName.c_str(), MS_PRIMITIVE_PROVIDER, 0) !=
        STATUS_SUCCESS) {
        // Keeps the destructor of CngHash from closing a handle that was never opened.
        cng.algorithm = nullptr;
        return LogExit(kDeriveFunction, SCARD_E_UNEXPECTED, ". BCryptOpenAlgorithmProvider.");
    }
    ULONG written = 0;
    // The length is in bytes, for example 20 for SHA1 and 32 for SHA256. It becomes both the
    // reported key size and the size of the digest buffer.
    if (BCryptGetProperty(cng.algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestLength),
                          sizeof(digestLength), &written, 0) != STATUS_SUCCESS) {
        return LogExit(kDeriveFunction, SCARD_E_UNEXPECTED, ". BCryptGetProperty.");
    }
    return std::nullopt;
}

// The derived key: the hash of the prepended bytes, the agreed secret and the appended bytes.
EarlyExit HashAgreedSecret(CngHash& cng, KdfParameters& parameters, SecretBytes secret, SecretBytes& digest) {
    if (BCryptCreateHash(cng.algorithm, &cng.hash, nullptr, 0, nullptr, 0, 0) != STATUS_SUCCESS) {
        cng.hash = nullptr;
        return LogExit(kDeriveFunction, SCARD_E_UNEXPECTED, ". BCryptCreateHash.");
    }
    Bytes& prepend = parameters.prepend;
    Bytes& append = parameters.append;
    // The chain stops at the first call that fails. An empty prepend or append contributes zero
    // bytes and leaves the hash unchanged. BCryptFinishHash wants an output size equal to the hash
    // length, so the caller must size the digest from what OpenKdfHash returned.
    const bool hashed =
        BCryptHashData(cng.hash, prepend.data(), static_cast<ULONG>(prepend.size()), 0) == STATUS_SUCCESS &&
        BCryptHashData(cng.hash, secret.data(), static_cast<ULONG>(secret.size()), 0) == STATUS_SUCCESS &&
        BCryptHashData(cng.hash, append.data(), static_cast<ULONG>(append.size()), 0) == STATUS_SUCCESS &&
        BCryptFinishHash(cng.hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == STATUS_SUCCESS;
    if (!hashed) {
        return LogExit(kDeriveFunction, SCARD_E_UNEXPECTED, ". BCryptHashData.");
    }
    return std::nullopt;
}

DWORD HandOverDerivedKey(PCARD_DATA pCardData, CARD_DERIVE_KEY& info, const SecretBytes& digest) {
    HostBuffer buffer(pCardData, digest.size());
    if (!buffer) {
        return LogExit(kDeriveFunction, ERROR_NOT_ENOUGH_MEMORY, ". No memory.");
    }
    std::copy(digest.begin(), digest.end(), buffer.Get());
    // The exit line is written while the HostBuffer still owns the memory: if logging throws, the
    // destructor gives the buffer back to the host. Release cannot fail and so comes last.
    const DWORD status = LogExit(kDeriveFunction, SCARD_S_SUCCESS, ".");
    info.pbDerivedKey = buffer.Release();
    return status;
}

} // namespace

DWORD CardConstructDHAgreement(PCARD_DATA pCardData, CARD_DH_AGREEMENT_INFO* pAgreementInfo) {
    constexpr const char* function = "CardConstructDHAgreement";
    LogToFile(function, "Entering the function");
    if (pCardData == nullptr || pAgreementInfo == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pAgreementInfo->dwVersion != CARD_DH_AGREEMENT_INFO_VERSION) {
        return ERROR_REVISION_MISMATCH;
    }
    if (pAgreementInfo->pbPublicKey == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    CardModuleContext* context = ContextOf(pCardData);
    if (context == nullptr) {
        return SCARD_E_UNEXPECTED;
    }
    const BYTE container = pAgreementInfo->bContainerIndex;
    // Only container 0 can agree on a key. Index 1, and index 2 on an identity card, get
    // SCARD_E_INVALID_PARAMETER; other values, such as 2 on another card, fall through to
    // SCARD_E_NO_KEY_CONTAINER.
    if (container == 1 || (container == 2 && context->isIdentityCard)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (container != 0) {
        return SCARD_E_NO_KEY_CONTAINER;
    }
    if (pAgreementInfo->dwFlags != 0) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // The public key blob must hold its header and a point.
    if (pAgreementInfo->dwPublicKey <= kEccBlobHeader) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (!PinVerified(pCardData)) {
        return SCARD_W_SECURITY_VIOLATION;
    }
    LogToFile(function, fmt::format("Entering the function, with parameters, bContainerIndex:'{:#010x}', "
                                    "cbReserved:'{:#010x}', dwFlags:'{:#010x}', dwPublicKey:'{:#010x}', "
                                    "dwVersion:'{:#010x}'",
                                    container, pAgreementInfo->cbReserved, pAgreementInfo->dwFlags,
                                    pAgreementInfo->dwPublicKey, pAgreementInfo->dwVersion));
    LogToFile(function, fmt::format("with parameters, pbPublicKey:'{}', ",
                                    HexDump({pAgreementInfo->pbPublicKey, pAgreementInfo->dwPublicKey})));
    // A reserved pointer is read only with a length that covers its first byte.
    if (pAgreementInfo->pbReserved != nullptr && pAgreementInfo->cbReserved >= 1) {
        LogToFile(function,
                  fmt::format("with parameters, pbReserved:'{:#010x}'", *pAgreementInfo->pbReserved));
    } else {
        // "pbReserverd" is the intended spelling of this log text.
        LogToFile(function, "with parameters, pbReserverd is NULL.");
    }

    Bytes point;
    // The identity card gets one extra zero byte in front of the point. The same flag goes to
    // EcdhDecipher below, so the two must change together.
    if (context->isIdentityCard) {
        point.push_back(0x00);
    }
    // 0x04 marks an uncompressed point, with both coordinates following. A 104-byte blob gives 96
    // coordinate bytes, so 97 bytes go out, or 98 for an identity card.
    point.push_back(0x04);
    point.insert(point.end(), pAgreementInfo->pbPublicKey + kEccBlobHeader,
                 pAgreementInfo->pbPublicKey + pAgreementInfo->dwPublicKey);
    SecretBytes secret;
    try {
        FineidApplication application(pCardData->hScard, GetCardTypeFromAtr(pCardData));
        secret = application.EcdhDecipher(point, context->isIdentityCard);
    } catch (const std::logic_error&) {
        return LogExit(function, SCARD_W_SECURITY_VIOLATION);
    } catch (const std::exception&) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    if (secret.empty()) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    // Chosen only once the card has delivered a secret, so a failed agreement takes up no index.
    // As the index is unused, the emplace below cannot meet an existing entry.
    const std::optional<BYTE> index = NextAgreementIndex(context->dhAgreements);
    if (!index) {
        return LogExit(function, SCARD_E_UNEXPECTED, ", no free agreement index");
    }
    pAgreementInfo->bSecretAgreementIndex = *index;
    context->dhAgreements.emplace(*index, std::move(secret));
    LogToFile(function,
              fmt::format("Exiting the function, with status code: '{:#010x}'. Added DH secret agreement "
                          "to index '{}'.",
                          SCARD_S_SUCCESS, *index));
    return SCARD_S_SUCCESS;
}

DWORD CardDeriveKey(PCARD_DATA pCardData, CARD_DERIVE_KEY* pAgreementInfo) {
    LogToFile(kDeriveFunction, "Entering the function");
    if (pCardData == nullptr || pAgreementInfo == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    CARD_DERIVE_KEY& info = *pAgreementInfo;
    LogDerivationParameters(info);
    const CardModuleContext* context = ContextOf(pCardData);
    if (const EarlyExit exit = CheckDerivationRequest(info, context)) {
        return *exit;
    }
    KdfParameters parameters;
    if (const EarlyExit exit = ReadKdfParameters(info, parameters)) {
        return *exit;
    }
    // Comes after the request and its parameter list are checked, so a malformed request is
    // refused without asking the card.
    if (!PinVerified(pCardData)) {
        return SCARD_W_SECURITY_VIOLATION;
    }
    if (pCardData->hSCardCtx == 0) {
        return LogExit(kDeriveFunction, SCARD_E_INVALID_PARAMETER, ". isNoCardMode");
    }
    CngHash cng;
    DWORD digestLength = 0;
    if (const EarlyExit exit = OpenKdfHash(parameters.hashName, cng, digestLength)) {
        return *exit;
    }
    // Set ahead of the size-only exit so that both paths report it. A size query for SHA256
    // returns 32 here and leaves pbDerivedKey untouched; it still needs a valid agreement index
    // and a verified PIN.
    info.cbDerivedKey = digestLength;
    if ((info.dwFlags & CARD_BUFFER_SIZE_ONLY) != 0) {
        return LogExit(kDeriveFunction, SCARD_S_SUCCESS,
                       fmt::format(". cbDeriveKey set (CARD_BUFFER_SIZE_ONLY): {}.", info.cbDerivedKey));
    }
    SecretBytes digest(digestLength);
    if (const EarlyExit exit =
            HashAgreedSecret(cng, parameters, context->dhAgreements.at(info.bSecretAgreementIndex), digest)) {
        return *exit;
    }
    return HandOverDerivedKey(pCardData, info, digest);
}

DWORD CardDestroyDHAgreement(PCARD_DATA pCardData, BYTE bSecretAgreementIndex, DWORD dwFlags) {
    LogToFile(
        "CardDestroyDHAgreement",
        fmt::format("Entering the function, with parameters, bSecretAgreementIndex:'{:#010x}', dwFlags:'{}'",
                    bSecretAgreementIndex, dwFlags));
    if (pCardData == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    CardModuleContext* context = ContextOf(pCardData);
    // An index that was never issued or is already destroyed is refused, so destroying the same
    // agreement twice fails the second time.
    if (context == nullptr || context->dhAgreements.count(bSecretAgreementIndex) == 0 || dwFlags != 0) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (!PinVerified(pCardData)) {
        return SCARD_W_SECURITY_VIOLATION;
    }
    if (pCardData->hSCardCtx == 0) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // Frees the index for reuse: with 1 and 2 in use, erasing 2 makes the next agreement 2 again.
    context->dhAgreements.erase(bSecretAgreementIndex);
    return SCARD_S_SUCCESS;
}
