/*
 * Replaces the PC/SC calls of the program with a scripted card held in one process-wide Card
 * object. A harness passes each input to load(), which splits it into the ATR and the queue of
 * answers; the extern "C" functions then read that state, and each transmitted command takes the
 * next answer. When recording is set up, connections, transactions and commands are passed through
 * the Real function table to the real service instead, and the answers are written out. One mutex
 * guards the shared state, because the program under test may call from several threads.
 */
#pragma once

// A PC/SC service with one reader and one card whose answers come from the fuzz input, for the
// harnesses that drive a deliverable's whole card path (the desktop's card buffer, the PKCS #11
// module). The input is a sequence of answers, each a two-byte big-endian length and that many
// bytes: the first is the card's answer to reset (the ATR), each further one the answer (data, SW1,
// SW2) to the next command that the program transmits. Once the answers are used up the card is
// gone: commands fail with SCARD_W_REMOVED_CARD.
//
// The pcsc-lite functions are defined here, in the harness program, so the program's calls reach
// them instead of the library's. Include this header in exactly one source file; the harness's
// CMake entry puts this folder on its include path.
//
// Recording: with VELMORA_FUZZ_RECORD=<file> and VELMORA_FUZZ_RECORD_READER=<reader name> the
// card's connection, transactions and commands go to that reader of the real PC/SC service, and
// its ATR and answers are written to the file in the input format, which gives a seed that
// replays the same run.

#include <dlfcn.h>
#include <reader.h>
#include <winscard.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace cardanswers {

constexpr const char* readerName = "Velmora Fuzz Reader 0";
// Fixed handle values: the context is compared only in SCardIsValidContext, and the functions
// below ignore the card handle they are given.
constexpr SCARDCONTEXT contextHandle = 0x5a11;
constexpr SCARDHANDLE cardHandle = 0x7c4d;

// Entry points of the real library, looked up at run time because the same names in this program
// are the functions defined below. Taking the types from the declarations in winscard.h keeps the
// signatures in step.
struct Real {
    void* library = nullptr;
    decltype(&::SCardEstablishContext) establishContext = nullptr;
    decltype(&::SCardReleaseContext) releaseContext = nullptr;
    decltype(&::SCardConnect) connect = nullptr;
    decltype(&::SCardReconnect) reconnect = nullptr;
    decltype(&::SCardBeginTransaction) beginTransaction = nullptr;
    decltype(&::SCardEndTransaction) endTransaction = nullptr;
    decltype(&::SCardTransmit) transmit = nullptr;
    decltype(&::SCardGetAttrib) getAttrib = nullptr;
};

class Card {
public:
    // The first call runs the constructor, which reads the recording variables, so they have to be
    // set before any PC/SC call or load().
    static Card& instance() {
        static Card card;
        return card;
    }

    // Takes the answers of one run; the reader is there again.
    void load(const std::uint8_t* data, std::size_t size) {
        std::lock_guard lock(mutex);
        answers.clear();
        next = 0;
        readerPresent = true;
        std::size_t pos = 0;
        // For example, 00 02 3B 00 00 05 90 00 gives the ATR 3B 00 and one answer, 90 00: the
        // second length says 5 but only 2 bytes are left. A single byte left over at the end is
        // ignored.
        while (pos + 2 <= size) {
            const std::size_t length = (std::size_t{data[pos]} << 8) | data[pos + 1];
            pos += 2;
            // Cutting the length to what is left lets any input be used and keeps the copy inside
            // the data.
            const std::size_t taken = std::min(length, size - pos);
            answers.emplace_back(data + pos, data + pos + taken);
            pos += taken;
        }
        atr.clear();
        if (!answers.empty()) {
            atr = answers.front();
            // SCardGetStatusChange copies the ATR into the fixed array of a reader state, which
            // holds MAX_ATR_SIZE bytes.
            atr.resize(std::min<std::size_t>(atr.size(), MAX_ATR_SIZE));
            // Entry 0 was the ATR, so commands are answered from entry 1. An ATR of length zero
            // means a reader without a card, whatever follows it.
            next = 1;
        }
    }

    bool recording() const { return record != nullptr; }
    // Recording covers one run: the program ends after it.
    void endRecording() {
        {
            // The lock ends with this inner block, before std::exit: that call destroys static
            // objects, this one and its mutex included, without unwinding the function. Without a
            // recording the method just returns, so a harness can call it after each run.
            std::lock_guard lock(mutex);
            if (record == nullptr) {
                return;
            }
            std::fclose(record);
            record = nullptr;
        }
        std::exit(0);
    }
    // Lets a harness take the reader away in the middle of a run; the next load() brings it back.
    void setReaderPresent(bool present) {
        std::lock_guard lock(mutex);
        readerPresent = present;
    }
    bool hasReader() {
        std::lock_guard lock(mutex);
        return readerPresent;
    }
    // Returns a copy, so that callers can go on using it after the lock is released.
    std::vector<std::uint8_t> cardAtr() {
        std::lock_guard lock(mutex);
        return atr;
    }

