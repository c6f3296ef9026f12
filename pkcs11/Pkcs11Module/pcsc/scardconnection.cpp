#include "pcsc/scardconnection.h"

#include <array>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <reader.h>

#include "core/errorhandling.h"
#include "core/internalexception.h"
#include "core/logging.h"
#include "core/winscexception.h"
#include "parsing/tlvhelpers.h"
#include "pcsc/scardcontext.h"
#include "platform/winscardw.h"

namespace {

constexpr std::array<DWORD, 3> shareModes{SCARD_SHARE_DIRECT, SCARD_SHARE_SHARED, SCARD_SHARE_SHARED};
constexpr std::array<DWORD, 3> preferredProtocols{0, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                                  SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1};

// How long a call waits while another client's transaction holds the reader: in steps of
// sharingPoll, at most maxSharingWaits of them (30 s in all), as a transaction of our own would
// wait for the card.
constexpr auto sharingPoll = std::chrono::milliseconds(10);
constexpr int maxSharingWaits = 3000;

// Runs a PC/SC call again while the reader answers that another client holds it.
template <typename Call>
LONG waitingWhileShared(Call&& call) {
    LONG result = call();
    for (int wait = 0; wait < maxSharingWaits && static_cast<std::uint32_t>(result) ==
                                                     static_cast<std::uint32_t>(SCARD_E_SHARING_VIOLATION);
         ++wait) {
        std::this_thread::sleep_for(sharingPoll);
        result = call();
    }
    return result;
}

std::uint32_t protocolIndexOf(DWORD protocol) {
    if (protocol == SCARD_PROTOCOL_T0) {
        return 0;
    }
    if (protocol == SCARD_PROTOCOL_T1) {
        return 1;
    }
    return 2;
}

bool isOneOf(LONG code, std::initializer_list<LONG> codes) {
    return std::any_of(codes.begin(), codes.end(), [code](LONG candidate) {
        return static_cast<std::uint32_t>(code) == static_cast<std::uint32_t>(candidate);
    });
}

} // namespace

bool isCardLost(LONG code) {
    return isOneOf(code, {static_cast<LONG>(SCARD_W_REMOVED_CARD), static_cast<LONG>(SCARD_W_RESET_CARD),
                          static_cast<LONG>(SCARD_E_NO_SMARTCARD)});
}

bool isCardReset(LONG code) {
    return isOneOf(code, {static_cast<LONG>(SCARD_W_RESET_CARD)});
}

bool isCardGone(LONG code) {
    return isOneOf(code, {static_cast<LONG>(SCARD_W_REMOVED_CARD), static_cast<LONG>(SCARD_E_NO_SMARTCARD),
                          static_cast<LONG>(SCARD_E_READER_UNAVAILABLE)});
}

bool isCardUnusable(LONG code) {
    return isOneOf(code,
                   {static_cast<LONG>(SCARD_E_PROTO_MISMATCH), static_cast<LONG>(SCARD_W_UNPOWERED_CARD),
                    static_cast<LONG>(SCARD_W_UNRESPONSIVE_CARD)});
}

ResponseApdu collectResponses(ResponseApdu first,
                              const std::function<ResponseApdu(const CommandApdu&)>& send) {
    ResponseApdu current = std::move(first);
    std::vector<std::uint8_t> collected;
    int requests = 0;
    while (current.sw1 == 0x61) {
        if (requests == maxGetResponses || collected.size() + current.data.size() > maxResponseBytes) {
            throw InternalException(SOURCE_LOCATION,
                                    "The card's answer is too long: too many GET RESPONSE answers");
        }
        collected.insert(collected.end(), current.data.begin(), current.data.end());
        current = send(getResponseApdu(current.sw2));
        ++requests;
        logInfo(fmt::format("Additional APDU requests: {}", 1));
    }
    if (collected.size() + current.data.size() > maxResponseBytes) {
        throw InternalException(SOURCE_LOCATION,
                                "The card's answer is too long: too many GET RESPONSE answers");
    }
    collected.insert(collected.end(), current.data.begin(), current.data.end());
    current.data = std::move(collected);
    return current;
}

