/*
 * Carries out the PIN, decipher and key-agreement steps as sequences of card commands over one
 * handle. The selected directory and the security environment are state on the card, so order
 * matters inside each method: select or set first, then send the command that depends on it. The
 * card type picks the PIN references and the way the ESIGN directory is selected. Failed exchanges
 * are raised as exceptions, which VerifyPin turns into false. The decipher methods return empty
 * bytes when the card gives no plain data.
 */
#include "FineidApplication.h"

#include "common/CardTypes.h"
#include "common/Logger.h"
#include "fineid/Decipher.h"
#include "fineid/GetData.h"
#include "fineid/Select.h"
#include "fineid/Set.h"
#include "fineid/Verify.h"

#include <fmt/format.h>

#include <stdexcept>

namespace VelmoraID::FINEID {

const Bytes FineidAid = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50, 0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};
const Bytes EsignDirectoryId = {0x50, 0x16};

namespace {

// Decides both the PIN reference table and the form of the ESIGN selection, so a card type added
// here changes the two together.
bool IsMultiApp(int cardType) {
    return cardType == AtrThalesMultiAppV5 || cardType == AtrGemaltoMultiAppV42 ||
           cardType == AtrGemaltoMultiAppV3;
}

// IDs outside 1 to 4 give no reference, which keeps the index pinId - 1 inside the tables. On
// AtrOberthurCosmoV7, IDs 1 and 4 share reference 0x01 and the selected directory tells them
// apart. Card types not tested here, AtrMissing and AtrNotInTable included, use the last table.
std::optional<BYTE> PinReference(std::uint32_t pinId, int cardType) {
    if (!FineidApplication::IsValidPinId(pinId)) {
        return std::nullopt;
    }
    static constexpr BYTE multiApp[] = {0x11, 0x83, 0x83, 0x82};
    static constexpr BYTE cosmo[] = {0x01, 0x02, 0x02, 0x01};
    static constexpr BYTE other[] = {0x11, 0x12, 0x12, 0x95};
    if (IsMultiApp(cardType)) {
        return multiApp[pinId - 1];
    }
    if (cardType == AtrOberthurCosmoV7) {
        return cosmo[pinId - 1];
    }
    return other[pinId - 1];
}

} // namespace

FineidApplication::FineidApplication(SCARDHANDLE hCard, int cardType)
    : hCard(hCard), ioRequest(g_rgSCardT1Pci), cardType(cardType) {
    DWORD protocol = 0;
    SCardStatusW(hCard, nullptr, nullptr, nullptr, &protocol, nullptr, nullptr);
    // Anything but T0 ends up as T1, including the 0 that stays when the status call supplies no
    // protocol.
    ioRequest = protocol == SCARD_PROTOCOL_T0 ? g_rgSCardT0Pci : g_rgSCardT1Pci;
}

bool FineidApplication::IsValidPinId(std::uint32_t pinId) {
    return pinId >= 1 && pinId <= 4;
}

bool FineidApplication::IsPinLengthBetween(BYTE least, BYTE greatest, std::uint32_t pinLength) {
    return pinLength <= 255 && least <= pinLength && pinLength <= greatest;
}

// With select set, this also sends commands and changes the card's current directory; an invalid
// ID sends nothing.
std::optional<BYTE> FineidApplication::GetPinReference(std::uint32_t pinId, bool select) {
    const std::optional<BYTE> reference = PinReference(pinId, cardType);
    if (reference && select) {
        SelectPinDirectory(pinId);
    }
    return reference;
}

void FineidApplication::SelectPinDirectory(std::uint32_t pinId) {
    if (pinId == 4) {
        SelectEsign();
    } else {
        SelectRoot();
    }
}

void FineidApplication::SelectApplication() {
    Select select(4, FineidAid);
    if (!select.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        throw std::runtime_error("Failed to select FINEID application.");
    }
}

void FineidApplication::SelectRoot() {
    Select select(0, std::nullopt);
    if (!select.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        throw std::runtime_error("Failed to select root.");
    }
}

void FineidApplication::SelectEsign() {
    // The ESIGN selection starts from the root, whatever directory was current before.
    SelectRoot();
    Select select(IsMultiApp(cardType) ? 0x80 : 0x01, EsignDirectoryId);
    if (!select.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        throw std::runtime_error("Failed to select ESIGN directory.");
    }
}

PinLengthLimits FineidApplication::ReadPinProperties(std::uint32_t pinId) {
    SelectApplication();
    // An invalid ID raises std::bad_optional_access here, after the application has been selected;
    // VerifyPinData raises it before sending a command.
    const BYTE reference = PinReference(pinId, cardType).value();
    SelectPinDirectory(pinId);
    GetData getData(reference);
    if (!getData.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        throw std::runtime_error("Failed to read PIN properties.");
    }
    const Bytes& data = getData.ResponseData().value();
    // The limits sit at fixed places of the card's answer; a shorter answer is no answer.
    if (data.size() < 15) {
        throw std::runtime_error("Failed to read PIN properties.");
    }
    // Filled by position: greatest comes first in the struct, so byte 11 is the upper limit and
    // byte 14 the lower. Reordering the fields would swap the limits.
    return {data[11], data[14]};
}

