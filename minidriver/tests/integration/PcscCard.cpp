/*
 * Opens a shared connection to one card and holds it in a transaction for the lifetime of the
 * object. The constructor takes the context, the connection and the transaction in that order. No
 * destructor runs for a constructor that throws, so each failure path first releases what was
 * already taken.
 */
#include "PcscCard.h"

#include <PCSC/winscard.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

PcscCard::PcscCard(const std::string& readerPrefix) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
        throw std::runtime_error("SCardEstablishContext failed");
    }
    context_ = context;
    char readers[4096];
    DWORD length = sizeof(readers);
    if (SCardListReaders(context, nullptr, readers, &length) != SCARD_S_SUCCESS) {
        SCardReleaseContext(context);
        throw std::runtime_error("SCardListReaders failed");
    }
    std::string reader;
    // The list is a run of null-terminated names closed by an empty one, so length plus one steps
    // to the next name.
    for (const char* name = readers; *name != '\0'; name += std::strlen(name) + 1) {
        if (std::string_view(name).starts_with(readerPrefix)) {
            reader = name;
            break;
        }
    }
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    LONG rv = reader.empty() ? SCARD_E_UNKNOWN_READER
                             : SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (rv == SCARD_S_SUCCESS) {
        rv = SCardBeginTransaction(card);
        if (rv != SCARD_S_SUCCESS) {
            SCardDisconnect(card, SCARD_LEAVE_CARD);
        }
    }
    if (rv != SCARD_S_SUCCESS) {
        SCardReleaseContext(context);
        throw std::runtime_error(fmt::format("{}: {:08x}", readerPrefix, static_cast<std::uint32_t>(rv)));
    }
    card_ = card;
}

// Releases in reverse order, as the transaction needs the connection and the connection needs the
// context.
PcscCard::~PcscCard() {
    SCardEndTransaction(card_, SCARD_LEAVE_CARD);
    SCardDisconnect(card_, SCARD_LEAVE_CARD);
    SCardReleaseContext(context_);
}