SCardConnection::SCardConnection(ConnectionMode mode, CardModel model)
    : connectionMode(mode), model(model), protocolIndex(1) {}

SCardConnection::SCardConnection(std::shared_ptr<SCardContext> ctx, const std::string& reader,
                                 ConnectionMode mode)
    : connectionMode(mode), context(std::move(ctx)), readerName(reader) {
    logDebug(fmt::format("Creating SCardConnection {}", reader));
    // Taken before the connection, so that a card changed meanwhile counts as another card.
    eventCount = readerEventCount();
    ConnectionMode working = mode;
    DWORD activeProtocol = 0;
    for (;;) {
        try {
            const auto index = static_cast<std::size_t>(working);
            checkWinscResult(SOURCE_LOCATION, waitingWhileShared([&] {
                                 std::lock_guard lock(pcscClientMutex());
                                 return platform::SCardConnectW(context->handle(), reader.c_str(),
                                                                shareModes[index], preferredProtocols[index],
                                                                &handle, &activeProtocol);
                             }));
            logActiveProtocol("ACTIVE PROTOCOL: {:x}", activeProtocol);
            break;
        } catch (const WinscException& e) {
            if (working != ConnectionMode::CardOrReader) {
                throw;
            }
            logDebug("Could not connect to the card due to following exception:");
            logDebug(e.what());
            logDebug("Attempting to connect to the reader");
            working = ConnectionMode::Reader;
        }
    }
    protocolIndex = protocolIndexOf(activeProtocol);
    logDebug(fmt::format("Created SCardConnection {}, handle {}", reader, handle));

    try {
        atr = readAtrText();
        model = cardModelFromAtr(atr);
        logCardAtr("Card ATR/ATS: {} ({}).", atr, cardModelName(model));
    } catch (...) {
        // The destructor does not run for a half-built object: disconnect here.
        std::lock_guard lock(pcscClientMutex());
        SCardDisconnect(handle, SCARD_LEAVE_CARD);
        throw;
    }
}

SCardConnection::~SCardConnection() {
    if (!context) {
        return;
    }
    try {
        logDebug(fmt::format("Destroying SCardConnection {}", handle));
    } catch (...) {
    }
    if (transactionDepth > 0) {
        SCardEndTransaction(handle, SCARD_LEAVE_CARD);
    }
    {
        std::lock_guard lock(pcscClientMutex());
        SCardDisconnect(handle, SCARD_LEAVE_CARD);
    }
    try {
        logDebug(fmt::format("Destroyed SCardConnection {}", handle));
    } catch (...) {
    }
}

ResponseApdu SCardConnection::transmitOnce(const CommandApdu& command) {
    reportUnreportedReset();
    // The serialised command may hold a PIN (VERIFY): its storage wipes itself.
    const SecureBytes bytes = command.serialize();
    // The command text is built only when it is written, and never shows a PIN.
    if (logThreshold <= static_cast<std::int32_t>(LogLevel::DEBUG)) {
        // VERIFY, CHANGE REFERENCE DATA and RESET RETRY COUNTER carry PINs: only their header is shown.
        const bool carriesPin = command.ins == 0x20 || command.ins == 0x24 || command.ins == 0x2C;
        logDebug(fmt::format("APDU COMMAND: {}",
                             carriesPin ? bytesToHex(std::span(bytes).first(4)) + "..." : bytesToHex(bytes)));
    }
    const SCARD_IO_REQUEST* pci = nullptr;
    if (protocolIndex == 0) {
        pci = SCARD_PCI_T0;
    } else if (protocolIndex == 1) {
        pci = SCARD_PCI_T1;
    } else {
        throw InternalException(SOURCE_LOCATION, "Connection is not valid for sending APDUs");
    }
    // The answer may carry a PIN's neighbourhood: its buffer wipes itself however this ends.
    SecureBytes received(1024);
    DWORD receivedLength = received.size();
    // Not under the client mutex: a transmit leaves the library's shared reader-state table alone,
    // and the service holds a connect to the reader until the transaction of a command sequence
    // has ended, so a connect in another thread that held the mutex would wait for this thread
    // while this thread waited for the mutex.
    const LONG result = waitingWhileShared([&] {
        receivedLength = received.size();
        return SCardTransmit(handle, pci, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                             received.data(), &receivedLength);
    });
    checkWinscResult(SOURCE_LOCATION, result);
    const ResponseApdu response = parseResponseApdu(std::span<const std::uint8_t>(
        received.data(), std::min<std::size_t>(receivedLength, received.size())));
    return response;
}

