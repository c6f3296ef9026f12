#include "Signing.h"

#include "CardContext.h"
#include "CardModuleContext.h"
#include "CardTransactionHandler.h"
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

constexpr BYTE kSchemePkcs1 = 2;
constexpr BYTE kSchemeEcdsa = 4;
constexpr BYTE kSchemePss = 5;
constexpr DWORD kAcceptedSigningFlags = CARD_PADDING_INFO_PRESENT | CARD_BUFFER_SIZE_ONLY | 0x0000000F;

BYTE KeyReference(const CardModuleContext& context, BYTE index, bool ellipticCurve) {
    if (context.isIdentityCard) {
        return static_cast<BYTE>(index + 1);
    }
    if (ellipticCurve) {
        return index == 0 ? 0x91 : 0x93;
    }
    return index == 0 ? 0x81 : 0x82;
}

std::optional<BYTE> HashReferenceByName(std::u16string_view name) {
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

} // namespace

DWORD CardSignData(PCARD_DATA pCardData, CARD_SIGNING_INFO* pInfo) {
    constexpr const char* function = "CardSignData";
    if (pCardData == nullptr || pInfo == nullptr) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, ", pInfo or pCardData");
    }
    if (pCardData->hSCardCtx == 0) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, ", NoCardMode");
    }
    // A version-1 structure ends before the padding fields: they are not read.
    const bool hasPadding = pInfo->dwVersion >= 2;
    LogToFile(
        function,
        fmt::format("Entering the function, with parameters, bContainerIndex:'{}' dwSigningFlags:'{:#010x}', "
                    "dwVersion:'{}', dwKeySpec:'{}' \n dwPaddingType:'{:#010x}', pPaddingInfo:'{}', "
                    "aiHashAlg:'{}' ",
                    pInfo->bContainerIndex, pInfo->dwSigningFlags, pInfo->dwVersion, pInfo->dwKeySpec,
                    hasPadding ? pInfo->dwPaddingType : 0,
                    fmt::ptr(hasPadding ? pInfo->pPaddingInfo : nullptr), pInfo->aiHashAlg));
    if (pInfo->dwVersion != 1 && pInfo->dwVersion != 2) {
        return LogExit(function, ERROR_REVISION_MISMATCH, ", dwVersion");
    }
    if ((pInfo->dwSigningFlags & ~kAcceptedSigningFlags) != 0) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, ", dwSigningFlags");
    }
    const auto* context = static_cast<const CardModuleContext*>(pCardData->pvVendorSpecific);
    if (context == nullptr) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    const BYTE index = pInfo->bContainerIndex;
    if (index > 1 && !(index == 2 && context->isIdentityCard)) {
        return LogExit(function, SCARD_E_NO_KEY_CONTAINER);
    }
    const bool ellipticCurve = IsEllipticCurveCertificate(ContainerCertificate(*context, index));
    if (!ellipticCurve && pInfo->dwKeySpec != AT_KEYEXCHANGE && pInfo->dwKeySpec != AT_SIGNATURE) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, ", dwKeySpec RSA");
    }
    if (ellipticCurve && (pInfo->dwKeySpec < AT_ECDSA_P256 || pInfo->dwKeySpec > AT_ECDHE_P521)) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, ", dwKeySpec ECC");
    }
    if ((pInfo->dwSigningFlags & CARD_BUFFER_SIZE_ONLY) != 0) {
        const CONTAINER_MAP_RECORD& record = context->containers.at(index);
        const DWORD bits = index == 0 ? record.wKeyExchangeKeySizeBits : record.wSigKeySizeBits;
        pInfo->cbSignedData = ellipticCurve ? bits : bits / 8;
        pInfo->pbData = nullptr;
        return LogExit(function, SCARD_S_SUCCESS);
    }
    if (pInfo->pbData == nullptr || pInfo->cbData == 0) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, ", pbData or cbData");
    }
    LogToFile(function, fmt::format("cbData:'{}' pbData:'{}',", pInfo->cbData,
                                    BytesToSpacedHex({pInfo->pbData, pInfo->cbData})));
    const BYTE keyReference = KeyReference(*context, index, ellipticCurve);

    std::optional<BYTE> hashReference;
    BYTE scheme = 0;
    if ((pInfo->dwSigningFlags & CARD_PADDING_INFO_PRESENT) != 0) {
        if (!hasPadding) {
            return LogExit(function, SCARD_E_INVALID_PARAMETER, ", dwPaddingType");
        }
        switch (pInfo->dwPaddingType) {
        case CARD_PADDING_NONE:
            return LogExit(function, SCARD_E_UNSUPPORTED_FEATURE, ", padding none");
        case CARD_PADDING_PKCS1:
            scheme = kSchemePkcs1;
            break;
        case CARD_PADDING_PSS:
            scheme = kSchemePss;
            break;
        case CARD_PADDING_OAEP:
            return LogExit(function, SCARD_E_UNSUPPORTED_FEATURE, ", padding OAEP");
        default:
            return LogExit(function, SCARD_E_INVALID_PARAMETER, ", dwPaddingType");
        }
        // Both padding structures start with the hash name.
        if (pInfo->pPaddingInfo == nullptr) {
            return LogExit(function, SCARD_E_INVALID_PARAMETER, ", pPaddingInfo");
        }
        const LPCWSTR algorithm =
            static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(pInfo->pPaddingInfo)->pszAlgId;
        const std::u16string_view name =
            algorithm != nullptr ? std::u16string_view(algorithm) : u"SSL3_SHAMD5";
        hashReference = HashReferenceByName(name);
        if (!hashReference) {
            if (name == u"MD2" || name == u"MD4" || name == u"MD5") {
                return LogExit(function, SCARD_E_UNSUPPORTED_FEATURE, ", invalid hash algorithm");
            }
            // "unrecommended" is the intended wording of this exit line.
            return LogExit(function, SCARD_E_UNSUPPORTED_FEATURE, ", unrecommended algorithm");
        }
    }
    switch (pInfo->aiHashAlg) {
    case 0:
        break;
    case CALG_SHA1:
        hashReference = 0x10;
        scheme = kSchemePkcs1;
        break;
    case CALG_SHA_256:
        hashReference = 0x40;
        scheme = kSchemePkcs1;
        break;
    case CALG_SHA_384:
        hashReference = 0x50;
        scheme = kSchemePkcs1;
        break;
    case CALG_SHA_512:
        hashReference = 0x60;
        scheme = kSchemePkcs1;
        break;
    default:
        // "hashAldId" is the intended spelling of this exit line.
        return LogExit(function, SCARD_E_UNSUPPORTED_FEATURE, " invalid hash algorithm (hashAldId)");
    }
    if (ellipticCurve) {
        switch (pInfo->cbData) {
        case 20:
            hashReference = 0x10;
            break;
        case 28:
            hashReference = 0x30;
            break;
        case 32:
            hashReference = 0x40;
            break;
        case 48:
            hashReference = 0x50;
            break;
        case 64:
            hashReference = 0x60;
            break;
        default:
            // "algorihm" is the intended spelling of this exit line.
            return LogExit(function, SCARD_E_INVALID_PARAMETER, " invalid hash algorihm ECC");
        }
        scheme = kSchemeEcdsa;
    } else if (!hashReference) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, ", no hashing/signature algorithm.");
    }

    Bytes toSign(pInfo->pbData, pInfo->pbData + pInfo->cbData);
    if (*hashReference == 0x10 && pInfo->cbData == 36) {
        // MD5 and SHA-1 together: the card signs the SHA-1 part.
        toSign.erase(toSign.begin(), toSign.begin() + 16);
    }
    Bytes signature;
    try {
        CardTransactionHandler handler(pCardData->hScard);
        ApduExchange exchange =
            handler.ComputeSignature(toSign, *hashReference, scheme, keyReference,
                                     static_cast<unsigned>(GetCardTypeFromAtr(pCardData)));
        if (exchange.IsError()) {
            // A refusal the status-word table maps to 0 (61xx, 6Cxx) is still no signature.
            const DWORD status = exchange.status != 0 ? exchange.status : SCARD_E_UNEXPECTED;
            return LogExit(function, status, " from APDU");
        }
        signature = std::move(exchange.responseData);
    } catch (const std::bad_alloc&) {
        return LogExit(function, ERROR_NOT_ENOUGH_MEMORY);
    }
    if (signature.empty()) {
        return LogExit(function, SCARD_E_UNEXPECTED, ", no signature");
    }
    if (!ellipticCurve) {
        std::reverse(signature.begin(), signature.end());
    }
    HostBuffer buffer(pCardData, signature.size());
    if (!buffer) {
        return LogExit(function, ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(buffer.Get(), signature.data(), signature.size());
    const DWORD status = LogExit(function, SCARD_S_SUCCESS);
    pInfo->pbSignedData = buffer.Release();
    pInfo->cbSignedData = static_cast<DWORD>(signature.size());
    return status;
}

DWORD CardRSADecrypt(PCARD_DATA pCardData, CARD_RSA_DECRYPT_INFO* pInfo) {
    constexpr const char* function = "CardRSADecrypt";
    if (pCardData == nullptr || pInfo == nullptr) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, " (CMR_413/414).");
    }
    if (pInfo->dwVersion == 0) {
        pInfo->dwVersion = 1;
    }
    const bool hasPadding = pInfo->dwVersion >= 2;
    LogToFile(function,
              fmt::format("Entering the function, with parameters, bContainerIndex:'{}' cbData:'{}', "
                          "dwPaddingType:'{}' dwVersion:'{}'",
                          pInfo->bContainerIndex, pInfo->cbData, hasPadding ? pInfo->dwPaddingType : 0,
                          pInfo->dwVersion));
    if (!(pInfo->dwVersion == 2 ||
          (pInfo->dwVersion == 1 && pCardData->dwVersion != CARD_DATA_VERSION_SEVEN))) {
        return LogExit(function, ERROR_REVISION_MISMATCH, " (CMR_415).");
    }
    const auto* context = static_cast<const CardModuleContext*>(pCardData->pvVendorSpecific);
    if (context == nullptr) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    if (pInfo->bContainerIndex >= context->containers.size()) {
        return LogExit(function, SCARD_E_NO_KEY_CONTAINER, " (CMR_416).");
    }
    if (pInfo->dwKeySpec != AT_KEYEXCHANGE && pInfo->dwKeySpec != AT_SIGNATURE) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, " (CMR_417 case 1).");
    }
    const BYTE index = pInfo->bContainerIndex;
    const bool matching = pInfo->dwKeySpec == AT_KEYEXCHANGE
                              ? index == 0
                              : index == 1 || (index == 2 && context->isIdentityCard);
    if (!matching) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, " (CMR_417 case 2).");
    }
    if (pInfo->pbData == nullptr) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER, " (CMR_418).");
    }
    if (pInfo->cbData < context->containers[0].wKeyExchangeKeySizeBits / 8u) {
        return LogExit(function, SCARD_E_INSUFFICIENT_BUFFER, " (not enough data).");
    }
    if (hasPadding && pInfo->dwPaddingType == CARD_PADDING_OAEP) {
        if (pInfo->pPaddingInfo != nullptr) {
            return LogExit(function, SCARD_E_UNEXPECTED, ". OAEP padding not implemented.");
        }
        return LogExit(function, ERROR_INVALID_PARAMETER, " (pPaddingInfo).");
    }
    if (!hasPadding || pInfo->dwPaddingType != CARD_PADDING_PKCS1) {
        return LogExit(function, ERROR_INVALID_PARAMETER, ". None padding not implemented.");
    }
    SecretBytes plain;
    try {
        FineidApplication application(pCardData->hScard, GetCardTypeFromAtr(pCardData));
        Bytes cryptogram(pInfo->pbData, pInfo->pbData + pInfo->cbData);
        std::reverse(cryptogram.begin(), cryptogram.end());
        plain = application.RsaDecipher(
            cryptogram, static_cast<std::uint16_t>(std::min<DWORD>(pInfo->cbData, 0xFFFF)), pInfo->dwKeySpec);
    } catch (const std::logic_error&) {
        return LogExit(function, SCARD_W_SECURITY_VIOLATION);
    } catch (const std::exception&) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    if (plain.empty()) {
        return LogExit(function, SCARD_E_UNEXPECTED, " (empty data vector)");
    }
    if (plain.size() > pInfo->cbData) {
        return LogExit(function, SCARD_E_UNEXPECTED, " (plain text longer than the cryptogram)");
    }
    std::reverse(plain.begin(), plain.end());
    std::memcpy(pInfo->pbData, plain.data(), plain.size());
    pInfo->cbData = static_cast<DWORD>(plain.size());
    return LogExit(function, SCARD_S_SUCCESS);
}
