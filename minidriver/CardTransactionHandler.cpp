/*
 * Carries commands to the card over a borrowed handle and keeps track of the transaction opened on
 * it. The constructor picks the protocol header that every later transmission uses. Send wraps a
 * command in an exchange and passes it to Transmit, which sends it and collects the rest of a long
 * answer. Host errors go into the exchange's status and card answers through ParseResponse, so
 * callers get both from one object.
 */
#include "CardTransactionHandler.h"

#include "common/Logger.h"
#include "platform/WinError.h"

#include <array>

#include <fmt/format.h>

namespace {

// The receive buffer of one exchange: a full short answer with its status word, and more.
constexpr DWORD kReceiveLength = 510;

} // namespace

CardTransactionHandler::CardTransactionHandler(SCARDHANDLE hSCard)
    : hSCard_(hSCard), ioRequest_(g_rgSCardT1Pci) {
    // A zero handle is only logged; construction goes on, and the error shows up in later calls.
    if (hSCard_ == 0) {
        ConsoleLogError(
            "CardTransactionHandler SCARDHANDLE hSCard_ = 0 is illegal value for proper communication "
            "with any card!");
    }
    DWORD protocol = 0;
    // A failed query leaves the protocol at 0, which counts as T=1.
    SCardStatusW(hSCard_, nullptr, nullptr, nullptr, &protocol, nullptr, nullptr);
    ioRequest_ = protocol == SCARD_PROTOCOL_T0 ? g_rgSCardT0Pci : g_rgSCardT1Pci;
}

// Ends a transaction its owner left open, so other users of the card are not kept waiting. The
// card is left as it is, not reset.
CardTransactionHandler::~CardTransactionHandler() {
    if (transactionOpen_) {
        transactionOpen_ = false;
        const auto rv = static_cast<std::uint32_t>(SCardEndTransaction(hSCard_, SCARD_LEAVE_CARD));
        ConsoleLogWarning(fmt::format("Transaction open in destruction! End transaction properly before "
                                      "destruction! Force ended with errorcode: {:x}",
                                      rv));
    }
}

ApduExchange CardTransactionHandler::BeginTransaction() {
    const auto rv = static_cast<DWORD>(SCardBeginTransaction(hSCard_));
    if (rv != 0) {
        ConsoleLogError(fmt::format("SCardBeginTransaction failed error code hex {:x}", rv));
    } else {
        // Set only on success, so EndTransaction and the destructor end only a transaction that
        // was really opened here.
        transactionOpen_ = true;
    }
    return ApduExchange(rv);
}

ApduExchange CardTransactionHandler::EndTransaction() {
    // Ending without an open transaction counts as success, so callers can do it on any exit path.
    if (!transactionOpen_) {
        return ApduExchange(DWORD{0});
    }
    // Cleared before the call: even if ending fails, the destructor does not try again.
    transactionOpen_ = false;
    return ApduExchange(static_cast<DWORD>(SCardEndTransaction(hSCard_, SCARD_LEAVE_CARD)));
}

void CardTransactionHandler::Trace(const std::string& message) const {
    if (apduTrace_) {
        ConsoleLogDebug(message);
    }
}

ApduExchange& CardTransactionHandler::Transmit(ApduExchange& exchange) {
    Bytes command = exchange.command.Serialize();
    // A command that serializes to nothing is refused before it reaches the card.
    if (command.empty()) {
        exchange.status = SCARD_E_INVALID_PARAMETER;
        return exchange;
    }
    std::array<BYTE, kReceiveLength> reply{};
    DWORD replyLength = kReceiveLength;
    const auto rv = static_cast<DWORD>(SCardTransmit(hSCard_, &ioRequest_, command.data(),
                                                     static_cast<DWORD>(command.size()), nullptr,
                                                     reply.data(), &replyLength));
    // The command may have carried a PIN.
    SecureWipe(command);
    if (rv != 0) {
        exchange.status = rv;
        return exchange;
    }
    exchange.ParseResponse(Bytes(reply.begin(), reply.begin() + std::min(replyLength, kReceiveLength)));

    int turns = 0;
    // The card announces further data in its status word, and each GET RESPONSE may announce more.
    // The turn limit ends the loop for a card that never stops.
    for (int remaining = exchange.GetBytesRemaining(); remaining > 0;
         remaining = exchange.GetBytesRemaining()) {
        if (++turns > kMaxGetResponseTurns) {
            ConsoleLogError(
                fmt::format("GET RESPONSE chain longer than {} answers, giving up", kMaxGetResponseTurns));
            exchange.status = SCARD_E_UNEXPECTED;
            return exchange;
        }
        const Bytes getResponse = MakeGetResponseApdu(exchange.sw2).Serialize();
        // Room for the announced bytes and the two-byte status word: 16 remaining bytes need 18.
        replyLength = static_cast<DWORD>(remaining) + 2;
        const auto grv = static_cast<DWORD>(SCardTransmit(hSCard_, &ioRequest_, getResponse.data(),
                                                          static_cast<DWORD>(getResponse.size()), nullptr,
                                                          reply.data(), &replyLength));
        if (grv != 0) {
            exchange.status = grv;
            return exchange;
        }
        exchange.ParseResponse(Bytes(reply.begin(), reply.begin() + std::min(replyLength, kReceiveLength)));
        if (replyLength < 2) {
            // The status word of the reply before is stale: do not follow it again.
            return exchange;
        }
    }
    return exchange;
}

ApduExchange CardTransactionHandler::Send(ApduCommand command) {
    ApduExchange exchange(std::move(command));
    Transmit(exchange);
    return exchange;
}
