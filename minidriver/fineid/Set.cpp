/*
 * Builds the template for one of two key uses and takes only status 9000h as success; the
 * argument's type, DWORD or BYTE, picks the constructor, so a plain int would be ambiguous.
 */
#include "Set.h"

namespace VelmoraID::FINEID {

Set::Set(DWORD keySelector)
    : data(Bytes{0x80, 0x01, 0x1A, 0x84, 0x01, static_cast<BYTE>(keySelector == 1 ? 0x81 : 0x82)}) {}

Set::Set(BYTE keyReference) : data(Bytes{0x80, 0x04, 0xFF, 0x30, 0x04, 0x00, 0x84, 0x01, keyReference}) {}

std::optional<Command> Set::ProcessResponse(const Response& response) {
    success = response.sw == 0x9000;
    return Apdu::ProcessResponse(response);
}

Command Set::BuildCommand() const {
    return Command(0x00, 0x22, 0x41, crt, data);
}

} // namespace VelmoraID::FINEID
