#pragma once

#include "fineid/Apdu.h"

namespace VelmoraID::FINEID {

// GET DATA of the properties of the PIN object with a reference; 61xx answers are fetched.
class GetData : public Apdu {
public:
    explicit GetData(BYTE reference);
    std::string_view Name() const override { return "GET DATA"; }
    std::optional<Command> ProcessResponse(const Response& response) override;
    Command BuildCommand() const override;
    const std::optional<Bytes>& ResponseData() const { return responseData; }

private:
    Bytes dataField;
    std::optional<Bytes> responseData;
};

} // namespace VelmoraID::FINEID
