// PIN verification on the card for Windows' providers.
#pragma once

#include "platform/CardMod.h"

// Two ways into the same verification: CardAuthenticatePin turns a user name into a PIN identifier
// and passes it on to CardAuthenticateEx.
DWORD CardAuthenticatePin(PCARD_DATA pCardData, LPWSTR pwszUserId, PBYTE pbPin, DWORD cbPin,
                          PDWORD pcAttemptsRemaining);
DWORD CardAuthenticateEx(PCARD_DATA pCardData, PIN_ID PinId, DWORD dwFlags, PBYTE pbPinData, DWORD cbPinData,
                         PBYTE* ppbSessionPin, PDWORD pcbSessionPin, PDWORD pcAttemptsRemaining);
