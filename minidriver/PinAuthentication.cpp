/*
 * Checks a PIN request from the host step by step and then has the card verify the PIN.
 * CardAuthenticatePin maps a user name to a PIN identifier and calls CardAuthenticateEx, which
 * packs its arguments into a PinRequest and runs the checks in a fixed order: identifier, PIN
 * information and flags, then length, then PIN type. CheckPinRequest fills the PIN_INFO that the
 * two later checks read, so it must come first. A check ends the call by returning a status, which
 * may be success, and lets it go on with std::nullopt.
 */
#include "PinAuthentication.h"

#include "CardModuleContext.h"
#include "CardTransactionHandler.h"
#include "EarlyExit.h"
#include "VirtualFiles.h"
#include "common/CardTypes.h"
#include "common/Logger.h"
#include "fineid/FineidApplication.h"
#include "platform/WinError.h"

#include <fmt/format.h>

#include <exception>
#include <string_view>

using VelmoraID::FINEID::FineidApplication;
using VelmoraID::FINEID::PinVerifyResult;

namespace {

constexpr const char* kFunction = "CardAuthenticateEx";
// Identity cards take the PIN zero-padded to this length.
constexpr DWORD kIdentityCardPinBlock = 12;

// What the host asks to have verified.
struct PinRequest {
    PIN_ID pinId;
    DWORD flags;
    // Borrowed from the host and may be null; CheckPinRequest and CheckPinLength decide when null
    // is accepted.
    const BYTE* pin;
    DWORD length;

    bool Silent() const { return (flags & CARD_PIN_SILENT_CONTEXT) != 0; }
};

// Session PINs are not supported; apart from the silent context no flag is.
EarlyExit CheckAuthenticationFlags(DWORD dwFlags) {
    // The silent bit is masked out, so it may accompany a session flag without changing the
    // answer. The rest is compared as a whole: both session flags together match neither case and
    // end in the default branch.
    switch (dwFlags & ~CARD_PIN_SILENT_CONTEXT) {
    case 0:
        return std::nullopt;
    case CARD_AUTHENTICATE_GENERATE_SESSION_PIN:
        ConsoleLogDebug("CMR_66: Session PIN generation is not supported.");
        return SCARD_E_UNSUPPORTED_FEATURE;
    case CARD_AUTHENTICATE_SESSION_PIN:
        ConsoleLogDebug("CMR_67: Session PIN validation is not supported.");
        return SCARD_E_UNSUPPORTED_FEATURE;
    default:
        ConsoleLogDebug("CMR_74: dwFlags is invalid.");
        return LogExit(kFunction, SCARD_E_INVALID_PARAMETER);
    }
}

// The PIN identifier, the PIN's information, the PIN bytes against its type, and the flags.
EarlyExit CheckPinRequest(PCARD_DATA pCardData, const PinRequest& request, PIN_INFO& info) {
    // Tested first, because the same identifier then selects the PIN whose information is read.
    if (!FineidApplication::IsValidPinId(request.pinId)) {
        ConsoleLogDebug("CMR_72: PinId is invalid.");
        return SCARD_E_INVALID_PARAMETER;
    }
    DWORD infoLength = 0;
    if (CardGetProperty(pCardData, u"PIN Information", reinterpret_cast<PBYTE>(&info), sizeof(info),
                        &infoLength, request.pinId) != 0) {
        return LogExit(kFunction, SCARD_E_UNEXPECTED);
    }
    // This test has to wait for the property read above, which is what tells the PIN's type.
    if (request.pin == nullptr && info.PinType != ExternalPinType && info.PinType != EmptyPinType) {
        ConsoleLogDebug("CMR_73: pbPinData is NULL and PIN type is not external or empty.");
        return LogExit(kFunction, SCARD_E_INVALID_PARAMETER);
    }
    return CheckAuthenticationFlags(request.flags);
}

// Whether the card takes a PIN of the request's length: an identity card tells its limits.
EarlyExit PinLengthAccepted(PCARD_DATA pCardData, const CardModuleContext& context,
                            FineidApplication& application, const PinRequest& request, bool& accepted) {
    // Other cards are left to the application's own rule for this PIN; the 12-byte cap below does
    // not apply to them.
    if (!context.isIdentityCard) {
        accepted = application.IsPinLengthValid(request.pinId, request.length);
        return std::nullopt;
    }
    CardTransactionHandler handler(pCardData->hScard);
    // The handler is given 0 for PIN 1 and 1 for every other PIN. Its answer packs the minimum
    // into the high byte and the maximum into the low one: 0x040C means 4 to 12.
    const std::uint16_t limits = handler.GetPinMinMaxLength(request.pinId == 1 ? 0 : 1);
    const auto least = static_cast<BYTE>(limits >> 8);
    const auto greatest = static_cast<BYTE>(limits & 0xFF);
    // A zero in either half gives no usable range, so the call ends as an unexpected error and not
    // as a wrong PIN.
    if (least == 0 || greatest == 0) {
        return SCARD_E_UNEXPECTED;
    }
    // The block is 12 bytes: a longer PIN cannot be sent, whatever the card's limits.
    accepted = FineidApplication::IsPinLengthBetween(least, greatest, request.length) &&
               request.length <= kIdentityCardPinBlock;
    return std::nullopt;
}

EarlyExit CheckPinLength(PCARD_DATA pCardData, const CardModuleContext& context,
                         FineidApplication& application, const PinRequest& request, const PIN_INFO& info) {
    bool accepted = false;
    if (const EarlyExit exit = PinLengthAccepted(pCardData, context, application, request, accepted)) {
        return exit;
    }
    // Length zero passes only with a null pointer, and in a silent context only for an empty PIN
    // type. Any other length needs both a pointer and acceptance: with limits of 4 to 12, three
    // bytes are refused here. No verify command has been sent by then, and pcAttemptsRemaining
    // stays unwritten.
    if ((request.length == 0 &&
         (request.pin != nullptr || (request.Silent() && info.PinType != EmptyPinType))) ||
        (request.length != 0 && (request.pin == nullptr || !accepted))) {
        ConsoleLogDebug("CMR_75: cbPinData is invalid.");
        return SCARD_W_WRONG_CHV;
    }
    return std::nullopt;
}

// Secure entry and silent external PINs are not supported; an empty PIN needs no card.
EarlyExit CheckPinType(const PIN_INFO& info, const PinRequest& request) {
    if ((info.dwFlags & PIN_INFO_REQUIRE_SECURE_ENTRY) != 0) {
        return LogExit(kFunction, SCARD_E_UNEXPECTED);
    }
    if (request.Silent() && info.PinType == ExternalPinType) {
        ConsoleLogDebug("CMR_68: External authentication without UI is not supported.");
        return SCARD_E_UNSUPPORTED_FEATURE;
    }
    // Success is an early exit too: the caller returns it and never reaches VerifyPinOnCard.
    if (info.PinType == EmptyPinType) {
        return LogExit(kFunction, SCARD_S_SUCCESS);
    }
    return std::nullopt;
}

DWORD VerifyPinOnCard(FineidApplication& application, const CardModuleContext& context,
                      const PinRequest& request, PDWORD pcAttemptsRemaining) {
    // The PIN block lives in secret storage, wiped when it goes on every way out.
    SecretBytes block(request.pin, request.pin + request.length);
    if (context.isIdentityCard) {
        // A four-byte PIN becomes twelve bytes with eight zeros behind it. CheckPinLength has
        // already refused anything longer than the block, so this never cuts a PIN short.
        block.resize(kIdentityCardPinBlock, 0x00);
    }
    const PinVerifyResult result = application.VerifyPinData(request.pinId, std::move(block));
    if (result.status == 0) {
        return LogExit(kFunction, SCARD_S_SUCCESS);
    }
    ConsoleLogDebug("CMR_77: PIN is invalid.");
    // The host may pass null when it does not want the count. It is written only after a refusal;
    // success leaves it untouched.
    if (pcAttemptsRemaining != nullptr) {
        *pcAttemptsRemaining = static_cast<DWORD>(result.triesLeft);
        ConsoleLogDebug(fmt::format("CMR_80: PIN attempts remaining: {}.", *pcAttemptsRemaining));
    }
    LogToFile(kFunction, fmt::format("Exiting the function, with status code: '{:#010x}' or '{:#010x}'",
                                     SCARD_W_CHV_BLOCKED, SCARD_W_WRONG_CHV));
    // Status 2 is the blocked PIN; every other nonzero status is reported as a wrong one.
    return result.status == 2 ? SCARD_W_CHV_BLOCKED : SCARD_W_WRONG_CHV;
}

} // namespace

