/*
 * Signs hashes and decrypts RSA cryptograms with the card's private keys; the host passes its
 * request in a structure and gets the answer in the same one. CardSignData settles the key,
 * answers a pure size query, chooses hash reference and scheme, and only then has the card sign;
 * the steps rely on what earlier ones filled in. CardRSADecrypt has its own chain of checks and
 * writes the plain text over the cryptogram. The host keeps RSA values in the reverse of the
 * card's byte order, so both functions turn the bytes round.
 */
#include "Signing.h"

#include "CardContext.h"
#include "CardModuleContext.h"
#include "CardTransactionHandler.h"
#include "EarlyExit.h"
#include "HostBuffer.h"
#include "common/CardTypes.h"
#include "common/Logger.h"
#include "common/TextUtils.h"
#include "fineid/FineidApplication.h"
#include "platform/CryptoApi.h"
#include "platform/WinError.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

using VelmoraID::FINEID::FineidApplication;

namespace {

constexpr const char* kSignFunction = "CardSignData";
constexpr BYTE kSchemePkcs1 = 2;
constexpr BYTE kSchemeEcdsa = 4;
constexpr BYTE kSchemePss = 5;
// Any bit outside this mask refuses the request. The low four bits are let through but not read by
// the signing code.
constexpr DWORD kAcceptedSigningFlags = CARD_PADDING_INFO_PRESENT | CARD_BUFFER_SIZE_ONLY | 0x0000000F;

// The key container a signature is asked of.
struct SigningKey {
    // Borrowed from pCardData. KeyReference and AnswerSignatureSize use it without a null test, so
    // they may run only after CheckSigningRequest has succeeded.
    const CardModuleContext* context = nullptr;
    BYTE index = 0;
    bool ellipticCurve = false;
};

// The card's algorithm reference in its two parts.
struct SignatureAlgorithm {
    // Empty until an algorithm is chosen. ChooseSignatureAlgorithm returns std::nullopt only once
    // it holds a value, which is why CardSignData may dereference it afterwards.
    std::optional<BYTE> hashReference;
    BYTE scheme = 0;
};

// An identity card numbers its keys from 1, so container 2 gives reference 3. On other cards the
// index is 0 or 1 by now, and the kind of key selects the pair of references.
BYTE KeyReference(const SigningKey& key) {
    if (key.context->isIdentityCard) {
        return static_cast<BYTE>(key.index + 1);
    }
    if (key.ellipticCurve) {
        return key.index == 0 ? 0x91 : 0x93;
    }
    return key.index == 0 ? 0x81 : 0x82;
}

std::optional<BYTE> HashReferenceByName(std::u16string_view name) {
    // The MD5 and SHA-1 pair shares SHA-1's reference because BytesToSign cuts the pair down to
    // its SHA-1 part.
    if (name == u"SHA1" || name == u"SSL3_SHAMD5") {
        return 0x10;
    }
    if (name == u"SHA256") {
        return 0x40;
    }
    if (name == u"SHA384") {
        return 0x50;
    }
    if (name == u"SHA512") {
        return 0x60;
    }
    return std::nullopt;
}

// A version-1 structure ends before the padding fields: they are not read.
bool HasPaddingFields(const CARD_SIGNING_INFO& info) {
    return info.dwVersion >= 2;
}

void LogSigningEntry(const CARD_SIGNING_INFO& info) {
    // The version decides before any padding field is touched: for a version-1 structure the log
    // shows 0 and null in their place.
    const bool hasPadding = HasPaddingFields(info);
    LogToFile(
        kSignFunction,
        fmt::format("Entering the function, with parameters, bContainerIndex:'{}' dwSigningFlags:'{:#010x}', "
                    "dwVersion:'{}', dwKeySpec:'{}' \n dwPaddingType:'{:#010x}', pPaddingInfo:'{}', "
                    "aiHashAlg:'{}' ",
                    info.bContainerIndex, info.dwSigningFlags, info.dwVersion, info.dwKeySpec,
                    hasPadding ? info.dwPaddingType : 0, fmt::ptr(hasPadding ? info.pPaddingInfo : nullptr),
                    info.aiHashAlg));
}

// Version, flags, container and key spec (dwKeySpec); fills in the key on the way.
EarlyExit CheckSigningRequest(PCARD_DATA pCardData, const CARD_SIGNING_INFO& info, SigningKey& key) {
    // The version comes first, since it tells which fields of the structure exist.
    if (info.dwVersion != 1 && info.dwVersion != 2) {
        return LogExit(kSignFunction, ERROR_REVISION_MISMATCH, ", dwVersion");
    }
    if ((info.dwSigningFlags & ~kAcceptedSigningFlags) != 0) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", dwSigningFlags");
    }
    key.context = static_cast<const CardModuleContext*>(pCardData->pvVendorSpecific);
    if (key.context == nullptr) {
        return LogExit(kSignFunction, SCARD_E_UNEXPECTED);
    }
    key.index = info.bContainerIndex;
    // Containers 0 and 1 are accepted for any card, container 2 only for an identity card.
    // KeyReference relies on this limit.
    if (key.index > 1 && !(key.index == 2 && key.context->isIdentityCard)) {
        return LogExit(kSignFunction, SCARD_E_NO_KEY_CONTAINER);
    }
    // The kind of key is read from the container's certificate, not from what the host claims;
    // dwKeySpec is then held against it.
    key.ellipticCurve = IsEllipticCurveCertificate(ContainerCertificate(*key.context, key.index));
    if (!key.ellipticCurve && info.dwKeySpec != AT_KEYEXCHANGE && info.dwKeySpec != AT_SIGNATURE) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", dwKeySpec RSA");
    }
    // The range test works because the ECDSA and ECDHE key specs are consecutive numbers from
    // AT_ECDSA_P256 to AT_ECDHE_P521.
    if (key.ellipticCurve && (info.dwKeySpec < AT_ECDSA_P256 || info.dwKeySpec > AT_ECDHE_P521)) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", dwKeySpec ECC");
    }
    return std::nullopt;
}

