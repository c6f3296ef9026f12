// One reply of the card to a FINEID command.
#pragma once

#include "common/Bytes.h"

#include <cstdint>
#include <optional>

namespace VelmoraID::FINEID {

struct Response {
    // The reply must hold at least the two status bytes.
    explicit Response(const Bytes& reply);
    // Reply data may be deciphered data or an agreed secret.
    ~Response();
    Response(const Response&) = default;
    Response& operator=(const Response&) = default;

    std::optional<Bytes> data;
    BYTE sw1;
    BYTE sw2;
    std::uint16_t sw;
};

} // namespace VelmoraID::FINEID
