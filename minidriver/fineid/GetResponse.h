/*
 * Declares the command that fetches pending reply data, with an expected length that is fixed at
 * construction and may be absent.
 */
#pragma once

#include "fineid/Apdu.h"

namespace VelmoraID::FINEID {

class GetResponse : public Apdu {
public:
    explicit GetResponse(std::optional<BYTE> le);
    std::string_view Name() const override { return "GET RESPONSE"; }
    std::optional<Command> ProcessResponse(const Response& response) override;
    Command BuildCommand() const override;

private:
    std::optional<BYTE> le;
};

} // namespace VelmoraID::FINEID