DWORD CardAuthenticatePin(PCARD_DATA pCardData, LPWSTR pwszUserId, PBYTE pbPin, DWORD cbPin,
                          PDWORD pcAttemptsRemaining) {
    LogToFile("CardAuthenticatePin", "Entering the function");
    if (pwszUserId == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    const std::u16string_view user(pwszUserId);
    // Names are compared exactly, letter case included. An unknown name becomes 0 and is left to
    // the identifier check in CardAuthenticateEx.
    const PIN_ID pinId = user == u"user" ? ROLE_USER : user == u"admin" ? ROLE_ADMIN : 0;
    return CardAuthenticateEx(pCardData, pinId, 0, pbPin, cbPin, nullptr, nullptr, pcAttemptsRemaining);
}

// The two session PIN outputs are unnamed because the flags that would ask for them are refused.
DWORD CardAuthenticateEx(PCARD_DATA pCardData, PIN_ID PinId, DWORD dwFlags, PBYTE pbPinData, DWORD cbPinData,
                         PBYTE*, PDWORD, PDWORD pcAttemptsRemaining) {
    LogToFile(kFunction,
              fmt::format("Entering the function, with parameters, PinId:'{}' dwFlags:'{}'", PinId, dwFlags));
    if (pCardData == nullptr) {
        ConsoleLogDebug("CMR_71: pCardData is NULL.");
        return SCARD_E_INVALID_PARAMETER;
    }
    if (pCardData->hSCardCtx == 0) {
        return LogExit(kFunction, SCARD_E_INVALID_PARAMETER);
    }
    const CardModuleContext* context = static_cast<CardModuleContext*>(pCardData->pvVendorSpecific);
    if (context == nullptr) {
        return LogExit(kFunction, SCARD_E_UNEXPECTED);
    }
    const PinRequest request{PinId, dwFlags, pbPinData, cbPinData};
    try {
        // Created inside the try, so that a std::exception from here on becomes a status code
        // instead of crossing into the host.
        FineidApplication application(pCardData->hScard, GetCardTypeFromAtr(pCardData));
        PIN_INFO info{};
        if (const EarlyExit exit = CheckPinRequest(pCardData, request, info)) {
            return *exit;
        }
        if (const EarlyExit exit = CheckPinLength(pCardData, *context, application, request, info)) {
            return *exit;
        }
        if (const EarlyExit exit = CheckPinType(info, request)) {
            return *exit;
        }
        return VerifyPinOnCard(application, *context, request, pcAttemptsRemaining);
    } catch (const std::exception& e) {
        // A failed card exchange: the PIN's state is unknown.
        ConsoleLogError(fmt::format("CardAuthenticateEx failed: {}", e.what()));
        return LogExit(kFunction, SCARD_E_UNEXPECTED);
    }
}
