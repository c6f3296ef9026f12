#include "VirtualFiles.h"

#include "CardModuleContext.h"
#include "ContainerFunctions.h"
#include "HostBuffer.h"
#include "common/CardTypes.h"
#include "common/Logger.h"
#include "common/TextUtils.h"
#include "fineid/FineidApplication.h"
#include "platform/User32.h"
#include "platform/WinError.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

using VelmoraID::FINEID::FineidApplication;

namespace {

bool SameName(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

struct VirtualFile {
    Bytes content;
    DWORD accessCondition;
};

Bytes CertificateBytes(PCCERT_CONTEXT certificate) {
    return Bytes(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
}

// The file of a directory ("mscp" or null for the root), or nothing. "msroots" is reported apart.
std::optional<VirtualFile> FindFile(const CardModuleContext& context, const char* directory,
                                    const char* name) {
    if (directory != nullptr) {
        if (SameName(name, "cmapfile")) {
            Bytes map(context.containers.size() * sizeof(CONTAINER_MAP_RECORD), 0);
            if (!map.empty()) {
                std::memcpy(map.data(), context.containers.data(), map.size());
            }
            return VirtualFile{map, EveryoneReadUserWriteAc};
        }
        if (SameName(name, "kxc00")) {
            return VirtualFile{CertificateBytes(context.authCertificate), EveryoneReadUserWriteAc};
        }
        if (SameName(name, "ksc01")) {
            return VirtualFile{CertificateBytes(context.signCertificate), EveryoneReadUserWriteAc};
        }
        if (SameName(name, "ksc02") && context.isIdentityCard) {
            return VirtualFile{CertificateBytes(context.secondSignCertificate), EveryoneReadUserWriteAc};
        }
        return std::nullopt;
    }
    if (SameName(name, "cardcf")) {
        return VirtualFile{Bytes(sizeof(CARD_CACHE_FILE_FORMAT), 0), EveryoneReadUserWriteAc};
    }
    if (SameName(name, "cardid")) {
        return VirtualFile{Bytes(context.cardId.begin(), context.cardId.end()), EveryoneReadAdminWriteAc};
    }
    if (SameName(name, "cardapps")) {
        return VirtualFile{Bytes{'m', 's', 'c', 'p', 0, 0, 0, 0}, EveryoneReadAdminWriteAc};
    }
    return std::nullopt;
}

Bytes NameList(std::initializer_list<const char*> names) {
    Bytes list;
    for (const char* name : names) {
        list.insert(list.end(), name, name + std::strlen(name) + 1);
    }
    list.push_back(0);
    return list;
}

Bytes WideMultiString(std::u16string_view text) {
    Bytes bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    return bytes;
}

template <typename T>
Bytes AsBytes(const T& value) {
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

PIN_INFO PinInformation(DWORD pinId) {
    PIN_INFO info{};
    info.dwVersion = PIN_INFO_CURRENT_VERSION;
    info.PinType = AlphaNumericPinType;
    info.PinCachePolicy.dwVersion = PIN_CACHE_POLICY_CURRENT_VERSION;
    switch (pinId) {
    case 1:
        info.PinPurpose = AuthenticationPin;
        info.dwChangePermission = 0x02;
        info.dwUnblockPermission = 0x08;
        info.PinCachePolicy.PinCachePolicyType = PinCacheNormal;
        break;
    case 2:
        info.PinPurpose = AdministratorPin;
        info.dwChangePermission = 0x04;
        info.dwUnblockPermission = 0x04;
        info.PinCachePolicy.PinCachePolicyType = PinCacheAlwaysPrompt;
        break;
    case 3:
        info.PinPurpose = UnblockOnlyPin;
        info.PinCachePolicy.PinCachePolicyType = PinCacheAlwaysPrompt;
        break;
    default:
        info.PinPurpose = DigitalSignaturePin;
        info.dwChangePermission = 0x18;
        info.dwUnblockPermission = 0x08;
        info.PinCachePolicy.PinCachePolicyType = PinCacheAlwaysPrompt;
        break;
    }
    return info;
}

} // namespace

DWORD CardReadFile(PCARD_DATA pCardData, const char* pszDirectoryName, const char* pszFileName, DWORD dwFlags,
                   PBYTE* ppbData, PDWORD pcbData) {
    constexpr const char* function = "CardReadFile";
    LogToFile(function, "Entering the function");
    if (pCardData == nullptr || pszFileName == nullptr || *pszFileName == '\0' || dwFlags != 0 ||
        ppbData == nullptr || pcbData == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pszDirectoryName != nullptr) {
        LogToFile(function,
                  fmt::format("function parameters, pszDirectoryName:'{}', pszFileName:'{}' dwFlags:'{}'",
                              HostText(pszDirectoryName), HostText(pszFileName), dwFlags));
    } else {
        LogToFile(function,
                  fmt::format("function parameters, pszDirectoryName:'NULL', pszFileName:'{}' dwFlags:'{}'",
                              HostText(pszFileName), dwFlags));
    }
    if (pszDirectoryName != nullptr && !SameName(pszDirectoryName, "mscp")) {
        return LogExit(function, SCARD_E_DIR_NOT_FOUND);
    }
    if (pszDirectoryName != nullptr && SameName(pszFileName, "msroots")) {
        return SCARD_E_UNEXPECTED;
    }
    const CardModuleContext* context = ContextOf(pCardData);
    if (context == nullptr) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    const std::optional<VirtualFile> file = FindFile(*context, pszDirectoryName, pszFileName);
    if (!file) {
        return LogExit(function, SCARD_E_FILE_NOT_FOUND);
    }
    if (pszDirectoryName != nullptr && SameName(pszFileName, "cmapfile") && context->containers.empty()) {
        return LogExit(function, SCARD_E_UNEXPECTED);
    }
    HostBuffer buffer(pCardData, file->content.size());
    if (!buffer) {
        return LogExit(function, ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(buffer.Get(), file->content.data(), file->content.size());
    const DWORD status = LogExit(function, SCARD_S_SUCCESS);
    *pcbData = static_cast<DWORD>(file->content.size());
    *ppbData = buffer.Release();
    return status;
}

DWORD CardEnumFiles(PCARD_DATA pCardData, const char* pszDirectoryName, char** pmszFileNames,
                    PDWORD pdwcbFileName, DWORD dwFlags) {
    LogToFile("CardEnumFiles", "Entering the function");
    if (dwFlags != 0 || pCardData == nullptr || pmszFileNames == nullptr || pdwcbFileName == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    Bytes list;
    if (pszDirectoryName == nullptr) {
        list = NameList({"cardapps", "cardcf", "cardid"});
    } else {
        const std::size_t length = std::strlen(pszDirectoryName);
        if (length < 1 || length > 8) {
            return SCARD_E_INVALID_PARAMETER;
        }
        if (!SameName(pszDirectoryName, "mscp")) {
            return SCARD_E_DIR_NOT_FOUND;
        }
        const CardModuleContext* context = ContextOf(pCardData);
        if (context == nullptr) {
            return SCARD_E_UNEXPECTED;
        }
        list = context->isIdentityCard ? NameList({"cmapfile", "kxc00", "ksc01", "ksc02"})
                                       : NameList({"cmapfile", "kxc00", "ksc01"});
    }
    auto* buffer = static_cast<char*>(pCardData->pfnCspAlloc(list.size()));
    if (buffer == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(buffer, list.data(), list.size());
    *pdwcbFileName = static_cast<DWORD>(list.size());
    *pmszFileNames = buffer;
    return SCARD_S_SUCCESS;
}

DWORD CardGetFileInfo(PCARD_DATA pCardData, const char* pszDirectoryName, const char* pszFileName,
                      CARD_FILE_INFO* pCardFileInfo) {
    LogToFile("CardGetFileInfo", "Entering the function");
    if (pCardData == nullptr) {
        ConsoleLogDebug("CMR_251: pCardData is NULL");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pszFileName == nullptr || *pszFileName == '\0') {
        ConsoleLogDebug("CMR_252: pszFileName is NULL or empty");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pCardFileInfo == nullptr) {
        ConsoleLogDebug("CMR_253: pCardFileInfo is NULL");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pCardFileInfo->dwVersion >= 2) {
        ConsoleLogDebug(
            fmt::format("CMR_260: pCardFileInfo version {} not supported", pCardFileInfo->dwVersion));
        return ERROR_REVISION_MISMATCH;
    }
    pCardFileInfo->AccessCondition = EveryoneReadUserWriteAc;
    pCardFileInfo->dwVersion = pCardData->dwVersion;
    if (pszDirectoryName != nullptr && !SameName(pszDirectoryName, "mscp")) {
        return SCARD_E_DIR_NOT_FOUND;
    }
    const CardModuleContext* context = ContextOf(pCardData);
    if (context == nullptr) {
        return SCARD_E_UNEXPECTED;
    }
    const std::optional<VirtualFile> file = FindFile(*context, pszDirectoryName, pszFileName);
    if (!file) {
        return SCARD_E_FILE_NOT_FOUND;
    }
    pCardFileInfo->cbFileSize = static_cast<DWORD>(file->content.size());
    pCardFileInfo->AccessCondition = file->accessCondition;
    return SCARD_S_SUCCESS;
}

DWORD CardQueryFreeSpace(PCARD_DATA pCardData, DWORD dwFlags, CARD_FREE_SPACE_INFO* pCardFreeSpaceInfo) {
    LogToFile("CardQueryFreeSpace", "Entering the function");
    if (dwFlags != 0 || pCardData == nullptr || pCardFreeSpaceInfo == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pCardFreeSpaceInfo->dwVersion >= 2) {
        ConsoleLogDebug(fmt::format("CMR_314: pCardFreeSpaceInfo version {} is not supported",
                                    pCardFreeSpaceInfo->dwVersion));
        return ERROR_REVISION_MISMATCH;
    }
    *pCardFreeSpaceInfo = CARD_FREE_SPACE_INFO{1, 0, 0, 2};
    return SCARD_S_SUCCESS;
}

DWORD CardGetProperty(PCARD_DATA pCardData, LPCWSTR wszProperty, PBYTE pbData, DWORD cbData,
                      PDWORD pdwDataLen, DWORD dwFlags) {
    constexpr const char* function = "CardGetProperty";
    LogToFile(function, "Entering the function");
    if (wszProperty != nullptr) {
        LogToFile(function,
                  fmt::format("with parameters wszProperty: '{}'", HostText(WideToUtf8(wszProperty))));
    }
    if (pCardData == nullptr) {
        ConsoleLogError("CMR_324: pCardData is NULL.");
        return LogExit(function, SCARD_E_INVALID_PARAMETER);
    }
    if (pCardData->hSCardCtx == 0) {
        return LogExit(function, SCARD_E_INVALID_PARAMETER);
    }
    const FineidApplication application(pCardData->hScard, GetCardTypeFromAtr(pCardData));
    (void)application;
    auto refuse = [&](const char* line) {
        ConsoleLogError(line);
        return LogExit(function, SCARD_E_INVALID_PARAMETER);
    };
    if (wszProperty == nullptr) {
        return refuse("CMR_325: wszProperty is invalid.");
    }
    const std::u16string_view property(wszProperty);
    const CardModuleContext* context = ContextOf(pCardData);

    Bytes value;
    if (property == u"Free Space") {
        if (dwFlags != 0) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = AsBytes(CARD_FREE_SPACE_INFO{1, 0, 0, 0});
    } else if (property == u"Capabilities") {
        if (dwFlags != 0) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = AsBytes(CARD_CAPABILITIES{1, TRUE, FALSE});
    } else if (property == u"Key Sizes") {
        if (dwFlags == 0 || dwFlags > AT_ECDHE_P521) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        CARD_KEY_SIZES sizes{};
        sizes.dwVersion = CARD_KEY_SIZES_CURRENT_VERSION;
        CardQueryKeySizes(pCardData, dwFlags, 0, &sizes);
        value = AsBytes(sizes);
    } else if (property == u"Read Only Mode" || property == u"Supports Windows x.509 Enrollment") {
        if (dwFlags != 0) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = AsBytes(DWORD{TRUE});
    } else if (property == u"Cache Mode") {
        if (dwFlags != 0) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = AsBytes(CP_CACHE_MODE_NO_CACHE);
    } else if (property == u"Card Identifier") {
        if (dwFlags != 0) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        PBYTE file = nullptr;
        DWORD size = 0;
        const DWORD status = CardReadFile(pCardData, nullptr, "cardid", 0, &file, &size);
        if (status != 0) {
            return LogExit(function, status);
        }
        const HostBuffer owned = HostBuffer::Adopt(pCardData, file);
        value.assign(owned.Get(), owned.Get() + size);
    } else if (property == u"Card Serial Number") {
        return LogExit(function, SCARD_E_UNSUPPORTED_FEATURE);
    } else if (property == u"PIN Information") {
        if (!FineidApplication::IsValidPinId(dwFlags)) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = AsBytes(PinInformation(dwFlags));
    } else if (property == u"PIN List") {
        if (dwFlags != 0) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        DWORD pins = 0xFFFFFF00;
        for (DWORD n = 0; n < 8; ++n) {
            if (FineidApplication::IsValidPinId(n)) {
                pins |= 1u << n;
            }
        }
        value = AsBytes(pins);
    } else if (property == u"Authenticated State" || property == u"PIN Strength Change" ||
               property == u"PIN Strength Unblock") {
        return SCARD_E_UNSUPPORTED_FEATURE;
    } else if (property == u"PIN Strength Verify") {
        if (!FineidApplication::IsValidPinId(dwFlags)) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = AsBytes(CARD_PIN_STRENGTH_PLAINTEXT);
    } else if (property == u"Key Import Support") {
        if (dwFlags != 0) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = AsBytes(DWORD{0});
    } else if (property == u"Algorithms") {
        if (dwFlags == 1) {
            value = WideMultiString(u"3DES_112");
        } else if (dwFlags == 2) {
            value = Bytes{0, 0};
        } else {
            return refuse("CMR_329: dwFlags is invalid.");
        }
    } else if (property == u"Padding Schemes") {
        if (dwFlags != 1 && dwFlags != 2) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = AsBytes(DWORD{0});
    } else if (property == u"Chaining Modes") {
        if (dwFlags != 1 && dwFlags != 2) {
            return refuse("CMR_329: dwFlags is invalid.");
        }
        value = WideMultiString(u"ChainingModeCBC");
    } else {
        return refuse("CMR_325: wszProperty is invalid.");
    }
    (void)context;

    // The value goes through a buffer of the host's allocator, as the host's memory rules expect.
    HostBuffer work(pCardData, value.size());
    if (!work) {
        ConsoleLogError("CMR_21: Out-of-memory (PFN_CSP_ALLOC).");
        return LogExit(function, ERROR_NOT_ENOUGH_MEMORY);
    }
    std::memcpy(work.Get(), value.data(), value.size());
    DWORD status = SCARD_S_SUCCESS;
    if (pbData == nullptr) {
        ConsoleLogError("CMR_326: pbData is NULL.");
        status = SCARD_E_INVALID_PARAMETER;
    } else if (value.size() > cbData) {
        ConsoleLogError("CMR_327: cbData is too small.");
        status = SCARD_E_INSUFFICIENT_BUFFER;
    } else if (pdwDataLen == nullptr) {
        ConsoleLogError("CMR_328: pdwDataLen is NULL.");
        status = SCARD_E_INVALID_PARAMETER;
    } else {
        *pdwDataLen = static_cast<DWORD>(value.size());
        std::memcpy(pbData, work.Get(), value.size());
    }
    return LogExit(function, status);
}

DWORD CardSetProperty(PCARD_DATA pCardData, LPCWSTR wszProperty, PBYTE pbData, DWORD cbDataLen,
                      DWORD dwFlags) {
    if (pCardData == nullptr || wszProperty == nullptr || *wszProperty == 0) {
        return SCARD_E_INVALID_PARAMETER;
    }
    const std::u16string_view property(wszProperty);
    LogToFile(
        "CardSetProperty",
        fmt::format("Entering the function, with parameters, wszProperty:'{}', dwFlags:'{}', cbDataLen:'{}'",
                    HostText(WideToUtf8(property)), dwFlags, cbDataLen));
    if (property == u"PIN Context String") {
        return dwFlags == 0 ? SCARD_S_SUCCESS : SCARD_E_INVALID_PARAMETER;
    }
    if (pbData == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (property == u"Parent Window") {
        if (cbDataLen != sizeof(HWND) || dwFlags != 0) {
            return SCARD_E_INVALID_PARAMETER;
        }
        HWND window = nullptr;
        std::memcpy(&window, pbData, sizeof(window));
        return window == nullptr || IsWindow(window) ? SCARD_S_SUCCESS : SCARD_E_INVALID_PARAMETER;
    }
    for (std::u16string_view refused :
         {u"Read Only Mode", u"Cache Mode", u"Supports Windows x.509 Enrollment", u"Card Identifier",
          u"Card Serial Number", u"PIN Information", u"PIN Strength Verify", u"PIN Strength Change",
          u"PIN Strength Unblock"}) {
        if (property == refused) {
            return SCARD_E_UNSUPPORTED_FEATURE;
        }
    }
    return SCARD_E_INVALID_PARAMETER;
}
