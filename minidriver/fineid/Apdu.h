// The base of the FINEID command classes: one object per card command, which builds its command,
// interprets the replies and asks for further commands (GET RESPONSE) itself.
#pragma once

#include "fineid/Command.h"
#include "fineid/Response.h"
#include "platform/WinScard.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace VelmoraID::FINEID {

// An exchange that asks for more turns than this is a card fault.
inline constexpr int kMaxExchangeTurns = 128;

class Apdu {
public:
    // Runs the exchange over SCardTransmit until the object asks for no further command. A failed
    // transmission raises std::system_error "Failed to transmit data."; a reply without a status
    // word or an endless chain of turns ends the exchange as a failure.
    Apdu& ExchangeApdu(SCARDHANDLE hCard, SCARD_IO_REQUEST ioRequest);
    bool Succeeded() const { return success.value(); }
    std::uint16_t StatusWord() const { return statusWord.value(); }

    virtual std::string_view Name() const = 0;
    virtual std::optional<Command> ProcessResponse(const Response& response);
    virtual Command BuildCommand() const = 0;

protected:
    Apdu() = default;
    // Objects live on their caller's stack and are never deleted through the base.
    ~Apdu() = default;
    Apdu(const Apdu&) = delete;
    Apdu& operator=(const Apdu&) = delete;

    std::optional<bool> success;
    std::optional<std::uint16_t> statusWord;
};

} // namespace VelmoraID::FINEID