ResponseApdu SCardConnection::transmit(const CommandApdu& command, bool followResponses) {
    ResponseApdu response = transmitOnce(command);
    if (!followResponses) {
        return response;
    }
    return collectResponses(std::move(response),
                            [this](const CommandApdu& next) { return transmitOnce(next); });
}

void SCardConnection::beginTransaction() {
    if (transactionDepth == 0) {
        reportUnreportedReset();
        checkWinscResult(SOURCE_LOCATION, SCardBeginTransaction(handle));
    }
    ++transactionDepth;
}

void SCardConnection::endTransaction() {
    if (transactionDepth == 0) {
        return;
    }
    if (--transactionDepth == 0) {
        endPcscTransaction();
    }
}

void SCardConnection::endPcscTransaction() {
    transactionDepth = 0;
    if (!isCardReset(SCardEndTransaction(handle, SCARD_LEAVE_CARD))) {
        return;
    }
    // The card was reset during the transaction (another application's reset can pass its check
    // of the reader's transactions just before this one began). The service keeps the transaction,
    // and answers every end of it so, until the connection has taken the report by connecting
    // again; the reset is then told by the connection's next call.
    reconnect(SCARD_LEAVE_CARD);
    SCardEndTransaction(handle, SCARD_LEAVE_CARD);
    resetUnreported = true;
}

void SCardConnection::reportUnreportedReset() {
    if (std::exchange(resetUnreported, false)) {
        throw WinscException(SOURCE_LOCATION, static_cast<LONG>(SCARD_W_RESET_CARD));
    }
}

std::vector<std::uint8_t> SCardConnection::readAttributeBytes(DWORD attribute, bool stringForm) {
    logDebug(fmt::format(fmt::runtime(stringForm ? "Read attr string {} of {}" : "Read attr {} of {}"),
                         attribute, handle));
    DWORD length = 0;
    checkWinscResult(SOURCE_LOCATION, waitingWhileShared([&] {
                         std::lock_guard lock(pcscClientMutex());
                         return SCardGetAttrib(handle, attribute, nullptr, &length);
                     }));
    std::vector<std::uint8_t> buffer;
    LONG result = SCARD_E_INSUFFICIENT_BUFFER;
    for (int call = 0; call < maxSizedCalls && result == SCARD_E_INSUFFICIENT_BUFFER; ++call) {
        buffer.resize(length, 0);
        result = waitingWhileShared([&] {
            length = static_cast<DWORD>(buffer.size());
            std::lock_guard lock(pcscClientMutex());
            return SCardGetAttrib(handle, attribute, buffer.data(), &length);
        });
    }
    checkWinscResult(SOURCE_LOCATION, result);
    buffer.resize(std::min<std::size_t>(length, buffer.size()));
    return buffer;
}

std::uint8_t SCardConnection::readAttribute(DWORD attribute) {
    const auto bytes = readAttributeBytes(attribute, false);
    return bytes.empty() ? 0 : bytes[0];
}

