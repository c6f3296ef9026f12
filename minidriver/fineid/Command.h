// One command APDU of the FINEID command classes, serialised when it is built.
#pragma once

#include "common/Bytes.h"

#include <optional>

namespace VelmoraID::FINEID {

struct Command {
    // Data of more than 255 bytes does not fit a short APDU and raises std::length_error; present
    // but empty data is sent as no data at all.
    Command(BYTE cla, BYTE ins, BYTE p1, BYTE p2, std::optional<Bytes> data = std::nullopt,
            std::optional<BYTE> le = std::nullopt);
    ~Command();
    Command(const Command&) = default;
    Command& operator=(const Command&) = default;

    BYTE cla;
    BYTE ins;
    BYTE p1;
    BYTE p2;
    std::optional<BYTE> lc;
    std::optional<Bytes> data;
    std::optional<BYTE> le;
    Bytes bytes;
};

} // namespace VelmoraID::FINEID
