// Card context acquisition and release, and the helpers that name and size the containers.
#pragma once

#include "common/Bytes.h"
#include "platform/CardMod.h"
#include "platform/Crypt32.h"

#include <array>
#include <atomic>
#include <optional>
#include <string>

extern "C" DWORD CardAcquireContext(PCARD_DATA pCardData, DWORD dwFlags);
DWORD CardDeleteContext(PCARD_DATA pCardData);
DWORD CardQueryCapabilities(PCARD_DATA pCardData, CARD_CAPABILITIES* pCardCapabilities);

// Set while an acquisition runs the Active Directory pairing.
extern std::atomic_flag RegisterCardRunning;

// The first 16 bytes of SHA-256; nothing when the hash could not be computed.
std::optional<std::array<BYTE, 16>> Sha256Prefix16(const Bytes& bytes);
// Writes the name-based GUID text of a container; false (nothing written) when hashing failed.
bool MakeContainerGuid(const std::string& containerName, WCHAR (&wszGuid)[MAX_CONTAINER_NAME_LEN + 1]);
// Key size in bits: 0 for an undecodable key; ERROR_NOT_ENOUGH_MEMORY in *status when the host's
// allocator failed.
WORD GetContainerKeySizeBits(PCARD_DATA pCardData, PCCERT_CONTEXT certificate, DWORD* status = nullptr);
bool IsEllipticCurveCertificate(PCCERT_CONTEXT certificate);
