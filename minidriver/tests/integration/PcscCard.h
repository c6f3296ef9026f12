// A PC/SC connection to a simulated card for the integration tests, kept apart from the
// minidriver's Windows declarations (pcsc-lite's DWORD differs).
#pragma once

#include <cstdint>
#include <string>

class PcscCard {
public:
    // Connects to the first reader whose name starts with readerPrefix and begins a transaction,
    // as Windows' provider holds one around the minidriver's calls. Throws on failure.
    explicit PcscCard(const std::string& readerPrefix);
    ~PcscCard();
    PcscCard(const PcscCard&) = delete;
    PcscCard& operator=(const PcscCard&) = delete;

    std::intptr_t Handle() const { return card_; }

private:
    std::intptr_t context_ = 0;
    std::intptr_t card_ = 0;
};
