// The card's virtual file system and card properties, served from the acquired context.
#pragma once

#include "platform/CardMod.h"

DWORD CardReadFile(PCARD_DATA pCardData, const char* pszDirectoryName, const char* pszFileName, DWORD dwFlags,
                   PBYTE* ppbData, PDWORD pcbData);
DWORD CardEnumFiles(PCARD_DATA pCardData, const char* pszDirectoryName, char** pmszFileNames,
                    PDWORD pdwcbFileName, DWORD dwFlags);
DWORD CardGetFileInfo(PCARD_DATA pCardData, const char* pszDirectoryName, const char* pszFileName,
                      CARD_FILE_INFO* pCardFileInfo);
DWORD CardQueryFreeSpace(PCARD_DATA pCardData, DWORD dwFlags, CARD_FREE_SPACE_INFO* pCardFreeSpaceInfo);
DWORD CardGetProperty(PCARD_DATA pCardData, LPCWSTR wszProperty, PBYTE pbData, DWORD cbData,
                      PDWORD pdwDataLen, DWORD dwFlags);
DWORD CardSetProperty(PCARD_DATA pCardData, LPCWSTR wszProperty, PBYTE pbData, DWORD cbDataLen,
                      DWORD dwFlags);
