/*
 * Collects a card's replies to one command: ParseResponse can be called repeatedly, adding data
 * each time while the latest status word decides IsSuccess and GetBytesRemaining.
 */
#include "ApduExchange.h"

#include "StatusWordTable.h"
#include "Tlv.h"
#include "common/Logger.h"
#include "platform/WinError.h"

#include <utility>

ApduExchange::ApduExchange(ApduCommand command) : command(std::move(command)) {}

ApduExchange::ApduExchange(DWORD status) : status(status) {}

void ApduExchange::ParseResponse(const Bytes& reply) {
    // A reply without room for a status word changes status only; data and status word keep their
    // earlier values.
    if (reply.size() < 2) {
        status = SCARD_E_UNEXPECTED;
        ConsoleLogError("APDU response bytes contained less than 2 bytes");
        return;
    }
    sw1 = reply[reply.size() - 2];
    sw2 = reply[reply.size() - 1];
    responseData.insert(responseData.end(), reply.begin(), reply.end() - 2);
    statusWordEntry = StatusWordTable::Lookup(static_cast<std::uint16_t>((sw1 << 8) | sw2));
    status = statusWordEntry.status;
}

bool ApduExchange::IsSuccess() const {
    // status starts at 0, so the status word test keeps an unanswered exchange from counting as
    // success.
    return status == 0 && sw1 == 0x90 && sw2 == 0x00;
}

bool ApduExchange::IsError() const {
    return !IsSuccess();
}

int ApduExchange::GetBytesRemaining() const {
    if (sw1 != 0x61) {
        return 0;
    }
    return sw2 == 0 ? 256 : sw2;
}

std::uint32_t ApduExchange::GetFileSizeFromFcp() const {
    Bytes fcp;
    if (!FindTlv(responseData, 0x62, fcp, 1)) {
        return 0;
    }
    Bytes size;
    if (!FindTlv(fcp, 0x80, size, 1) && !FindTlv(fcp, 0x81, size, 1)) {
        return 0;
    }
    std::uint32_t result = 0;
    // Big-endian: 08 00 becomes 8 * 256 + 0 = 2048.
    for (BYTE b : size) {
        result = (result << 8) | b;
    }
    return result;
}
