/*
 * Holds at most one shared PC/SC connection to the card in a named reader. SetReaderName comes
 * first, Connect then opens that reader, and Disconnect ends the connection; a zero handle means
 * there is none.
 */
#include "PcscCardConnection.h"

#include "common/Logger.h"
#include "common/TextUtils.h"
#include "platform/WinError.h"

#include <fmt/format.h>

PcscCardConnection::~PcscCardConnection() {
    if (cardHandle_ == 0) {
        return;
    }
    // Logging may throw, and an exception leaving a destructor would end the process; swallowing
    // it also lets the disconnect below still run.
    try {
        ConsoleLogError("Card left open without disconnect on destructor! Please, ensure proper disconnect!");
    } catch (...) {
    }
    activeProtocol_ = 0;
    SCardDisconnect(cardHandle_, SCARD_LEAVE_CARD);
    cardHandle_ = 0;
}

void PcscCardConnection::SetReaderName(const std::u16string& name) {
    if (&name == &readerName_) {
        return;
    }
    readerName_ = name;
    readerNameUtf8_ = WideToUtf8(std::u16string_view(readerName_.c_str()));
}

LONG PcscCardConnection::Connect(SCARDCONTEXT context) {
    cardHandle_ = 0;
    activeProtocol_ = 0;
    const LONG status = SCardConnectW(context, readerName_.c_str(), SCARD_SHARE_SHARED,
                                      SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &cardHandle_, &activeProtocol_);
    if (status == 0) {
        return 0;
    }
    cardHandle_ = 0;
    activeProtocol_ = 0;
    // A removed card is returned to the caller like other failures, but without an error line.
    if (static_cast<DWORD>(status) != SCARD_W_REMOVED_CARD) {
        ConsoleLogError(
            fmt::format("SCardConnectW failed error code hex {:x}", static_cast<std::uint32_t>(status)));
    }
    return status;
}

LONG PcscCardConnection::Disconnect() {
    activeProtocol_ = 0;
    if (cardHandle_ == 0) {
        return 0;
    }
    const LONG status = SCardDisconnect(cardHandle_, SCARD_LEAVE_CARD);
    cardHandle_ = 0;
    return status;
}
