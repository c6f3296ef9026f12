// A buffer from the host's allocator (CARD_DATA.pfnCspAlloc) that goes back to the host's free
// unless it is handed over: a card function that fails after allocating, by a status or by an
// exception, leaves nothing behind.
#pragma once

#include "platform/CardMod.h"

#include <cstddef>
#include <utility>

class HostBuffer {
public:
    HostBuffer(PCARD_DATA cardData, std::size_t size)
        : cardData_(cardData), bytes_(static_cast<PBYTE>(cardData->pfnCspAlloc(size))) {}
    // Takes over a buffer that came from the host's allocator (may be null).
    static HostBuffer Adopt(PCARD_DATA cardData, PBYTE bytes) { return HostBuffer(cardData, bytes); }
    HostBuffer(HostBuffer&& other) noexcept
        : cardData_(other.cardData_), bytes_(std::exchange(other.bytes_, nullptr)) {}
    HostBuffer& operator=(HostBuffer&&) = delete;
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    ~HostBuffer() {
        if (bytes_ != nullptr) {
            cardData_->pfnCspFree(bytes_);
        }
    }

    explicit operator bool() const { return bytes_ != nullptr; }
    PBYTE Get() const { return bytes_; }
    // Hands the buffer to the caller, who frees it; do it after the last step that can fail.
    PBYTE Release() { return std::exchange(bytes_, nullptr); }

private:
    HostBuffer(PCARD_DATA cardData, PBYTE bytes) : cardData_(cardData), bytes_(bytes) {}

    PCARD_DATA cardData_;
    PBYTE bytes_;
};