    LONG connect(DWORD shareMode, DWORD protocols, DWORD* activeProtocol) {
        std::lock_guard lock(mutex);
        if (record != nullptr) {
            // One real connection serves every connection of the run (they all share one handle).
            if (realCard == 0) {
                // A failed connection leaves realCard at 0, so the next call tries again.
                const LONG result = real.connect(realContext, realReader.c_str(), shareMode, protocols,
                                                 &realCard, &realProtocol);
                if (result != SCARD_S_SUCCESS) {
                    realCard = 0;
                    return result;
                }
            }
            // The ATR is written once, however often the program connects, since the input format
            // has room for one only.
            if (!atrRecorded) {
                unsigned char buffer[MAX_ATR_SIZE];
                DWORD length = sizeof buffer;
                if (real.getAttrib(realCard, SCARD_ATTR_ATR_STRING, buffer, &length) == SCARD_S_SUCCESS) {
                    atr.assign(buffer, buffer + std::min<DWORD>(length, sizeof buffer));
                    write(atr.data(), atr.size());
                    atrRecorded = true;
                }
            }
            *activeProtocol = realProtocol;
            return SCARD_S_SUCCESS;
        }
        // In replay the share mode and the requested protocols have no influence: a card with an
        // ATR is reached over T=1.
        if (atr.empty()) {
            return SCARD_E_NO_SMARTCARD;
        }
        *activeProtocol = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    }

    // In replay the command's bytes are not looked at; answers are given strictly in the order of
    // the input.
    LONG transmit(const SCARD_IO_REQUEST* pci, const BYTE* command, DWORD commandLength, BYTE* answer,
                  DWORD* answerLength) {
        std::lock_guard lock(mutex);
        if (record != nullptr) {
            const LONG result =
                real.transmit(realCard, pci, command, commandLength, nullptr, answer, answerLength);
            // Failed calls leave no entry, because the format can express only answers.
            if (result == SCARD_S_SUCCESS) {
                write(answer, *answerLength);
            }
            return result;
        }
        if (next >= answers.size()) {
            return SCARD_W_REMOVED_CARD;
        }
        const std::vector<std::uint8_t>& chunk = answers[next];
        // The answer stays in the queue and its size is reported, so a second call with a larger
        // buffer receives it.
        if (chunk.size() > *answerLength) {
            *answerLength = chunk.size();
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        ++next;
        std::copy(chunk.begin(), chunk.end(), answer);
        *answerLength = chunk.size();
        return SCARD_S_SUCCESS;
    }

    // Runs the call on the real connection while recording and reports success otherwise. The
    // mutex is held meanwhile and is not recursive, so the callable must not use the locking
    // methods of Card.
    template <typename Call>
    LONG onRealCard(Call call) {
        std::lock_guard lock(mutex);
        return record != nullptr ? call(real, realCard) : SCARD_S_SUCCESS;
    }

private:
    Card() {
        const char* path = std::getenv("VELMORA_FUZZ_RECORD");
        const char* reader = std::getenv("VELMORA_FUZZ_RECORD_READER");
        // Both variables are needed; with either one missing, record stays null and the card
        // replays its input.
        if (path == nullptr || reader == nullptr) {
            return;
        }
        realReader = reader;
        real.library = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
        if (real.library == nullptr) {
            std::fprintf(stderr, "cardanswers: libpcsclite.so.1 not loaded\n");
            std::abort();
        }
        // Looking the names up in the library's own handle finds its functions rather than the
        // ones of the same name in this program. A missing function ends the program here instead
        // of at a later call through a null pointer.
        const auto find = [&](auto& function, const char* name) {
            function =
                reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(real.library, name));
            if (function == nullptr) {
                std::abort();
            }
        };
        find(real.establishContext, "SCardEstablishContext");
        find(real.releaseContext, "SCardReleaseContext");
        find(real.connect, "SCardConnect");
        find(real.reconnect, "SCardReconnect");
        find(real.beginTransaction, "SCardBeginTransaction");
        find(real.endTransaction, "SCardEndTransaction");
        find(real.transmit, "SCardTransmit");
        find(real.getAttrib, "SCardGetAttrib");
        if (real.establishContext(SCARD_SCOPE_USER, nullptr, nullptr, &realContext) != SCARD_S_SUCCESS) {
            std::fprintf(stderr, "cardanswers: no PC/SC service to record from\n");
            std::abort();
        }
        // Opened last, since a non-null record is what switches the other methods to the real
        // card.
        record = std::fopen(path, "wb");
        if (record == nullptr) {
            std::abort();
        }
    }

