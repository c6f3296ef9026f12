// The container card functions: public keys as Windows key blobs, container properties and key
// sizes, all from what the acquisition read.
#pragma once

#include "platform/CardMod.h"

DWORD CardGetContainerInfo(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwFlags,
                           CONTAINER_INFO* pContainerInfo);
DWORD CardGetContainerProperty(PCARD_DATA pCardData, BYTE bContainerIndex, LPCWSTR wszProperty, PBYTE pbData,
                               DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags);
DWORD CardQueryKeySizes(PCARD_DATA pCardData, DWORD dwKeySpec, DWORD dwFlags, CARD_KEY_SIZES* pKeySizes);

// The RSA public key as a PUBLICKEYBLOB from the host's allocator, or null.
PBYTE DecodeRsaPublicKeyBlob(PCARD_DATA pCardData, DWORD cbPublicKey, const BYTE* pbPublicKey, DWORD* pcbBlob,
                             bool signature);
