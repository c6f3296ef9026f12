/*
 * Builds the card's decipher command and keeps the plain data of its reply, asking for it with GET
 * RESPONSE when the card answers 61xx.
 */
#include "Decipher.h"

#include "GetResponse.h"

namespace VelmoraID::FINEID {

Decipher::Decipher(std::optional<Bytes> data, BYTE le, bool chained) : cla(chained ? 0x10 : 0x00) {
    if (chained && data) {
        // The indicator takes one of the 255 data bytes, so a chained part can hold at most 254
        // bytes of cryptogram.
        data->insert(data->begin(), 0x81);
    }
    this->data = std::move(data);
    if (!chained) {
        this->le = le;
    }
}

std::optional<Command> Decipher::ProcessResponse(const Response& response) {
    // Set on each reply, so the fallback to 0x9000 in ExchangeApdu does not apply; after 61xx the
    // verdict stays false until a later reply succeeds.
    success = false;
    if (response.sw1 == 0x61) {
        return GetResponse(response.sw2).BuildCommand();
    }
    if (response.sw == 0x9000 || response.sw == 0x6282) {
        success = true;
        if (response.data) {
            plainData = SecretBytes(*response.data);
        }
    }
    return Apdu::ProcessResponse(response);
}

Command Decipher::BuildCommand() const {
    return Command(cla, 0x2A, 0x80, 0x86, data, le);
}

} // namespace VelmoraID::FINEID
