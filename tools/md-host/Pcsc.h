// md-host's PC/SC side: a connection to a reader's card inside a transaction, as Windows' smart
// card provider holds it while it calls the minidriver. Kept apart from the minidriver's Windows
// declarations, whose DWORD differs from pcsc-lite's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PcscConnection {
    std::intptr_t context = 0;
    std::intptr_t card = 0;
    std::string reader;
    std::vector<std::uint8_t> atr;
    bool inTransaction = false;
};

// Connects to the first reader whose name starts with readerName (any reader when it is empty) and begins a
// transaction. Returns false with a message on failure.
bool PcscOpen(const std::string& readerName, PcscConnection& connection, std::string& error);
void PcscClose(PcscConnection& connection);
