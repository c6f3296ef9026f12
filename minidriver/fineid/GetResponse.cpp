/*
 * Sends GET RESPONSE (C0h) with the caller's optional expected length and counts a 90xx status as
 * success before the base class handles the reply.
 */
#include "GetResponse.h"

namespace VelmoraID::FINEID {

GetResponse::GetResponse(std::optional<BYTE> le) : le(le) {}

std::optional<Command> GetResponse::ProcessResponse(const Response& response) {
    success = response.sw1 == 0x90;
    return Apdu::ProcessResponse(response);
}

Command GetResponse::BuildCommand() const {
    return Command(0x00, 0xC0, 0x00, 0x00, std::nullopt, le);
}

} // namespace VelmoraID::FINEID
