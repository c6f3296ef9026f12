// One command of the record layer with everything the card answered to it.
#pragma once

#include "ApduCommand.h"
#include "StatusWordEntry.h"

#include <cstdint>

class ApduExchange {
public:
    explicit ApduExchange(ApduCommand command);
    // An exchange that carries nothing but a status code (results of transaction calls).
    explicit ApduExchange(DWORD status);

    // Folds one reply into the exchange: data appended, status word and status replaced.
    void ParseResponse(const Bytes& reply);
    bool IsSuccess() const;
    bool IsError() const;
    // After 61 xx: xx, or 256 for 61 00; otherwise 0.
    int GetBytesRemaining() const;
    // The file size from an FCP template (62: 80, else 81), or 0.
    std::uint32_t GetFileSizeFromFcp() const;

    ApduCommand command;
    StatusWordEntry statusWordEntry;
    DWORD status = 0;
    BYTE sw1 = 0;
    BYTE sw2 = 0;
    Bytes responseData;
};
