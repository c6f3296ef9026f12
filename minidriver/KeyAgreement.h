// Elliptic-curve key agreement with the card's authentication key, and key derivation from the
// agreed secrets kept in the card context.
#pragma once

#include "platform/CardMod.h"

DWORD CardConstructDHAgreement(PCARD_DATA pCardData, CARD_DH_AGREEMENT_INFO* pAgreementInfo);
DWORD CardDeriveKey(PCARD_DATA pCardData, CARD_DERIVE_KEY* pAgreementInfo);
DWORD CardDestroyDHAgreement(PCARD_DATA pCardData, BYTE bSecretAgreementIndex, DWORD dwFlags);
