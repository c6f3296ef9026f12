// The FINEID card operations of the PIN, decipherment and key-agreement card functions, over the
// host's card handle. One object per card-function call; failures are raised.
#pragma once

#include "common/Bytes.h"
#include "platform/WinScard.h"

#include <cstdint>
#include <optional>

namespace VelmoraID::FINEID {

struct PinVerifyResult {
    std::int32_t triesLeft; // -1 when the card did not tell
    std::int32_t status;    // 0 verified, 1 not verified, 2 blocked
};

// Length limits of a PIN as the card reports them.
struct PinLengthLimits {
    BYTE greatest;
    BYTE least;
};

extern const Bytes FineidAid;
extern const Bytes EsignDirectoryId;

class FineidApplication {
public:
    FineidApplication(SCARDHANDLE hCard, int cardType);

    static bool IsValidPinId(std::uint32_t pinId);
    static bool IsPinLengthBetween(BYTE least, BYTE greatest, std::uint32_t pinLength);

    std::optional<BYTE> GetPinReference(std::uint32_t pinId, bool select);
    void SelectApplication();
    void SelectRoot();
    void SelectEsign();
    PinLengthLimits ReadPinProperties(std::uint32_t pinId);
    bool IsPinLengthValid(std::uint32_t pinId, std::uint32_t pinLength);
    PinVerifyResult VerifyPinData(std::uint32_t pinId, std::optional<SecretBytes> pin);
    bool VerifyPin(std::uint32_t pinId);
    SecretBytes RsaDecipher(const Bytes& cryptogram, std::uint16_t keyLength, DWORD keySelector);
    SecretBytes EcdhDecipher(const Bytes& data, bool identityCard);

    DWORD Protocol() const { return ioRequest.dwProtocol; }

private:
    void SelectPinDirectory(std::uint32_t pinId);

    SCARDHANDLE hCard;
    SCARD_IO_REQUEST ioRequest;
    int cardType;
};

} // namespace VelmoraID::FINEID