// The signature's length from the container's key size, without a word to the card.
DWORD AnswerSignatureSize(const SigningKey& key, CARD_SIGNING_INFO& info) {
    const CONTAINER_MAP_RECORD& record = key.context->containers.at(key.index);
    // Container 0 keeps its size in the key exchange field, the others in the signature field. For
    // an RSA key of 2048 bits the answer is 256 bytes.
    const DWORD bits = key.index == 0 ? record.wKeyExchangeKeySizeBits : record.wSigKeySizeBits;
    info.cbSignedData = key.ellipticCurve ? bits : bits / 8;
    info.pbData = nullptr;
    return LogExit(kSignFunction, SCARD_S_SUCCESS);
}

// The padding information names the scheme, and the hash by its name.
EarlyExit ReadPaddingInformation(const CARD_SIGNING_INFO& info, SignatureAlgorithm& algorithm) {
    // The flag promises padding information that a version-1 structure has no room for, so the two
    // together are refused.
    if (!HasPaddingFields(info)) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", dwPaddingType");
    }
    switch (info.dwPaddingType) {
    case CARD_PADDING_NONE:
        return LogExit(kSignFunction, SCARD_E_UNSUPPORTED_FEATURE, ", padding none");
    case CARD_PADDING_PKCS1:
        algorithm.scheme = kSchemePkcs1;
        break;
    case CARD_PADDING_PSS:
        algorithm.scheme = kSchemePss;
        break;
    case CARD_PADDING_OAEP:
        return LogExit(kSignFunction, SCARD_E_UNSUPPORTED_FEATURE, ", padding OAEP");
    default:
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", dwPaddingType");
    }
    // Both padding structures start with the hash name.
    if (info.pPaddingInfo == nullptr) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", pPaddingInfo");
    }
    const LPCWSTR name = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(info.pPaddingInfo)->pszAlgId;
    // A null name is treated as the MD5 and SHA-1 pair, which PKCS #1 v1.5 signs without a hash
    // identifier.
    const std::u16string_view hash = name != nullptr ? std::u16string_view(name) : u"SSL3_SHAMD5";
    algorithm.hashReference = HashReferenceByName(hash);
    if (algorithm.hashReference) {
        return std::nullopt;
    }
    // Both exits return the same status; only the log text tells an outdated hash from an unknown
    // one.
    if (hash == u"MD2" || hash == u"MD4" || hash == u"MD5") {
        return LogExit(kSignFunction, SCARD_E_UNSUPPORTED_FEATURE, ", invalid hash algorithm");
    }
    // "unrecommended" is the intended wording of this exit line.
    return LogExit(kSignFunction, SCARD_E_UNSUPPORTED_FEATURE, ", unrecommended algorithm");
}

