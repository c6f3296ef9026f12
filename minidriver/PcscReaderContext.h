// A PC/SC context of the user's scope, of the minidriver's own, and the readers it knows. No card
// function uses it: they work on the context the host passes in CARD_DATA.
#pragma once

#include "platform/WinScard.h"

#include <string>
#include <vector>

class PcscReaderContext {
public:
    PcscReaderContext() = default;
    PcscReaderContext(const PcscReaderContext&) = delete;
    PcscReaderContext& operator=(const PcscReaderContext&) = delete;
    // The new object takes the context over; the source is left without one, and the new
    // object's reader list starts empty.
    PcscReaderContext(PcscReaderContext&& other) noexcept;
    PcscReaderContext& operator=(PcscReaderContext&& other) noexcept;
    // Releases an established context.
    ~PcscReaderContext();

    LONG Establish();
    SCARDCONTEXT Handle() const { return context_; }
    bool IsEstablished() const { return established_; }
    // Refreshes the reader list; the status of the size query.
    LONG ListReaders();
    // Refreshes the reader list and returns the names that contain filter (every name when it is
    // empty), letter case counting.
    std::vector<std::u16string> GetReaders(const std::u16string& filter);
    const std::vector<std::u16string>& Readers() const { return readers_; }

private:
    void Release() noexcept;

    SCARDCONTEXT context_ = 0;
    bool established_ = false;
    std::vector<std::u16string> readers_;
};
