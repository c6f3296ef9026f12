#pragma once

#include "platform/winscardw.h"

// The PC/SC context of one card operation or polling pass, released when it goes out of scope.
// A missing smart-card service or reader throws SCException NoReaderFound (1007) without a log
// line; any other failure logs and throws EstablishContextFailed (1150).
class PcscContext {
public:
    PcscContext();
    ~PcscContext();
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;
    PcscContext(PcscContext&&) = delete;
    PcscContext& operator=(PcscContext&&) = delete;

    SCARDCONTEXT handle() const { return handle_; }

private:
    SCARDCONTEXT handle_ = 0;
    bool established_ = false;
};
