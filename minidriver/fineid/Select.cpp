/*
 * Turns a mode into P1 and the data field of a SELECT command and keeps the data of the latest
 * reply for the caller.
 */
#include "Select.h"

namespace VelmoraID::FINEID {

const Bytes MasterFilePath = {0x3F, 0x00};

Select::Select(int mode, std::optional<Bytes> identifier)
    : p1(mode == 0x80 ? 0x00 : static_cast<BYTE>(mode)), p2(0x0C),
      data(mode == 0 ? std::optional<Bytes>(MasterFilePath) : std::move(identifier)) {}

std::optional<Command> Select::ProcessResponse(const Response& response) {
    responseData = response.data;
    return Apdu::ProcessResponse(response);
}

// No member function sets le, so the command is built without an expected length.
Command Select::BuildCommand() const {
    return Command(0x00, 0xA4, p1, p2, data, le);
}

} // namespace VelmoraID::FINEID
