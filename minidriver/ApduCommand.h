// One short ISO 7816-4 command APDU of the record layer and its builders.
#pragma once

#include "common/Bytes.h"

#include <cstdint>
#include <optional>

// The largest data field of a short APDU.
inline constexpr std::size_t SINGLE_APDU_DATAFIELD_MAX_SIZE = 255;

struct ApduCommand {
    BYTE cla = 0;
    BYTE ins = 0;
    BYTE p1 = 0;
    BYTE p2 = 0;
    BYTE lc = 0; // informational; Serialize computes Lc from data
    Bytes data;
    std::optional<BYTE> le;

    // The bytes to send: header, Lc and data for 1 to 255 data bytes, then Le when present.
    // A command with more data than fits a short APDU is refused: the result is empty.
    Bytes Serialize() const;
};

ApduCommand MakeSelectApdu(BYTE p1, BYTE p2, const Bytes& data);
ApduCommand MakeSelectPkcs15ApplicationApdu();
ApduCommand MakeGetResponseApdu(BYTE le);
ApduCommand MakeReadBinaryApdu(BYTE p1, BYTE p2, BYTE le);
ApduCommand MakeMseSetApdu(BYTE algorithmBitsA, BYTE algorithmBitsB, BYTE keyReference);
ApduCommand MakePsoHashApdu(const Bytes& hash);
ApduCommand MakePsoComputeSignatureApdu(const Bytes& data);
