#pragma once

#include "fineid/Apdu.h"

namespace VelmoraID::FINEID {

// PSO DECIPHER; a chained command (CLA 10h) carries the padding indicator 81h and no Le.
class Decipher : public Apdu {
public:
    Decipher(std::optional<Bytes> data, BYTE le, bool chained);
    std::string_view Name() const override { return "DECIPHER"; }
    std::optional<Command> ProcessResponse(const Response& response) override;
    Command BuildCommand() const override;
    const std::optional<SecretBytes>& PlainData() const { return plainData; }

private:
    BYTE cla;
    std::optional<Bytes> data;
    std::optional<BYTE> le;
    std::optional<SecretBytes> plainData;
};

} // namespace VelmoraID::FINEID