// A hash algorithm identifier means PKCS #1 v1.5 with that hash, whatever the padding said.
EarlyExit ApplyHashAlgorithmId(ALG_ID hashAlgorithm, SignatureAlgorithm& algorithm) {
    switch (hashAlgorithm) {
    // Zero means the host named no algorithm here, so whatever the padding information chose stays
    // in force.
    case 0:
        return std::nullopt;
    case CALG_SHA1:
        algorithm = {0x10, kSchemePkcs1};
        return std::nullopt;
    case CALG_SHA_256:
        algorithm = {0x40, kSchemePkcs1};
        return std::nullopt;
    case CALG_SHA_384:
        algorithm = {0x50, kSchemePkcs1};
        return std::nullopt;
    case CALG_SHA_512:
        algorithm = {0x60, kSchemePkcs1};
        return std::nullopt;
    default:
        // "hashAldId" is the intended spelling of this exit line.
        return LogExit(kSignFunction, SCARD_E_UNSUPPORTED_FEATURE, " invalid hash algorithm (hashAldId)");
    }
}

// ECDSA: the hash's length alone names it.
EarlyExit ChooseEcdsaHash(DWORD hashLength, SignatureAlgorithm& algorithm) {
    // A 32-byte hash gives 0x40, for instance. This replaces any hash and scheme chosen earlier.
    // The 28-byte case exists only here: neither the names nor the identifiers lead to 0x30.
    switch (hashLength) {
    case 20:
        algorithm.hashReference = 0x10;
        break;
    case 28:
        algorithm.hashReference = 0x30;
        break;
    case 32:
        algorithm.hashReference = 0x40;
        break;
    case 48:
        algorithm.hashReference = 0x50;
        break;
    case 64:
        algorithm.hashReference = 0x60;
        break;
    default:
        // "algorihm" is the intended spelling of this exit line.
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, " invalid hash algorihm ECC");
    }
    algorithm.scheme = kSchemeEcdsa;
    return std::nullopt;
}

// The hash reference and scheme from the padding information, the hash algorithm identifier and,
// for an EC key, the hash's length; the refusals of each apply to both kinds of key.
EarlyExit ChooseSignatureAlgorithm(const CARD_SIGNING_INFO& info, bool ellipticCurve,
                                   SignatureAlgorithm& algorithm) {
    // The order matters: the identifier may overwrite what the padding chose, and the EC rule
    // overwrites both. PSS padding together with CALG_SHA_256 therefore ends as 0x40 with PKCS #1
    // v1.5 on an RSA key.
    if ((info.dwSigningFlags & CARD_PADDING_INFO_PRESENT) != 0) {
        if (const EarlyExit exit = ReadPaddingInformation(info, algorithm)) {
            return exit;
        }
    }
    if (const EarlyExit exit = ApplyHashAlgorithmId(info.aiHashAlg, algorithm)) {
        return exit;
    }
    if (ellipticCurve) {
        return ChooseEcdsaHash(info.cbData, algorithm);
    }
    // Reached by an RSA request with neither padding information nor a hash identifier. A hash
    // reference is never set without a scheme, so testing it covers both.
    if (!algorithm.hashReference) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", no hashing/signature algorithm.");
    }
    return std::nullopt;
}

// Works on a copy, so the host's data stays as it was.
Bytes BytesToSign(const CARD_SIGNING_INFO& info, BYTE hashReference) {
    Bytes toSign(info.pbData, info.pbData + info.cbData);
    // The length is tested as well because a plain SHA-1 hash has the same reference: its 20 bytes
    // stay whole, while 36 bytes lose the first 16 and leave 20.
    if (hashReference == 0x10 && info.cbData == 36) {
        // MD5 and SHA-1 together: the card signs the SHA-1 part.
        toSign.erase(toSign.begin(), toSign.begin() + 16);
    }
    return toSign;
}

