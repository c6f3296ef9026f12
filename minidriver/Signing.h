// The card's private-key operations for Windows' providers: signatures and RSA decryption.
#pragma once

#include "platform/CardMod.h"

DWORD CardSignData(PCARD_DATA pCardData, CARD_SIGNING_INFO* pInfo);
DWORD CardRSADecrypt(PCARD_DATA pCardData, CARD_RSA_DECRYPT_INFO* pInfo);
