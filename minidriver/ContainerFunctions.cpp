/*
 * Describes the key containers of an acquired card to the host: public keys, PIN numbers and key
 * sizes. The data comes from the module context behind the card data, filled beforehand, and
 * nothing here talks to the card. CardGetContainerProperty hands its container info request to
 * CardGetContainerInfo, which turns the certificate's public key into an elliptic curve or RSA
 * blob. Blobs are allocated with the host's allocator and belong to the host once returned; until
 * then a HostBuffer holds them.
 */
#include "ContainerFunctions.h"

#include "CardContext.h"
#include "CardModuleContext.h"
#include "HostBuffer.h"
#include "common/Logger.h"
#include "common/TextUtils.h"
#include "platform/Crypt32.h"
#include "platform/WinError.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace {

const char16_t kContainerInfo[] = u"Container Info";
const char16_t kPinIdentifier[] = u"PIN Identifier";
const char16_t kAssociatedEcdhKey[] = u"Associated ECDH Key";

// The magic of the curve the point's length belongs to.
std::optional<ULONG> EccMagic(DWORD coordinateBytes, bool signature) {
    // Sizes are in whole bytes, so P-521 needs 66 of them (521 bits round up to 528). Other
    // lengths give nothing and the caller refuses the key.
    switch (coordinateBytes) {
    case 32:
        return signature ? BCRYPT_ECDSA_PUBLIC_P256_MAGIC : BCRYPT_ECDH_PUBLIC_P256_MAGIC;
    case 48:
        return signature ? BCRYPT_ECDSA_PUBLIC_P384_MAGIC : BCRYPT_ECDH_PUBLIC_P384_MAGIC;
    case 66:
        return signature ? BCRYPT_ECDSA_PUBLIC_P521_MAGIC : BCRYPT_ECDH_PUBLIC_P521_MAGIC;
    default:
        return std::nullopt;
    }
}

} // namespace

// Decodes an encoded RSA key into a blob from the host's allocator, which the caller must free or
// pass on. On a null return *pcbBlob tells why: nonzero means the allocation failed, zero that the
// key could not be decoded.
PBYTE DecodeRsaPublicKeyBlob(PCARD_DATA pCardData, DWORD cbPublicKey, const BYTE* pbPublicKey, DWORD* pcbBlob,
                             bool signature) {
    constexpr DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    DWORD size = 0;
    // The first call has no output buffer and only asks for the size. The lower bound makes sure
    // the header copied below lies inside the blob.
    if (!CryptDecodeObject(encoding, RSA_CSP_PUBLICKEYBLOB, pbPublicKey, cbPublicKey, 0, nullptr, &size) ||
        size < sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY)) {
        *pcbBlob = 0;
        return nullptr;
    }
    auto* blob = static_cast<PBYTE>(pCardData->pfnCspAlloc(size));
    *pcbBlob = size;
    if (blob == nullptr) {
        return nullptr;
    }
    // From here on a failure must free the blob and reset the size to 0, or the caller would take
    // it for an allocation failure.
    if (!CryptDecodeObject(encoding, RSA_CSP_PUBLICKEYBLOB, pbPublicKey, cbPublicKey, 0, blob, &size)) {
        pCardData->pfnCspFree(blob);
        *pcbBlob = 0;
        return nullptr;
    }
    // The algorithm in the header is set to match the container's role. Copying through a local
    // struct avoids accessing the byte buffer as a struct.
    PUBLICKEYSTRUC header{};
    std::memcpy(&header, blob, sizeof(header));
    header.aiKeyAlg = signature ? CALG_RSA_SIGN : CALG_RSA_KEYX;
    std::memcpy(blob, &header, sizeof(header));
    return blob;
}