// MSE SET and the PSO commands the card type needs; the signature as the card gave it.
EarlyExit SignOnCard(PCARD_DATA pCardData, const Bytes& toSign, const SignatureAlgorithm& algorithm,
                     BYTE keyReference, Bytes& signature) {
    try {
        CardTransactionHandler handler(pCardData->hScard);
        ApduExchange exchange =
            handler.ComputeSignature(toSign, *algorithm.hashReference, algorithm.scheme, keyReference,
                                     static_cast<unsigned>(GetCardTypeFromAtr(pCardData)));
        if (exchange.IsError()) {
            // A refusal the status-word table maps to 0 (61xx, 6Cxx) is still no signature.
            const DWORD status = exchange.status != 0 ? exchange.status : SCARD_E_UNEXPECTED;
            return LogExit(kSignFunction, status, " from APDU");
        }
        signature = std::move(exchange.responseData);
    } catch (const std::bad_alloc&) {
        return LogExit(kSignFunction, ERROR_NOT_ENOUGH_MEMORY);
    }
    // An exchange without an error can still carry no data; stopping here means HandOverSignature
    // never gets an empty signature.
    if (signature.empty()) {
        return LogExit(kSignFunction, SCARD_E_UNEXPECTED, ", no signature");
    }
    return std::nullopt;
}

// An RSA signature goes to the host little-endian, an EC signature as the card gave it.
DWORD HandOverSignature(PCARD_DATA pCardData, CARD_SIGNING_INFO& info, Bytes signature, bool ellipticCurve) {
    if (!ellipticCurve) {
        // CryptoAPI expects RSA signatures with the least significant byte first.
        std::reverse(signature.begin(), signature.end());
    }
    HostBuffer buffer(pCardData, signature.size());
    if (!buffer) {
        return LogExit(kSignFunction, ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(buffer.Get(), signature.data(), signature.size());
    // The exit is logged while the buffer still holds the memory. After Release the pointer
    // belongs to the host's structure, and only plain assignments follow.
    const DWORD status = LogExit(kSignFunction, SCARD_S_SUCCESS);
    info.pbSignedData = buffer.Release();
    info.cbSignedData = static_cast<DWORD>(signature.size());
    return status;
}

} // namespace

DWORD CardSignData(PCARD_DATA pCardData, CARD_SIGNING_INFO* pInfo) {
    if (pCardData == nullptr || pInfo == nullptr) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", pInfo or pCardData");
    }
    if (pCardData->hSCardCtx == 0) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", NoCardMode");
    }
    LogSigningEntry(*pInfo);
    SigningKey key;
    if (const EarlyExit exit = CheckSigningRequest(pCardData, *pInfo, key)) {
        return *exit;
    }
    // Answered before the data is tested, so the host may ask for the size without a hash. The
    // padding and hash choices are not examined for such a query.
    if ((pInfo->dwSigningFlags & CARD_BUFFER_SIZE_ONLY) != 0) {
        return AnswerSignatureSize(key, *pInfo);
    }
    // BytesToSign builds its copy from this pointer and length, so both must be usable from here
    // on.
    if (pInfo->pbData == nullptr || pInfo->cbData == 0) {
        return LogExit(kSignFunction, SCARD_E_INVALID_PARAMETER, ", pbData or cbData");
    }
    LogToFile(kSignFunction, fmt::format("cbData:'{}' pbData:'{}',", pInfo->cbData,
                                         BytesToSpacedHex({pInfo->pbData, pInfo->cbData})));
    SignatureAlgorithm algorithm;
    if (const EarlyExit exit = ChooseSignatureAlgorithm(*pInfo, key.ellipticCurve, algorithm)) {
        return *exit;
    }
    Bytes signature;
    // The key reference is worked out only now, from the index and key kind that
    // CheckSigningRequest stored and approved.
    if (const EarlyExit exit = SignOnCard(pCardData, BytesToSign(*pInfo, *algorithm.hashReference), algorithm,
                                          KeyReference(key), signature)) {
        return *exit;
    }
    return HandOverSignature(pCardData, *pInfo, std::move(signature), key.ellipticCurve);
}

