#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <winscard.h>

#include "apdus/apdus.h"
#include "apdus/cardmodel.h"

class SCardContext;

// How a reader is connected.
enum class ConnectionMode : std::uint32_t {
    Reader = 0,       // the reader only, no APDUs; works without a card
    Card = 1,         // shared connection to the card
    CardOrReader = 2, // like Card, falling back to Reader when there is no usable card
};

// One open connection to one reader, from construction to destruction.
class SCardConnection {
public:
    virtual ~SCardConnection();
    SCardConnection(const SCardConnection&) = delete;
    SCardConnection& operator=(const SCardConnection&) = delete;

    ConnectionMode mode() const { return connectionMode; }
    // False for a connection to the reader alone (no card was there to connect to).
    bool holdsCard() const { return protocolIndex <= 1; }
    CardModel cardModel() const { return model; }

    // Sends a command. With followResponses, answers with SW1 61 are followed with GET RESPONSE
    // and the data of all answers is joined; the chain is bounded.
    virtual ResponseApdu transmit(const CommandApdu& command, bool followResponses);

    std::uint8_t readAttribute(DWORD attribute);
    std::uint32_t readAttributeInt(DWORD attribute);
    std::string readAttributeString(DWORD attribute);

    // Resets the card (SCARD_RESET_CARD), which clears its security state (verified PINs), and
    // keeps the connection. Does nothing on a connection to the reader alone.
    void resetCard();

    // What became of the card this connection was made to, as far as the PC/SC service tells
    // without a card command: still there; reset since (by another application, or through another
    // connection); gone (taken out, also when put back since, or the reader went). Connections not
    // backed by PC/SC answer Unchanged.
    enum class CardSince { Unchanged, Reset, Gone };
    CardSince cardSinceConnect();

    // After a reset: connects again to the reader's card (SCARD_LEAVE_CARD; nothing is sent to the
    // card). True when it is the card this connection was made to: the reader has seen no card
    // taken out or put in since, and the ATR is the same. False when the card is gone or another.
    // A card reset again meanwhile is connected to again, a few times at most; then the
    // WinscException of the reset goes on.
    bool reconnectAfterReset();

    // Card transactions: nested begin/end pairs on one connection take the card once.
    virtual void beginTransaction();
    virtual void endTransaction();

protected:
    // For connections that are not backed by PC/SC (tests).
    SCardConnection(ConnectionMode mode, CardModel model);

    // Sends one command and returns the answer as it is.
    virtual ResponseApdu transmitOnce(const CommandApdu& command);

private:
    friend class SCardContext;
    SCardConnection(std::shared_ptr<SCardContext> context, const std::string& reader, ConnectionMode mode);

    std::vector<std::uint8_t> readAttributeBytes(DWORD attribute, bool stringForm);
    bool reconnectToSameCard();
    // SCardReconnect to the card (as ConnectionMode Card) with the given disposition; the active
    // protocol is taken on success. The PC/SC result.
    LONG reconnect(DWORD initialization);
    // Ends the PC/SC transaction, also one that the service keeps after a reset during it.
    void endPcscTransaction();
    // Throws the WinscException of a reset (SCARD_W_RESET_CARD) that ending a transaction took
    // from the service, once.
    void reportUnreportedReset();
    std::string readAtrText();
    // The reader's count of card insertions and removals (the high word of its PC/SC state); none
    // when the service does not answer for the reader.
    std::optional<DWORD> readerEventCount();

    ConnectionMode connectionMode;
    CardModel model = CardModelUnknown;
    std::shared_ptr<SCardContext> context;
    std::string readerName;
    // What tells the card of this connection from a later one: the reader's event count, taken
    // before the connection was made, and the card's ATR.
    std::optional<DWORD> eventCount;
    std::string atr;
    SCARDHANDLE handle = 0;
    std::uint32_t protocolIndex = 2;
    int transactionDepth = 0;
    // A reset that the service reported when a transaction ended, not yet told to the caller.
    bool resetUnreported = false;
};

// Holds a card transaction for its lifetime, so that a sequence of commands is not interleaved
// with other applications' commands.
class CardTransaction {
public:
    explicit CardTransaction(SCardConnection& connection) : connection(connection) {
        connection.beginTransaction();
    }
    ~CardTransaction() {
        try {
            connection.endTransaction();
        } catch (...) {
        }
    }
    CardTransaction(const CardTransaction&) = delete;
    CardTransaction& operator=(const CardTransaction&) = delete;

private:
    SCardConnection& connection;
};

// What PC/SC results say of the card of a connection.
// Taken out or reset since the connection saw it, or no card.
bool isCardLost(LONG code);
// Only reset (it is still in the reader).
bool isCardReset(LONG code);
// Taken out since the connection saw it, or the reader went.
bool isCardGone(LONG code);
// In the reader but not to be talked to now: not powered, not answering, or offering no protocol
// that was asked for (as while a card is being put in and powered up, or reset).
bool isCardUnusable(LONG code);

// How often a connection connects again to a card that is reset again while it does.
constexpr int maxReconnectsAfterReset = 5;

// The most GET RESPONSE commands and answer bytes one exchange may collect.
constexpr int maxGetResponses = 256;
constexpr std::size_t maxResponseBytes = 65536;

// Follows answers with SW1 61 with GET RESPONSE (sent through send) and joins their data.
ResponseApdu collectResponses(ResponseApdu first,
                              const std::function<ResponseApdu(const CommandApdu&)>& send);
