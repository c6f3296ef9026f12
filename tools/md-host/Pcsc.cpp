/*
 * Opens a PC/SC session step by step: context, reader choice, shared connection, ATR, transaction.
 * Each handle is stored in the PcscConnection as soon as it exists, so on a later failure
 * PcscClose can undo just the steps that were reached, in reverse order.
 */
#include "Pcsc.h"

#include <PCSC/winscard.h>

#include <cstring>
#include <string_view>

#include <fmt/format.h>

bool PcscOpen(const std::string& readerName, PcscConnection& connection, std::string& error) {
    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        error = fmt::format("SCardEstablishContext: {:08x}", static_cast<std::uint32_t>(rv));
        return false;
    }
    connection.context = context;
    // The first reader whose name starts with the given text (pcsc-lite appends " NN NN").
    char readers[4096];
    DWORD length = sizeof(readers);
    rv = SCardListReaders(context, nullptr, readers, &length);
    // Even an empty list needs its terminator, and a length beyond the buffer can't be walked.
    if (rv != SCARD_S_SUCCESS || length < 2 || length > sizeof(readers)) {
        error = fmt::format("SCardListReaders: {:08x}", static_cast<std::uint32_t>(rv));
        PcscClose(connection);
        return false;
    }
    std::string reader;
    // The names lie end to end, each with its own null, and an empty name ends the list. With
    // "AB", "C" the pointer moves by 3, then by 2, and stops.
    for (const char* name = readers; *name != '\0'; name += std::strlen(name) + 1) {
        if (std::string_view(name).starts_with(readerName)) {
            reader = name;
            break;
        }
    }
    if (reader.empty()) {
        error = fmt::format("no reader named {}", readerName);
        PcscClose(connection);
        return false;
    }
    connection.reader = reader;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    rv = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                      &card, &protocol);
    if (rv != SCARD_S_SUCCESS) {
        error = fmt::format("SCardConnect({}): {:08x}", reader, static_cast<std::uint32_t>(rv));
        PcscClose(connection);
        return false;
    }
    connection.card = card;
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof(atr);
    DWORD state = 0;
    char name[512];
    DWORD nameLength = sizeof(name);
    rv = SCardStatus(card, name, &nameLength, &state, &protocol, atr, &atrLength);
    if (rv != SCARD_S_SUCCESS) {
        error = fmt::format("SCardStatus: {:08x}", static_cast<std::uint32_t>(rv));
        PcscClose(connection);
        return false;
    }
    connection.atr.assign(atr, atr + atrLength);
    rv = SCardBeginTransaction(card);
    if (rv != SCARD_S_SUCCESS) {
        error = fmt::format("SCardBeginTransaction: {:08x}", static_cast<std::uint32_t>(rv));
        PcscClose(connection);
        return false;
    }
    // Set only once the transaction has begun, so that PcscClose doesn't end one that was never
    // started.
    connection.inTransaction = true;
    return true;
}

// Zero handles and a false flag mean not open, so a partly opened connection is accepted and a
// second call does nothing. The card is left as it is, without a reset; reader and atr keep their
// values.
void PcscClose(PcscConnection& connection) {
    if (connection.inTransaction) {
        SCardEndTransaction(connection.card, SCARD_LEAVE_CARD);
        connection.inTransaction = false;
    }
    if (connection.card != 0) {
        SCardDisconnect(connection.card, SCARD_LEAVE_CARD);
        connection.card = 0;
    }
    if (connection.context != 0) {
        SCardReleaseContext(connection.context);
        connection.context = 0;
    }
}