    // Writes one entry in the input format, so 258 bytes get the prefix 01 02. The prefix has room
    // for lengths up to 65535. Callers hold the mutex.
    void write(const std::uint8_t* bytes, std::size_t length) {
        const std::uint8_t prefix[2] = {static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length)};
        std::fwrite(prefix, 1, 2, record);
        std::fwrite(bytes, 1, length, record);
        // Flushing after each entry keeps the answers so far in the file even if the program
        // crashes later in the run.
        std::fflush(record);
    }

    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> answers;
    // Index of the answer for the next command; reaching answers.size() means that the card is
    // gone.
    std::size_t next = 0;
    std::vector<std::uint8_t> atr;
    bool readerPresent = true;

    std::FILE* record = nullptr;
    bool atrRecorded = false;
    Real real;
    std::string realReader;
    SCARDCONTEXT realContext = 0;
    // 0 until the first successful connection while recording.
    SCARDHANDLE realCard = 0;
    DWORD realProtocol = 0;
};

// Copies an attribute value the way pcsc-lite does: the length alone for a null buffer.
inline LONG giveAttribute(const std::vector<std::uint8_t>& value, BYTE* buffer, DWORD* length) {
    if (length == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (buffer == nullptr) {
        *length = value.size();
        return SCARD_S_SUCCESS;
    }
    // Reports the size needed along with the error, so that the caller can allocate and ask again.
    if (*length < value.size()) {
        *length = value.size();
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::copy(value.begin(), value.end(), buffer);
    *length = value.size();
    return SCARD_S_SUCCESS;
}

} // namespace cardanswers

extern "C" {

LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    // Called for the constructor's effect: a recording that cannot be set up stops the program
    // here at the latest.
    cardanswers::Card::instance();
    *context = cardanswers::contextHandle;
    return SCARD_S_SUCCESS;
}

LONG SCardReleaseContext(SCARDCONTEXT) {
    return SCARD_S_SUCCESS;
}

LONG SCardIsValidContext(SCARDCONTEXT context) {
    return context == cardanswers::contextHandle ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
}

// Nothing to interrupt, as SCardGetStatusChange below does not wait.
LONG SCardCancel(SCARDCONTEXT) {
    return SCARD_S_SUCCESS;
}

LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR readers, LPDWORD length) {
    if (!cardanswers::Card::instance().hasReader()) {
        return SCARD_E_NO_READERS_AVAILABLE;
    }
    const std::size_t name = std::strlen(cardanswers::readerName);
    std::vector<std::uint8_t> list(cardanswers::readerName, cardanswers::readerName + name);
    // The list is a multi-string: one null ends the name and a second ends the list, so the 21
    // characters of the name take 23 bytes.
    list.push_back(0);
    list.push_back(0);
    return cardanswers::giveAttribute(list, reinterpret_cast<BYTE*>(readers), length);
}