bool FineidApplication::IsPinLengthValid(std::uint32_t pinId, std::uint32_t pinLength) {
    // The card is asked first, so a failed read is raised even for a length over 255.
    const PinLengthLimits limits = ReadPinProperties(pinId);
    if (pinLength > 255) {
        return false;
    }
    return pinLength >= limits.least && pinLength <= limits.greatest;
}

PinVerifyResult FineidApplication::VerifyPinData(std::uint32_t pinId, std::optional<SecretBytes> pin) {
    const BYTE reference = PinReference(pinId, cardType).value();
    SelectPinDirectory(pinId);
    Verify verify(reference, cardType, std::move(pin));
    if (!verify.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        throw std::runtime_error("Failed to verify PIN.");
    }
    // Verified is tested before blocked. After a succeeded exchange, a PIN that is not verified is
    // reported as status 1 or 2, not raised.
    const std::int32_t status = verify.IsVerified() ? 0 : verify.IsBlocked() ? 2 : 1;
    return {verify.TriesLeft(), status};
}

bool FineidApplication::VerifyPin(std::uint32_t pinId) {
    try {
        // No PIN is passed on, and only status 0 counts as true. An invalid ID also ends as false,
        // since its exception is caught below.
        return VerifyPinData(pinId, std::nullopt).status == 0;
    } catch (const std::exception& e) {
        ConsoleLogError(fmt::format("VerifyPin failed. Exception: {}", e.what()));
    } catch (...) {
        ConsoleLogError("VerifyPin failed with an unknown exception.");
    }
    return false;
}

namespace {

void ThrowDecipherFailure(const Apdu& apdu) {
    // 0x6982 means the security status is not satisfied; its own exception type lets a caller tell
    // a locked PIN from other failures.
    if (apdu.StatusWord() == 0x6982) {
        throw std::logic_error("Unauthenticated. Unlock PIN first.");
    }
    throw std::runtime_error("Failed to Decipher data.");
}

} // namespace

SecretBytes FineidApplication::RsaDecipher(const Bytes& cryptogram, std::uint16_t keyLength,
                                           DWORD keySelector) {
    // Sent before the length checks, so this command reaches the card even when the call then
    // returns empty bytes.
    Set set(keySelector);
    if (!set.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        throw std::runtime_error("Failed to Set Security Environment for Decipher.");
    }
    // The two-command form below needs more than the 254 bytes of the first command and carries at
    // most 254 + 255 bytes.
    if (keyLength < 256 || cryptogram.size() <= 254) {
        // "shorther" is the intended spelling of this log text.
        ConsoleLogDebug("Decipher failed. Message length shorther than expected.");
        return {};
    }
    if (cryptogram.size() > 254 + 255) {
        ConsoleLogDebug(fmt::format("Decipher failed. A cryptogram of {} bytes does not fit two commands.",
                                    cryptogram.size()));
        return {};
    }
    // With the indicator byte, the first part fills a 255-byte data field. A 384-byte cryptogram
    // is split into 254 and 130 bytes; the checks above ensure that the rest is neither empty nor
    // over 255.
    const Bytes first(cryptogram.begin(), cryptogram.begin() + 254);
    const Bytes rest(cryptogram.begin() + 254, cryptogram.end());
    // Decipher drops the Le argument of a chained command, so the 0x00 here is not sent.
    Decipher chained(first, 0x00, true);
    if (!chained.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        ThrowDecipherFailure(chained);
    }
    Decipher last(rest, 0xFF, false);
    if (!last.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        ThrowDecipherFailure(last);
    }
    if (last.PlainData()) {
        return *last.PlainData();
    }
    ConsoleLogDebug("Decipher failed. No decrypted data returned by card.");
    // "shorther" is the intended spelling of this log text.
    ConsoleLogDebug("Decipher failed. Message length shorther than expected.");
    return {};
}

SecretBytes FineidApplication::EcdhDecipher(const Bytes& data, bool identityCard) {
    Set set(static_cast<BYTE>(identityCard ? 0x01 : 0x91));
    if (!set.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        throw std::runtime_error("Failed to Set Security Environment for Decipher.");
    }
    // A single unchained command without a padding indicator: data over 255 bytes raises
    // std::length_error while the command is built. Le 00 asks for up to 256 bytes.
    Decipher decipher(data, 0x00, false);
    if (!decipher.ExchangeApdu(hCard, ioRequest).Succeeded()) {
        ThrowDecipherFailure(decipher);
    }
    if (decipher.PlainData()) {
        return *decipher.PlainData();
    }
    ConsoleLogDebug("Decipher failed. No decrypted data returned by card.");
    return {};
}

} // namespace VelmoraID::FINEID
