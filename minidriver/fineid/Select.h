#pragma once

#include "fineid/Apdu.h"

namespace VelmoraID::FINEID {

// The master file path 3F 00.
extern const Bytes MasterFilePath;

// SELECT with P2 0C. Mode 0 selects the master file, 0x80 sends the identifier with P1 00, any
// other mode is P1 itself (4: application identifier, 1: child directory).
class Select : public Apdu {
public:
    Select(int mode, std::optional<Bytes> identifier);
    std::string_view Name() const override { return "SELECT"; }
    std::optional<Command> ProcessResponse(const Response& response) override;
    Command BuildCommand() const override;
    const std::optional<Bytes>& ResponseData() const { return responseData; }

private:
    BYTE p1;
    BYTE p2;
    std::optional<Bytes> data;
    std::optional<BYTE> le;
    std::optional<Bytes> responseData;
};

} // namespace VelmoraID::FINEID