// Compares each state with what the caller already knows and returns at once, ignoring the
// timeout, so that a run is not held up by waiting.
LONG SCardGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) {
    auto& card = cardanswers::Card::instance();
    const std::vector<std::uint8_t> atr = card.cardAtr();
    bool changed = false;
    for (DWORD i = 0; i < count; ++i) {
        SCARD_READERSTATE& state = states[i];
        DWORD now = SCARD_STATE_UNKNOWN;
        if (state.szReader != nullptr && std::strcmp(state.szReader, cardanswers::readerName) == 0 &&
            card.hasReader()) {
            now = atr.empty() ? SCARD_STATE_EMPTY : SCARD_STATE_PRESENT;
            state.cbAtr = atr.size();
            std::copy(atr.begin(), atr.end(), state.rgbAtr);
        } else if (state.szReader != nullptr && std::strcmp(state.szReader, "\\\\?PnP?\\Notification") == 0) {
            // The pseudo-reader that announces new readers gets its own state back, so it does not
            // count as changed.
            now = state.dwCurrentState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        // Callers usually pass the last event state back, with its changed flag still set. Without
        // the flag, a known EMPTY against PRESENT counts as a change, and PRESENT against PRESENT
        // does not.
        const DWORD known = state.dwCurrentState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        state.dwEventState = now;
        if (known != now) {
            state.dwEventState |= SCARD_STATE_CHANGED;
            changed = true;
        }
    }
    return changed ? SCARD_S_SUCCESS : SCARD_E_TIMEOUT;
}

LONG SCardConnect(SCARDCONTEXT, LPCSTR reader, DWORD shareMode, DWORD protocols, LPSCARDHANDLE card,
                  LPDWORD activeProtocol) {
    auto& fake = cardanswers::Card::instance();
    if (reader == nullptr || std::strcmp(reader, cardanswers::readerName) != 0 || !fake.hasReader()) {
        return SCARD_E_UNKNOWN_READER;
    }
    // A direct connection without a protocol addresses the reader alone, so it succeeds without a
    // card and opens no real connection while recording.
    if (shareMode == SCARD_SHARE_DIRECT && protocols == 0) {
        *card = cardanswers::cardHandle;
        *activeProtocol = 0;
        return SCARD_S_SUCCESS;
    }
    const LONG result = fake.connect(shareMode, protocols, activeProtocol);
    if (result == SCARD_S_SUCCESS) {
        *card = cardanswers::cardHandle;
    }
    return result;
}

LONG SCardReconnect(SCARDHANDLE, DWORD shareMode, DWORD protocols, DWORD initialization,
                    LPDWORD activeProtocol) {
    *activeProtocol = SCARD_PROTOCOL_T1;
    // The protocol set above stands in replay, where the callable is not run; while recording, the
    // real call can overwrite it.
    return cardanswers::Card::instance().onRealCard([&](cardanswers::Real& real, SCARDHANDLE card) {
        return real.reconnect(card, shareMode, protocols, initialization, activeProtocol);
    });
}

// While recording, the one real connection stays open until the program ends.
LONG SCardDisconnect(SCARDHANDLE, DWORD) {
    return SCARD_S_SUCCESS;
}

LONG SCardBeginTransaction(SCARDHANDLE) {
    return cardanswers::Card::instance().onRealCard(
        [&](cardanswers::Real& real, SCARDHANDLE card) { return real.beginTransaction(card); });
}

LONG SCardEndTransaction(SCARDHANDLE, DWORD disposition) {
    return cardanswers::Card::instance().onRealCard(
        [&](cardanswers::Real& real, SCARDHANDLE card) { return real.endTransaction(card, disposition); });
}

LONG SCardStatus(SCARDHANDLE, LPSTR readerNames, LPDWORD readerLength, LPDWORD state, LPDWORD protocol,
                 LPBYTE atr, LPDWORD atrLength) {
    auto& fake = cardanswers::Card::instance();
    const std::vector<std::uint8_t> cardAtr = fake.cardAtr();
    // Each output is optional, and a null pointer skips it.
    if (state != nullptr) {
        *state = cardAtr.empty() ? SCARD_ABSENT : SCARD_SPECIFIC;
    }
    if (protocol != nullptr) {
        *protocol = SCARD_PROTOCOL_T1;
    }
    if (readerLength != nullptr) {
        const std::size_t name = std::strlen(cardanswers::readerName);
        // The + 1 takes the name's own null along; the one added next ends the list.
        std::vector<std::uint8_t> list(cardanswers::readerName, cardanswers::readerName + name + 1);
        list.push_back(0);
        const LONG result =
            cardanswers::giveAttribute(list, reinterpret_cast<BYTE*>(readerNames), readerLength);
        if (result != SCARD_S_SUCCESS) {
            return result;
        }
    }
    if (atrLength != nullptr) {
        return cardanswers::giveAttribute(cardAtr, atr, atrLength);
    }
    return SCARD_S_SUCCESS;
}

LONG SCardGetAttrib(SCARDHANDLE, DWORD attribute, LPBYTE buffer, LPDWORD length) {
    auto& fake = cardanswers::Card::instance();
    switch (attribute) {
    case SCARD_ATTR_VENDOR_NAME:
        return cardanswers::giveAttribute({'V', 'e', 'l', 'm', 'o', 'r', 'a', 0}, buffer, length);
    case SCARD_ATTR_VENDOR_IFD_VERSION:
        return cardanswers::giveAttribute({0x00, 0x00, 0x00, 0x01}, buffer, length);
    case SCARD_ATTR_ICC_PRESENCE:
        return cardanswers::giveAttribute({static_cast<std::uint8_t>(fake.cardAtr().empty() ? 0 : 2)}, buffer,
                                          length);
    case SCARD_ATTR_ATR_STRING:
        // Without a card this succeeds with length 0.
        return cardanswers::giveAttribute(fake.cardAtr(), buffer, length);
    default:
        return SCARD_E_UNSUPPORTED_FEATURE;
    }
}

LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST* sendPci, LPCBYTE command, DWORD commandLength,
                   SCARD_IO_REQUEST*, LPBYTE answer, LPDWORD answerLength) {
    // Checked here because the replay path writes through answer and answerLength without looking
    // at them again.
    if (command == nullptr || answer == nullptr || answerLength == nullptr) {
        return SCARD_E_INVALID_PARAMETER;
    }
    return cardanswers::Card::instance().transmit(sendPci, command, commandLength, answer, answerLength);
}

} // extern "C"
