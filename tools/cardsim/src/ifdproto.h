// The local socket protocol between the reader driver and the simulator.
//
// One request per connection: [command u8][length u32 big-endian][payload];
// the answer: [status u8][length u32 big-endian][payload]. Status 0 is success, 1 means no card.
#pragma once

#include <cstdint>

namespace cardsim::ifd {

inline constexpr uint8_t kPresence = 'Q'; // answer payload: one byte, 1 when a card is present
inline constexpr uint8_t kPowerUp = 'P';  // answer payload: the ATR
inline constexpr uint8_t kPowerDown = 'D';
inline constexpr uint8_t kTransmit = 'T'; // payload: command APDU; answer payload: response APDU

inline constexpr uint8_t kOk = 0;
inline constexpr uint8_t kNoCard = 1;
inline constexpr uint8_t kBadRequest = 2;

inline constexpr uint32_t kMaxPayload = 65536 + 16;

} // namespace cardsim::ifd
