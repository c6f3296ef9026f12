/*
 * Sends a PIN, or a query without one, to the card and turns the status word into a verified flag,
 * a blocked flag and a count of tries left.
 */
#include "Verify.h"

#include "common/CardTypes.h"

namespace VelmoraID::FINEID {

// pin is declared before sentPin, so sentPin is computed from the member after the move. It
// outlives the PIN, which the first reply clears.
Verify::Verify(BYTE reference, int cardType, std::optional<SecretBytes> pin)
    : reference(static_cast<BYTE>(cardType == AtrOberthurCosmoV7 ? reference + 0x80 : reference)),
      pin(std::move(pin)), sentPin(this->pin.has_value() && !this->pin->empty()) {}

std::optional<Command> Verify::ProcessResponse(const Response& response) {
    pin.reset();
    success = true;
    if (response.sw == 0x9000) {
        verified = true;
    } else if (response.sw == 0x6983) {
        triesLeft = 0;
    } else if (response.sw == 0x6984) {
        blocked = true;
        triesLeft = 0;
    } else if (response.sw == 0x6300) {
    } else if (response.sw1 == 0x63 && (response.sw2 & 0xF0) == 0xC0) {
        triesLeft = response.sw2 & 0x0F;
        // 63C0h means blocked only for a query; after a sent PIN it just sets the tries to 0.
        // 63C2h leaves 2 tries.
        blocked = triesLeft == 0 && !sentPin;
    } else {
        success = false;
    }
    return Apdu::ProcessResponse(response);
}

Command Verify::BuildCommand() const {
    // The command's bytes are wiped by the command itself.
    return Command(0x00, 0x20, 0x00, reference,
                   pin ? std::optional<Bytes>(std::in_place, pin->begin(), pin->end()) : std::nullopt);
}

} // namespace VelmoraID::FINEID