std::uint32_t SCardConnection::readAttributeInt(DWORD attribute) {
    auto bytes = readAttributeBytes(attribute, false);
    bytes.resize(std::max<std::size_t>(bytes.size(), 4), 0);
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

std::string SCardConnection::readAttributeString(DWORD attribute) {
    const auto bytes = readAttributeBytes(attribute, true);
    return std::string(bytes.begin(), bytes.end());
}

std::string SCardConnection::readAtrText() {
    std::string text;
    for (const char c : readAttributeString(SCARD_ATTR_ATR_STRING)) {
        text += fmt::format("{:02X}", static_cast<unsigned char>(c));
    }
    return text;
}

std::optional<DWORD> SCardConnection::readerEventCount() {
    try {
        const auto states = context->waitForStatusChange({{readerName, SCARD_STATE_UNAWARE}}, false);
        if (const auto found = states.find(readerName); found != states.end()) {
            return found->second >> 16;
        }
    } catch (const WinscException&) {
        // No count: the card cannot be told from another one.
    }
    return std::nullopt;
}

SCardConnection::CardSince SCardConnection::cardSinceConnect() {
    if (!context) {
        return CardSince::Unchanged;
    }
    char name[512];
    DWORD nameLength = sizeof name;
    DWORD state = 0;
    DWORD protocol = 0;
    BYTE atrBytes[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atrBytes;
    LONG result = waitingWhileShared([&] {
        nameLength = sizeof name;
        atrLength = sizeof atrBytes;
        std::lock_guard lock(pcscClientMutex());
        return SCardStatus(handle, name, &nameLength, &state, &protocol, atrBytes, &atrLength);
    });
    if (std::exchange(resetUnreported, false) && !isCardGone(result)) {
        result = static_cast<LONG>(SCARD_W_RESET_CARD);
    }
    if (isCardGone(result)) {
        return CardSince::Gone;
    }
    if (!isCardReset(result)) {
        return CardSince::Unchanged;
    }
    // A reset by someone else hides an earlier removal from this connection; the reader's event
    // count does not.
    const auto count = readerEventCount();
    return count && count == eventCount ? CardSince::Reset : CardSince::Gone;
}

bool SCardConnection::reconnectAfterReset() {
    if (!context) {
        return true;
    }
    if (transactionDepth > 0) {
        endPcscTransaction();
    }
    resetUnreported = false;
    for (int attempt = 1;; ++attempt) {
        try {
            return reconnectToSameCard();
        } catch (const WinscException& e) {
            // Reset once more meanwhile, or still coming out of a reset: another application resets
            // the card again and again.
            if (attempt == maxReconnectsAfterReset || !(isCardReset(e.code()) || isCardUnusable(e.code()))) {
                throw;
            }
            std::this_thread::sleep_for(sharingPoll);
        }
    }
}

bool SCardConnection::reconnectToSameCard() {
    const LONG result = reconnect(SCARD_LEAVE_CARD);
    if (isCardGone(result)) {
        return false;
    }
    checkWinscResult(SOURCE_LOCATION, result);
    const auto count = readerEventCount();
    return count && count == eventCount && readAtrText() == atr;
}

void SCardConnection::resetCard() {
    if (!context || connectionMode == ConnectionMode::Reader || protocolIndex > 1) {
        return;
    }
    if (transactionDepth > 0) {
        endPcscTransaction();
    }
    resetUnreported = false;
    checkWinscResult(SOURCE_LOCATION, reconnect(SCARD_RESET_CARD));
}

LONG SCardConnection::reconnect(DWORD initialization) {
    DWORD activeProtocol = 0;
    const auto index = static_cast<std::size_t>(ConnectionMode::Card);
    const LONG result = waitingWhileShared([&] {
        std::lock_guard lock(pcscClientMutex());
        return SCardReconnect(handle, shareModes[index], preferredProtocols[index], initialization,
                              &activeProtocol);
    });
    if (result == SCARD_S_SUCCESS) {
        protocolIndex = protocolIndexOf(activeProtocol);
    }
    return result;
}
