#pragma once

#include "fineid/Apdu.h"

namespace VelmoraID::FINEID {

// MANAGE SECURITY ENVIRONMENT SET of the confidentiality template (B8h).
class Set : public Apdu {
public:
    // RSA decipherment: key selector 1 (the key-exchange key) picks key 81h, any other 82h.
    explicit Set(DWORD keySelector);
    // Elliptic-curve key agreement with the key reference.
    explicit Set(BYTE keyReference);
    std::string_view Name() const override { return "SET"; }
    std::optional<Command> ProcessResponse(const Response& response) override;
    Command BuildCommand() const override;

private:
    BYTE crt = 0xB8;
    std::optional<Bytes> data;
};

} // namespace VelmoraID::FINEID
