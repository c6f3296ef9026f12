// The card functions of the minidriver interface that a read-only card does not offer: each logs
// its entry and answers a fixed status, or one chosen by the PC/SC context handle.
#pragma once

#include "platform/CardMod.h"

DWORD CardDeleteContainer(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwReserved);
DWORD CardCreateContainer(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwFlags, DWORD dwKeySpec,
                          DWORD dwKeySize, PBYTE pbKeyData);
DWORD CardGetChallenge(PCARD_DATA pCardData, PBYTE* ppbChallengeData, PDWORD pcbChallengeData);
DWORD CardAuthenticateChallenge(PCARD_DATA pCardData, PBYTE pbResponseData, DWORD cbResponseData,
                                PDWORD pcAttemptsRemaining);
DWORD CardUnblockPin(PCARD_DATA pCardData, LPWSTR pwszUserId, PBYTE pbAuthenticationData,
                     DWORD cbAuthenticationData, PBYTE pbNewPinData, DWORD cbNewPinData, DWORD cRetryCount,
                     DWORD dwFlags);
DWORD CardChangeAuthenticator(PCARD_DATA pCardData, LPWSTR pwszUserId, PBYTE pbCurrentAuthenticator,
                              DWORD cbCurrentAuthenticator, PBYTE pbNewAuthenticator,
                              DWORD cbNewAuthenticator, DWORD cRetryCount, DWORD dwFlags,
                              PDWORD pcAttemptsRemaining);
DWORD CardDeauthenticate(PCARD_DATA pCardData, LPWSTR pwszUserId, DWORD dwFlags);
DWORD CardCreateDirectory(PCARD_DATA pCardData, const char* pszDirectoryName,
                          CARD_FILE_ACCESS_CONDITION AccessCondition);
DWORD CardDeleteDirectory(PCARD_DATA pCardData, const char* pszDirectoryName);
DWORD CardCreateFile(PCARD_DATA pCardData, const char* pszDirectoryName, const char* pszFileName,
                     DWORD cbInitialCreationSize, CARD_FILE_ACCESS_CONDITION AccessCondition);
DWORD CardWriteFile(PCARD_DATA pCardData, const char* pszDirectoryName, const char* pszFileName,
                    DWORD dwFlags, PBYTE pbData, DWORD cbData);
DWORD CardDeleteFile(PCARD_DATA pCardData, const char* pszDirectoryName, const char* pszFileName,
                     DWORD dwFlags);
DWORD CspGetDHAgreement(PCARD_DATA pCardData, PVOID hSecretAgreement, BYTE* pbSecretAgreementIndex,
                        DWORD* pdwFlags);
DWORD CardGetChallengeEx(PCARD_DATA pCardData, PIN_ID PinId, PBYTE* ppbChallengeData, PDWORD pcbChallengeData,
                         DWORD dwFlags);
DWORD CardChangeAuthenticatorEx(PCARD_DATA pCardData, DWORD dwFlags, PIN_ID dwAuthenticatingPinId,
                                PBYTE pbAuthenticatingPinData, DWORD cbAuthenticatingPinData,
                                PIN_ID dwTargetPinId, PBYTE pbTargetData, DWORD cbTargetData,
                                DWORD cRetryCount, PDWORD pcAttemptsRemaining);
DWORD CardDeauthenticateEx(PCARD_DATA pCardData, PIN_SET PinId, DWORD dwFlags);
DWORD CardSetContainerProperty(PCARD_DATA pCardData, BYTE bContainerIndex, LPCWSTR wszProperty, PBYTE pbData,
                               DWORD cbDataLen, DWORD dwFlags);
DWORD CspUnpadData(CARD_RSA_DECRYPT_INFO* pRSADecryptInfo, DWORD* pcbUnpaddedData, PBYTE* ppbUnpaddedData);
DWORD MDImportSessionKey(PCARD_DATA pCardData, LPCWSTR pwszBlobType, LPVOID pPaddingInfo, PBYTE pbInput,
                         DWORD cbInput, CARD_KEY_HANDLE* phKey);
DWORD MDEncryptData(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey, LPWSTR pwszSecureFunction,
                    LPVOID pPaddingInfo, DWORD dwFlags, PBYTE pbInput, DWORD cbInput, PVOID* ppEncryptedData,
                    PDWORD pcEncryptedData);
DWORD CardImportSessionKey(PCARD_DATA pCardData, BYTE bContainerIndex, LPVOID pPaddingInfo,
                           LPCWSTR pwszBlobType, PBYTE pbInput, DWORD cbInput, CARD_KEY_HANDLE* phKey,
                           DWORD dwFlags);
DWORD CardGetSharedKeyHandle(PCARD_DATA pCardData, PBYTE pbInput, DWORD cbInput, PBYTE* ppbOutput,
                             PDWORD pcbOutput, CARD_KEY_HANDLE* phKey);
DWORD CardGetAlgorithmProperty(PCARD_DATA pCardData, LPCWSTR pwszAlgId, LPCWSTR pwszProperty, PBYTE pbData,
                               DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags);
DWORD CardGetKeyProperty(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey, LPCWSTR pwszProperty, PBYTE pbData,
                         DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags);
DWORD CardSetKeyProperty(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey, LPCWSTR pwszProperty, PBYTE pbInput,
                         DWORD cbInput, DWORD dwFlags);
DWORD CardDestroyKey(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey);
DWORD CardProcessEncryptedData(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey, LPCWSTR pwszSecureFunction,
                               LPVOID pEncryptedData, DWORD cEncryptedData, PBYTE pbOutput, DWORD cbOutput,
                               PDWORD pdwOutputLen, DWORD dwFlags);
DWORD CardCreateContainerEx(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwFlags, DWORD dwKeySpec,
                            DWORD dwKeySize, PBYTE pbKeyData, PIN_ID PinId);