DWORD CardGetContainerInfo(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwFlags,
                           CONTAINER_INFO* pContainerInfo) {
    constexpr const char* function = "CardGetContainerInfo";
    LogToFile(function, "Entering the function");
    if (pCardData == nullptr) {
        ConsoleLogDebug("CMR_377: pCardData is NULL");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pContainerInfo == nullptr) {
        ConsoleLogDebug("CMR_378: pContainerInfo is NULL");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (dwFlags != 0) {
        ConsoleLogDebug("CMR_380: dwFlags is nonzero");
        return SCARD_E_INVALID_PARAMETER;
    }
    LogToFile(function, fmt::format("with parameters, bContainerIndex:'{}' dwFlags:'{}', dwVersion:'{}'",
                                    bContainerIndex, dwFlags, pContainerInfo->dwVersion));
    const CardModuleContext* context = ContextOf(pCardData);
    if (context == nullptr) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    // Only an identity card has the third container, index 2.
    const BYTE highest = context->isIdentityCard ? 2 : 1;
    if (bContainerIndex > highest) {
        return LogExit(function, SCARD_E_NO_KEY_CONTAINER);
    }
    // Has to come before the struct is reset, which erases the version the caller passed in.
    if (pContainerInfo->dwVersion > CONTAINER_INFO_CURRENT_VERSION) {
        return ERROR_REVISION_MISMATCH;
    }
    *pContainerInfo = CONTAINER_INFO{};
    pContainerInfo->dwVersion = CONTAINER_INFO_CURRENT_VERSION;

    // Container 0 fills the key exchange fields and the others the signature fields. The two
    // references below let the rest of the function write without asking again which pair is
    // meant.
    const bool signature = bContainerIndex != 0;
    DWORD& length = signature ? pContainerInfo->cbSigPublicKey : pContainerInfo->cbKeyExPublicKey;
    PBYTE& blob = signature ? pContainerInfo->pbSigPublicKey : pContainerInfo->pbKeyExPublicKey;
    PCCERT_CONTEXT certificate = ContainerCertificate(*context, bContainerIndex);
    const CRYPT_BIT_BLOB& key = certificate->pCertInfo->SubjectPublicKeyInfo.PublicKey;
    if (IsEllipticCurveCertificate(certificate)) {
        // An uncompressed point: the format byte, then X and Y of equal length.
        const auto magic =
            key.cbData >= 3 && key.cbData % 2 == 1 ? EccMagic((key.cbData - 1) / 2, signature) : std::nullopt;
        if (!magic) {
            return LogExit(function, SCARD_E_UNEXPECTED);
        }
        // The blob is an 8-byte header plus the point without its format byte, so 8 - 1 = 7 more
        // than the key. A P-256 point of 65 bytes gives 72: the header and two coordinates of 32.
        length = key.cbData + 7;
        HostBuffer buffer(pCardData, length);
        if (!buffer) {
            return LogExit(function, ERROR_NOT_ENOUGH_MEMORY);
        }
        const BCRYPT_ECCKEY_BLOB header{*magic, (key.cbData - 1) / 2};
        std::memcpy(buffer.Get(), &header, sizeof(header));
        // Skips the format byte, as the blob holds only X followed by Y.
        std::memcpy(buffer.Get() + sizeof(header), key.pbData + 1, key.cbData - 1);
        // The exit is logged while the HostBuffer still owns the memory; ownership passes to the
        // caller's struct only after the last step that could fail.
        const DWORD status = LogExit(function, SCARD_S_SUCCESS);
        blob = buffer.Release();
        return status;
    }
    DWORD size = 0;
    HostBuffer buffer = HostBuffer::Adopt(
        pCardData, DecodeRsaPublicKeyBlob(pCardData, key.cbData, key.pbData, &size, signature));
    if (!buffer) {
        // A size with no blob is an allocation failure; no size, a key that does not decode.
        return LogExit(function, size != 0 ? ERROR_NOT_ENOUGH_MEMORY : SCARD_E_UNEXPECTED);
    }
    const DWORD status = LogExit(function, SCARD_S_SUCCESS);
    length = size;
    blob = buffer.Release();
    return status;
}

// Answers three named properties. Which error comes back depends on the order of the checks: the
// container index is judged first, then the name, and only for a known name the flags, buffer size
// and length pointer.
DWORD CardGetContainerProperty(PCARD_DATA pCardData, BYTE bContainerIndex, LPCWSTR wszProperty, PBYTE pbData,
                               DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags) {
    constexpr const char* function = "CardGetContainerProperty";
    LogToFile(function, "Entering the function");
    if (pCardData == nullptr) {
        LogExit(function, SCARD_E_INVALID_PARAMETER);
        ConsoleLogError("CMR_389: pCardData is NULL.");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pCardData->hSCardCtx == 0) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER);
    }
    if (wszProperty == nullptr) {
        ConsoleLogError("CMR_391: wszProperty is NULL or empty");
        return SCARD_E_INVALID_PARAMETER;
    }
    const std::u16string_view property(wszProperty);
    LogToFile(function, fmt::format("with parameters wszProperty: '{}'", HostText(WideToUtf8(property))));
    if (pbData == nullptr) {
        ConsoleLogError("CMR_392: pbData is NULL.");
        return SCARD_E_INVALID_PARAMETER;
    }
    const CardModuleContext* context = ContextOf(pCardData);
    if (context == nullptr) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    auto refuse = [&](DWORD status, const char* line) {
        LogExit(function, status);
        ConsoleLogError(line);
        return status;
    };
    // Also guards the later indexing of the container list.
    if (bContainerIndex >= context->containers.size()) {
        return refuse(SCARD_E_NO_KEY_CONTAINER, "CMR_390: bContainerIndex is invalid.");
    }
    // Takes the smallest buffer the property needs. It tests the length pointer, so it must run
    // before *pdwDataLen is written.
    auto checks = [&](DWORD minimum) -> DWORD {
        if (dwFlags != 0) {
            return refuse(SCARD_E_INVALID_PARAMETER, "CMR_393: dwFlags is invalid.");
        }
        if (cbData < minimum) {
            return refuse(SCARD_E_INSUFFICIENT_BUFFER, "CMR_395: cbData is too small.");
        }
        if (pdwDataLen == nullptr) {
            return refuse(SCARD_E_INVALID_PARAMETER, "CMR_396: pdwDataLen is NULL.");
        }
        return SCARD_S_SUCCESS;
    };
    if (property == kContainerInfo) {
        if (const DWORD status = checks(sizeof(CONTAINER_INFO)); status != 0) {
            return status;
        }
        auto* info = reinterpret_cast<CONTAINER_INFO*>(pbData);
        // The caller's buffer is input as well: CardGetContainerInfo reads the version from it
        // before filling it. The flags are already known to be zero here.
        const DWORD status = CardGetContainerInfo(pCardData, bContainerIndex, 0, info);
        if (status != 0) {
            return LogExit(function, status);
        }
        // The key blob goes back to the host's free should the exit line fail.
        PBYTE& slot = info->pbSigPublicKey != nullptr ? info->pbSigPublicKey : info->pbKeyExPublicKey;
        // Emptying the slot leaves one owner at a time, so the caller's struct does not point to a
        // blob that the guard may still free.
        HostBuffer blob = HostBuffer::Adopt(pCardData, std::exchange(slot, nullptr));
        const DWORD result = LogExit(function, SCARD_S_SUCCESS);
        *pdwDataLen = sizeof(CONTAINER_INFO);
        slot = blob.Release();
        return result;
    }
    if (property == kPinIdentifier) {
        if (const DWORD status = checks(sizeof(DWORD)); status != 0) {
            return status;
        }
        // A record may exist in the list without being marked valid, so a good index alone is not
        // enough.
        if ((context->containers[bContainerIndex].bFlags & CONTAINER_MAP_VALID_CONTAINER) == 0) {
            return refuse(SCARD_E_NO_KEY_CONTAINER, "CMR_390: bContainerIndex is invalid.");
        }
        if (bContainerIndex == 2 && !context->isIdentityCard) {
            return LogExit(function, SCARD_E_UNEXPECTED);
        }
        // Container 0 reports PIN 1, and containers 1 and 2 both report PIN 4. The value is copied
        // bytewise because the caller's buffer need not be aligned for a DWORD.
        const DWORD pinId = bContainerIndex == 0 ? 1 : 4;
        std::memcpy(pbData, &pinId, sizeof(pinId));
        *pdwDataLen = sizeof(pinId);
        return LogExit(function, SCARD_S_SUCCESS);
    }
    if (property == kAssociatedEcdhKey) {
        if (const DWORD status = checks(1); status != 0) {
            return status;
        }
        // No container has an associated key, so even a well-formed request ends here; the checks
        // above only let argument errors be reported first.
        return refuse(SCARD_E_NO_KEY_CONTAINER, "CMR_390: bContainerIndex is invalid.");
    }
    return refuse(SCARD_E_INVALID_PARAMETER, "CMR_391: wszProperty is invalid.");
}

