#pragma once

#include "fineid/Apdu.h"

namespace VelmoraID::FINEID {

// VERIFY of the PIN with a reference; without a PIN it asks for the PIN's state. The PIN goes
// (and its storage is wiped) once the card has answered, or with the object.
class Verify : public Apdu {
public:
    Verify(BYTE reference, int cardType, std::optional<SecretBytes> pin);
    std::string_view Name() const override { return "VERIFY"; }
    std::optional<Command> ProcessResponse(const Response& response) override;
    Command BuildCommand() const override;
    bool IsVerified() const { return verified; }
    bool IsBlocked() const { return blocked; }
    std::int32_t TriesLeft() const { return triesLeft; }
    BYTE Reference() const { return reference; }

private:
    BYTE reference;
    std::optional<SecretBytes> pin;
    bool verified = false;
    bool blocked = false;
    std::int32_t triesLeft = -1;
    bool sentPin;
};

} // namespace VelmoraID::FINEID
