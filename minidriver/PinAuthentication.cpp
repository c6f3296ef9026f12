#include "PinAuthentication.h"

#include "CardModuleContext.h"
#include "CardTransactionHandler.h"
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

} // namespace

DWORD CardAuthenticatePin(PCARD_DATA pCardData, LPWSTR pwszUserId, PBYTE pbPin, DWORD cbPin,
                          PDWORD pcAttemptsRemaining) {
    LogToFile("CardAuthenticatePin", "Entering the function");
    if (pwszUserId == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    const std::u16string_view user(pwszUserId);
    const PIN_ID pinId = user == u"user" ? ROLE_USER : user == u"admin" ? ROLE_ADMIN : 0;
    return CardAuthenticateEx(pCardData, pinId, 0, pbPin, cbPin, nullptr, nullptr, pcAttemptsRemaining);
}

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
    try {
        const int cardType = GetCardTypeFromAtr(pCardData);
        FineidApplication application(pCardData->hScard, cardType);
        if (!FineidApplication::IsValidPinId(PinId)) {
            ConsoleLogDebug("CMR_72: PinId is invalid.");
            return SCARD_E_INVALID_PARAMETER;
        }
        PIN_INFO info{};
        DWORD infoLength = 0;
        if (CardGetProperty(pCardData, u"PIN Information", reinterpret_cast<PBYTE>(&info), sizeof(info),
                            &infoLength, PinId) != 0) {
            return LogExit(kFunction, SCARD_E_UNEXPECTED);
        }
        if (pbPinData == nullptr && info.PinType != ExternalPinType && info.PinType != EmptyPinType) {
            ConsoleLogDebug("CMR_73: pbPinData is NULL and PIN type is not external or empty.");
            return LogExit(kFunction, SCARD_E_INVALID_PARAMETER);
        }
        const DWORD flags = dwFlags & ~CARD_PIN_SILENT_CONTEXT;
        if (flags == CARD_AUTHENTICATE_GENERATE_SESSION_PIN) {
            ConsoleLogDebug("CMR_66: Session PIN generation is not supported.");
            return SCARD_E_UNSUPPORTED_FEATURE;
        }
        if (flags == CARD_AUTHENTICATE_SESSION_PIN) {
            ConsoleLogDebug("CMR_67: Session PIN validation is not supported.");
            return SCARD_E_UNSUPPORTED_FEATURE;
        }
        if (flags != 0) {
            ConsoleLogDebug("CMR_74: dwFlags is invalid.");
            return LogExit(kFunction, SCARD_E_INVALID_PARAMETER);
        }
        bool lengthValid = false;
        if (context->isIdentityCard) {
            CardTransactionHandler handler(pCardData->hScard);
            const std::uint16_t limits = handler.GetPinMinMaxLength(PinId == 1 ? 0 : 1);
            const auto least = static_cast<BYTE>(limits >> 8);
            const auto greatest = static_cast<BYTE>(limits & 0xFF);
            if (least == 0 || greatest == 0) {
                return SCARD_E_UNEXPECTED;
            }
            // The block is 12 bytes: a longer PIN cannot be sent, whatever the card's limits.
            lengthValid = FineidApplication::IsPinLengthBetween(least, greatest, cbPinData) &&
                          cbPinData <= kIdentityCardPinBlock;
        } else {
            lengthValid = application.IsPinLengthValid(PinId, cbPinData);
        }
        const bool silent = (dwFlags & CARD_PIN_SILENT_CONTEXT) != 0;
        if ((cbPinData == 0 && (pbPinData != nullptr || (silent && info.PinType != EmptyPinType))) ||
            (cbPinData != 0 && (pbPinData == nullptr || !lengthValid))) {
            ConsoleLogDebug("CMR_75: cbPinData is invalid.");
            return SCARD_W_WRONG_CHV;
        }
        if ((info.dwFlags & PIN_INFO_REQUIRE_SECURE_ENTRY) != 0) {
            return LogExit(kFunction, SCARD_E_UNEXPECTED);
        }
        if (silent && info.PinType == ExternalPinType) {
            ConsoleLogDebug("CMR_68: External authentication without UI is not supported.");
            return SCARD_E_UNSUPPORTED_FEATURE;
        }
        if (info.PinType == EmptyPinType) {
            return LogExit(kFunction, SCARD_S_SUCCESS);
        }

        // The PIN block lives in secret storage, wiped when it goes on every way out.
        SecretBytes block(pbPinData, pbPinData + cbPinData);
        if (context->isIdentityCard) {
            block.resize(kIdentityCardPinBlock, 0x00);
        }
        const PinVerifyResult result = application.VerifyPinData(PinId, std::move(block));
        if (result.status != 0) {
            ConsoleLogDebug("CMR_77: PIN is invalid.");
            if (pcAttemptsRemaining != nullptr) {
                *pcAttemptsRemaining = static_cast<DWORD>(result.triesLeft);
                ConsoleLogDebug(fmt::format("CMR_80: PIN attempts remaining: {}.", *pcAttemptsRemaining));
            }
            LogToFile(kFunction,
                      fmt::format("Exiting the function, with status code: '{:#010x}' or '{:#010x}'",
                                  SCARD_W_CHV_BLOCKED, SCARD_W_WRONG_CHV));
            return result.status == 2 ? SCARD_W_CHV_BLOCKED : SCARD_W_WRONG_CHV;
        }
        return LogExit(kFunction, SCARD_S_SUCCESS);
    } catch (const std::exception& e) {
        // A failed card exchange: the PIN's state is unknown.
        ConsoleLogError(fmt::format("CardAuthenticateEx failed: {}", e.what()));
        return LogExit(kFunction, SCARD_E_UNEXPECTED);
    }
}