DWORD CardRSADecrypt(PCARD_DATA pCardData, CARD_RSA_DECRYPT_INFO* pInfo) {
    constexpr const char* function = "CardRSADecrypt";
    if (pCardData == nullptr || pInfo == nullptr) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, " (CMR_413/414).");
    }
    // Version 0 is taken as version 1, and the change is written into the host's structure.
    if (pInfo->dwVersion == 0) {
        pInfo->dwVersion = 1;
    }
    // As with signing, the padding fields exist only from version 2 on, and each later read of
    // them depends on this flag.
    const bool hasPadding = pInfo->dwVersion >= 2;
    LogToFile(function,
              fmt::format("Entering the function, with parameters, bContainerIndex:'{}' cbData:'{}', "
                          "dwPaddingType:'{}' dwVersion:'{}'",
                          pInfo->bContainerIndex, pInfo->cbData, hasPadding ? pInfo->dwPaddingType : 0,
                          pInfo->dwVersion));
    // Version 2 is accepted from any host; version 1 is refused when the host's CARD_DATA is
    // version 7.
    if (!(pInfo->dwVersion == 2 ||
          (pInfo->dwVersion == 1 && pCardData->dwVersion != CARD_DATA_VERSION_SEVEN))) {
        return LogExit(function, ERROR_REVISION_MISMATCH, " (CMR_415).");
    }
    const auto* context = static_cast<const CardModuleContext*>(pCardData->pvVendorSpecific);
    if (context == nullptr) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    // This also proves that the container list is not empty, which the read of containers[0] below
    // needs.
    if (pInfo->bContainerIndex >= context->containers.size()) {
        return LogExit(function, SCARD_E_NO_KEY_CONTAINER, " (CMR_416).");
    }
    if (pInfo->dwKeySpec != AT_KEYEXCHANGE && pInfo->dwKeySpec != AT_SIGNATURE) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, " (CMR_417 case 1).");
    }
    const BYTE index = pInfo->bContainerIndex;
    // AT_KEYEXCHANGE belongs to container 0 alone. AT_SIGNATURE goes with container 1, and on an
    // identity card with container 2 too.
    const bool matching = pInfo->dwKeySpec == AT_KEYEXCHANGE
                              ? index == 0
                              : index == 1 || (index == 2 && context->isIdentityCard);
    if (!matching) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, " (CMR_417 case 2).");
    }
    if (pInfo->pbData == nullptr) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, " (CMR_418).");
    }
    // The minimum comes from a size in bits: 2048 asks for at least 256 bytes of cryptogram.
    if (pInfo->cbData < context->containers[0].wKeyExchangeKeySizeBits / 8u) {
        return LogExit(function, SCARD_E_INSUFFICIENT_BUFFER, " (not enough data).");
    }
    // OAEP is refused either way; whether padding information was supplied only changes the status
    // and the log text.
    if (hasPadding && pInfo->dwPaddingType == CARD_PADDING_OAEP) {
        if (pInfo->pPaddingInfo != nullptr) {
            return LogExit(function, SCARD_E_UNEXPECTED, ". OAEP padding not implemented.");
        }
        return LogExit(function, ERROR_INVALID_PARAMETER, " (pPaddingInfo).");
    }
    // Only a version-2 request with PKCS #1 padding gets past this point to the card.
    if (!hasPadding || pInfo->dwPaddingType != CARD_PADDING_PKCS1) {
        return LogExit(function, ERROR_INVALID_PARAMETER, ". None padding not implemented.");
    }
    // Declared outside the try because the plain text is still needed after the card exchange.
    SecretBytes plain;
    try {
        FineidApplication application(pCardData->hScard, GetCardTypeFromAtr(pCardData));
        // The reversal for the card is done on a copy, so a failed decryption leaves the host's
        // buffer unchanged.
        Bytes cryptogram(pInfo->pbData, pInfo->pbData + pInfo->cbData);
        std::reverse(cryptogram.begin(), cryptogram.end());
        plain = application.RsaDecipher(
            cryptogram, static_cast<std::uint16_t>(std::min<DWORD>(pInfo->cbData, 0xFFFF)), pInfo->dwKeySpec);
    } catch (const std::logic_error&) {
        // std::logic_error derives from std::exception, so its handler has to stand first to keep
        // its own status.
        return LogExit(function, SCARD_W_SECURITY_VIOLATION);
    } catch (const std::exception&) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    if (plain.empty()) {
        return LogExit(function, SCARD_E_UNEXPECTED, " (empty data vector)");
    }
    // The plain text goes back into the host's buffer, of which only cbData bytes are known to
    // exist; a longer result would be written past them.
    if (plain.size() > pInfo->cbData) {
        return LogExit(function, SCARD_E_UNEXPECTED, " (plain text longer than the cryptogram)");
    }
    // Back to the host's byte order, the counterpart of the reversal before the card call.
    std::reverse(plain.begin(), plain.end());
    std::memcpy(pInfo->pbData, plain.data(), plain.size());
    // The same field that gave the cryptogram's length now tells the host how much of the buffer
    // is plain text.
    pInfo->cbData = static_cast<DWORD>(plain.size());
    return LogExit(function, SCARD_S_SUCCESS);
}
