#include "VirtualFiles.h"

#include "CardModuleContext.h"
#include "ContainerFunctions.h"
#include "EarlyExit.h"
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

constexpr const char* kPropertyFunction = "CardGetProperty";

// A requirement line and SCARD_E_INVALID_PARAMETER.
DWORD RefuseProperty(const char* line) {
    ConsoleLogError(line);
    return LogExit(kPropertyFunction, SCARD_E_INVALID_PARAMETER);
}

// Which dwFlags a card property accepts.
bool NoFlags(DWORD flags) {
    return flags == 0;
}

bool AnyFlags(DWORD) {
    return true;
}

bool KeySpecFlags(DWORD flags) {
    return flags != 0 && flags <= AT_ECDHE_P521;
}

bool PinIdFlags(DWORD flags) {
    return FineidApplication::IsValidPinId(flags);
}

// 1 cipher operations, 2 asymmetric operations.
bool OperationKindFlags(DWORD flags) {
    return flags == 1 || flags == 2;
}

// The value of each card property, for flags its entry accepts, or the end of the call.
template <auto Value>
EarlyExit FixedValue(PCARD_DATA, DWORD, Bytes& value) {
    value = AsBytes(Value);
    return std::nullopt;
}

EarlyExit KeySizesValue(PCARD_DATA pCardData, DWORD keySpec, Bytes& value) {
    CARD_KEY_SIZES sizes{};
    sizes.dwVersion = CARD_KEY_SIZES_CURRENT_VERSION;
    CardQueryKeySizes(pCardData, keySpec, 0, &sizes);
    value = AsBytes(sizes);
    return std::nullopt;
}

EarlyExit CardIdentifierValue(PCARD_DATA pCardData, DWORD, Bytes& value) {
    PBYTE file = nullptr;
    DWORD size = 0;
    const DWORD status = CardReadFile(pCardData, nullptr, "cardid", 0, &file, &size);
    if (status != 0) {
        return LogExit(kPropertyFunction, status);
    }
    const HostBuffer owned = HostBuffer::Adopt(pCardData, file);
    value.assign(owned.Get(), owned.Get() + size);
    return std::nullopt;
}

EarlyExit PinInformationValue(PCARD_DATA, DWORD pinId, Bytes& value) {
    value = AsBytes(PinInformation(pinId));
    return std::nullopt;
}

EarlyExit PinListValue(PCARD_DATA, DWORD, Bytes& value) {
    DWORD pins = 0xFFFFFF00;
    for (DWORD n = 0; n < 8; ++n) {
        if (FineidApplication::IsValidPinId(n)) {
            pins |= 1u << n;
        }
    }
    value = AsBytes(pins);
    return std::nullopt;
}

EarlyExit AlgorithmsValue(PCARD_DATA, DWORD operationKind, Bytes& value) {
    value = operationKind == 1 ? WideMultiString(u"3DES_112") : Bytes{0, 0};
    return std::nullopt;
}

EarlyExit ChainingModesValue(PCARD_DATA, DWORD, Bytes& value) {
    value = WideMultiString(u"ChainingModeCBC");
    return std::nullopt;
}

EarlyExit UnsupportedWithExitLine(PCARD_DATA, DWORD, Bytes&) {
    return LogExit(kPropertyFunction, SCARD_E_UNSUPPORTED_FEATURE);
}

EarlyExit Unsupported(PCARD_DATA, DWORD, Bytes&) {
    return SCARD_E_UNSUPPORTED_FEATURE;
}

struct CardProperty {
    std::u16string_view name;
    bool (*acceptsFlags)(DWORD flags);
    EarlyExit (*value)(PCARD_DATA pCardData, DWORD flags, Bytes& value);
};

// Names are compared exactly, case included.
constexpr CardProperty kCardProperties[] = {
    {u"Free Space", NoFlags, FixedValue<CARD_FREE_SPACE_INFO{1, 0, 0, 0}>},
    {u"Capabilities", NoFlags, FixedValue<CARD_CAPABILITIES{1, TRUE, FALSE}>},
    {u"Key Sizes", KeySpecFlags, KeySizesValue},
    {u"Read Only Mode", NoFlags, FixedValue<DWORD{TRUE}>},
    {u"Supports Windows x.509 Enrollment", NoFlags, FixedValue<DWORD{TRUE}>},
    {u"Cache Mode", NoFlags, FixedValue<CP_CACHE_MODE_NO_CACHE>},
    {u"Card Identifier", NoFlags, CardIdentifierValue},
    {u"Card Serial Number", AnyFlags, UnsupportedWithExitLine},
    {u"PIN Information", PinIdFlags, PinInformationValue},
    {u"PIN List", NoFlags, PinListValue},
    {u"Authenticated State", AnyFlags, Unsupported},
    {u"PIN Strength Change", AnyFlags, Unsupported},
    {u"PIN Strength Unblock", AnyFlags, Unsupported},
    {u"PIN Strength Verify", PinIdFlags, FixedValue<CARD_PIN_STRENGTH_PLAINTEXT>},
    {u"Key Import Support", NoFlags, FixedValue<DWORD{0}>},
    {u"Algorithms", OperationKindFlags, AlgorithmsValue},
    {u"Padding Schemes", OperationKindFlags, FixedValue<DWORD{0}>},
    {u"Chaining Modes", OperationKindFlags, ChainingModesValue},
};

EarlyExit ReadCardProperty(PCARD_DATA pCardData, std::u16string_view name, DWORD flags, Bytes& value) {
    for (const CardProperty& property : kCardProperties) {
        if (property.name != name) {
            continue;
        }
        if (!property.acceptsFlags(flags)) {
            return RefuseProperty("CMR_329: dwFlags is invalid.");
        }
        return property.value(pCardData, flags, value);
    }
    return RefuseProperty("CMR_325: wszProperty is invalid.");
}

// The value goes through a buffer of the host's allocator, as the host's memory rules expect.
DWORD HandOutProperty(PCARD_DATA pCardData, const Bytes& value, PBYTE pbData, DWORD cbData,
                      PDWORD pdwDataLen) {
    HostBuffer work(pCardData, value.size());
    if (!work) {
        ConsoleLogError("CMR_21: Out-of-memory (PFN_CSP_ALLOC).");
        return LogExit(kPropertyFunction, ERROR_NOT_ENOUGH_MEMORY);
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
    return LogExit(kPropertyFunction, status);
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
    LogToFile(kPropertyFunction, "Entering the function");
    if (wszProperty != nullptr) {
        LogToFile(kPropertyFunction,
                  fmt::format("with parameters wszProperty: '{}'", HostText(WideToUtf8(wszProperty))));
    }
    if (pCardData == nullptr) {
        ConsoleLogError("CMR_324: pCardData is NULL.");
        return LogExit(kPropertyFunction, SCARD_E_INVALID_PARAMETER);
    }
    if (pCardData->hSCardCtx == 0) {
        return LogExit(kPropertyFunction, SCARD_E_INVALID_PARAMETER);
    }
    const FineidApplication application(pCardData->hScard, GetCardTypeFromAtr(pCardData));
    (void)application;
    if (wszProperty == nullptr) {
        return RefuseProperty("CMR_325: wszProperty is invalid.");
    }
    Bytes value;
    if (const EarlyExit exit = ReadCardProperty(pCardData, wszProperty, dwFlags, value)) {
        return *exit;
    }
    return HandOutProperty(pCardData, value, pbData, cbData, pdwDataLen);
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
