#include "UnsupportedFunctions.h"

#include "common/Logger.h"
#include "platform/WinError.h"

namespace {

DWORD Fixed(const char* function, DWORD status) {
    LogToFile(function, "Entering the function");
    return status;
}

// A missing CARD_DATA counts like a missing context handle.
DWORD ByContext(const char* function, const CARD_DATA* pCardData) {
    LogToFile(function, "Entering the function");
    if (pCardData == nullptr || pCardData->hSCardCtx == 0) {
        return SCARD_E_INVALID_PARAMETER;
    }
    return SCARD_E_UNSUPPORTED_FEATURE;
}

} // namespace

DWORD CardDeleteContainer(PCARD_DATA pCardData, BYTE, DWORD) {
    return ByContext("CardDeleteContainer", pCardData);
}

DWORD CardCreateContainer(PCARD_DATA pCardData, BYTE, DWORD, DWORD, DWORD, PBYTE) {
    return ByContext("CardCreateContainer", pCardData);
}

DWORD CardGetChallenge(PCARD_DATA, PBYTE*, PDWORD) {
    return Fixed("CardGetChallenge", SCARD_E_UNSUPPORTED_FEATURE);
}

DWORD CardAuthenticateChallenge(PCARD_DATA, PBYTE, DWORD, PDWORD) {
    return Fixed("CardAuthenticateChallenge", SCARD_E_UNSUPPORTED_FEATURE);
}

DWORD CardUnblockPin(PCARD_DATA pCardData, LPWSTR, PBYTE, DWORD, PBYTE, DWORD, DWORD, DWORD) {
    return ByContext("CardUnblockPin", pCardData);
}

DWORD CardChangeAuthenticator(PCARD_DATA pCardData, LPWSTR, PBYTE, DWORD, PBYTE, DWORD, DWORD, DWORD,
                              PDWORD) {
    return ByContext("CardChangeAuthenticator", pCardData);
}

DWORD CardDeauthenticate(PCARD_DATA pCardData, LPWSTR, DWORD) {
    return ByContext("CardDeauthenticate", pCardData);
}

DWORD CardCreateDirectory(PCARD_DATA pCardData, const char*, CARD_FILE_ACCESS_CONDITION) {
    return ByContext("CardCreateDirectory", pCardData);
}

DWORD CardDeleteDirectory(PCARD_DATA pCardData, const char*) {
    return ByContext("CardDeleteDirectory", pCardData);
}

DWORD CardCreateFile(PCARD_DATA pCardData, const char*, const char*, DWORD, CARD_FILE_ACCESS_CONDITION) {
    return ByContext("CardCreateFile", pCardData);
}

DWORD CardWriteFile(PCARD_DATA pCardData, const char*, const char*, DWORD, PBYTE, DWORD) {
    return ByContext("CardWriteFile", pCardData);
}

DWORD CardDeleteFile(PCARD_DATA pCardData, const char*, const char*, DWORD) {
    return ByContext("CardDeleteFile", pCardData);
}

DWORD CspGetDHAgreement(PCARD_DATA pCardData, PVOID, BYTE*, DWORD*) {
    return ByContext("CspGetDHAgreement", pCardData);
}

DWORD CardGetChallengeEx(PCARD_DATA, PIN_ID, PBYTE*, PDWORD, DWORD) {
    return Fixed("CardGetChallengeEx", SCARD_E_UNSUPPORTED_FEATURE);
}

DWORD CardChangeAuthenticatorEx(PCARD_DATA, DWORD, PIN_ID, PBYTE, DWORD, PIN_ID, PBYTE, DWORD, DWORD,
                                PDWORD) {
    return Fixed("CardChangeAuthenticatorEx", SCARD_E_UNSUPPORTED_FEATURE);
}

DWORD CardDeauthenticateEx(PCARD_DATA pCardData, PIN_SET, DWORD) {
    return ByContext("CardDeauthenticateEx", pCardData);
}

DWORD CardSetContainerProperty(PCARD_DATA pCardData, BYTE, LPCWSTR, PBYTE, DWORD, DWORD) {
    return ByContext("CardSetContainerProperty", pCardData);
}

DWORD CspUnpadData(CARD_RSA_DECRYPT_INFO*, DWORD*, PBYTE*) {
    return Fixed("CspUnpadData", SCARD_E_UNEXPECTED);
}

DWORD MDImportSessionKey(PCARD_DATA, LPCWSTR, LPVOID, PBYTE, DWORD, CARD_KEY_HANDLE*) {
    return Fixed("MDImportSessionKey", SCARD_E_UNEXPECTED);
}

DWORD MDEncryptData(PCARD_DATA, CARD_KEY_HANDLE, LPWSTR, LPVOID, DWORD, PBYTE, DWORD, PVOID*, PDWORD) {
    return Fixed("MDEncryptData", SCARD_E_UNEXPECTED);
}

DWORD CardImportSessionKey(PCARD_DATA pCardData, BYTE, LPVOID, LPCWSTR, PBYTE, DWORD, CARD_KEY_HANDLE*,
                           DWORD) {
    return ByContext("CardImportSessionKey", pCardData);
}

DWORD CardGetSharedKeyHandle(PCARD_DATA, PBYTE, DWORD, PBYTE*, PDWORD, CARD_KEY_HANDLE*) {
    return Fixed("CardGetSharedKeyHandle", SCARD_E_UNEXPECTED);
}

DWORD CardGetAlgorithmProperty(PCARD_DATA, LPCWSTR, LPCWSTR, PBYTE, DWORD, PDWORD, DWORD) {
    return Fixed("CardGetAlgorithmProperty", SCARD_E_UNEXPECTED);
}

DWORD CardGetKeyProperty(PCARD_DATA, CARD_KEY_HANDLE, LPCWSTR, PBYTE, DWORD, PDWORD, DWORD) {
    return Fixed("CardGetKeyProperty", SCARD_E_UNEXPECTED);
}

DWORD CardSetKeyProperty(PCARD_DATA, CARD_KEY_HANDLE, LPCWSTR, PBYTE, DWORD, DWORD) {
    return Fixed("CardSetKeyProperty", SCARD_E_UNEXPECTED);
}

DWORD CardDestroyKey(PCARD_DATA, CARD_KEY_HANDLE) {
    return Fixed("CardDestroyKey", SCARD_E_UNEXPECTED);
}

DWORD CardProcessEncryptedData(PCARD_DATA, CARD_KEY_HANDLE, LPCWSTR, LPVOID, DWORD, PBYTE, DWORD, PDWORD,
                               DWORD) {
    return Fixed("CardProcessEncryptedData", SCARD_E_UNEXPECTED);
}

DWORD CardCreateContainerEx(PCARD_DATA pCardData, BYTE, DWORD, DWORD, DWORD, PBYTE, PIN_ID) {
    return ByContext("CardCreateContainerEx", pCardData);
}