// Reports one fixed size per key type, so minimum, default and maximum are equal. The general
// exchange and signature types take it from the card's container records, the curve types from the
// curve itself.
DWORD CardQueryKeySizes(PCARD_DATA pCardData, DWORD dwKeySpec, DWORD dwFlags, CARD_KEY_SIZES* pKeySizes) {
    constexpr const char* function = "CardQueryKeySizes";
    if (pCardData == nullptr || pKeySizes == nullptr) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER);
    }
    LogToFile(
        function,
        fmt::format("Entering the function, with parameters, dwKeySpec:'{}' dwFlags:'{}', dwVersion:'{}'",
                    dwKeySpec, dwFlags, pKeySizes->dwVersion));
    // This range is what lets the last else below stand for the two P-521 types alone.
    if (dwKeySpec < AT_KEYEXCHANGE || dwKeySpec > AT_ECDHE_P521) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER);
    }
    DWORD bits = 0;
    DWORD increment = 1;
    if (dwKeySpec == AT_KEYEXCHANGE || dwKeySpec == AT_SIGNATURE) {
        const CardModuleContext* context = ContextOf(pCardData);
        // Both records are required, whichever of the two is asked for, before either is indexed.
        if (context == nullptr || context->containers.size() < 2) {
            return LogExit(function, SCARD_E_UNEXPECTED);
        }
        bits = dwKeySpec == AT_KEYEXCHANGE ? context->containers[0].wKeyExchangeKeySizeBits
                                           : context->containers[1].wSigKeySizeBits;
        increment = 0;
    } else if (dwKeySpec == AT_ECDSA_P256 || dwKeySpec == AT_ECDHE_P256) {
        bits = 256;
    } else if (dwKeySpec == AT_ECDSA_P384 || dwKeySpec == AT_ECDHE_P384) {
        bits = 384;
    } else {
        bits = 521;
    }
    // The sizes are written before the flags and version are judged, so a call refused for either
    // still finds them filled in. The version field is left as the caller set it.
    pKeySizes->dwMinimumBitlen = bits;
    pKeySizes->dwDefaultBitlen = bits;
    pKeySizes->dwMaximumBitlen = bits;
    pKeySizes->dwIncrementalBitlen = increment;
    if (dwFlags != 0) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER);
    }
    // Versions 0 and 1 are both accepted.
    if (pKeySizes->dwVersion >= 2) {
        return LogExit(function, ERROR_REVISION_MISMATCH);
    }
    return LogExit(function, SCARD_S_SUCCESS);
}
