// A shared connection of the minidriver's own to the card in a named reader. No card function
// uses it: they work on the card handle the host passes in CARD_DATA.
#pragma once

#include "platform/WinScard.h"

#include <string>

class PcscCardConnection {
public:
    PcscCardConnection() = default;
    PcscCardConnection(const PcscCardConnection&) = delete;
    PcscCardConnection& operator=(const PcscCardConnection&) = delete;
    // A connection left open is closed here, with a complaint in the log.
    ~PcscCardConnection();

    // Keeps the name and its UTF-8 form (up to the first zero character).
    void SetReaderName(const std::u16string& name);
    // Shared, T=0 or T=1. On failure the object holds no handle.
    LONG Connect(SCARDCONTEXT context);
    // Leaves the card as it is; 0 when no handle was held.
    LONG Disconnect();

    SCARDHANDLE Handle() const { return cardHandle_; }
    DWORD ActiveProtocol() const { return activeProtocol_; }
    const std::u16string& ReaderName() const { return readerName_; }
    const std::string& ReaderNameUtf8() const { return readerNameUtf8_; }

private:
    SCARDHANDLE cardHandle_ = 0;
    DWORD activeProtocol_ = 0;
    std::u16string readerName_;
    std::string readerNameUtf8_;
};
