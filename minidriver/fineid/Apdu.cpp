/*
 * Drives one card command to its end: the derived class builds the first command, each reply with
 * a status word is handed back to it, and the command it returns is sent next until it returns
 * none. A derived class may record its verdict in success; if it leaves that unset, the last
 * status word decides.
 */
#include "Apdu.h"

#include <system_error>

namespace VelmoraID::FINEID {

std::optional<Command> Apdu::ProcessResponse(const Response&) {
    return std::nullopt;
}

Apdu& Apdu::ExchangeApdu(SCARDHANDLE hCard, SCARD_IO_REQUEST ioRequest) {
    std::optional<Command> command = BuildCommand();
    Bytes reply;
    // Replies may carry deciphered data or an agreed secret.
    struct Wipe {
        Bytes& bytes;
        // Runs when an exception leaves the function too. The capacity is wiped, not the size,
        // because shrinking to the reply's length leaves older bytes behind it.
        ~Wipe() { SecureWipe(bytes.data(), bytes.capacity()); }
    } wipe{reply};
    int turns = 0;
    while (command) {
        if (++turns > kMaxExchangeTurns) {
            success = false;
            return *this;
        }
        // A short reply has at most 256 data bytes and two status bytes.
        reply.assign(258, 0);
        DWORD replyLength = static_cast<DWORD>(reply.size());
        const LONG rv =
            SCardTransmit(hCard, &ioRequest, command->bytes.data(), static_cast<DWORD>(command->bytes.size()),
                          nullptr, reply.data(), &replyLength);
        if (rv != 0) {
            throw std::system_error(static_cast<int>(rv), std::system_category(), "Failed to transmit data.");
        }
        reply.resize(std::min<std::size_t>(replyLength, 258));
        if (reply.size() < 2) {
            statusWord = 0;
            success = false;
            return *this;
        }
        const Response response(reply);
        statusWord = response.sw;
        command = ProcessResponse(response);
    }
    // Tests whether a verdict is present, not its value: a false set by a derived class stays
    // false even after 0x9000.
    if (!success) {
        success = statusWord == 0x9000;
    }
    return *this;
}

} // namespace VelmoraID::FINEID
