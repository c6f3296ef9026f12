/*
 * Wraps one PC/SC context: it lists readers, watches their states and opens connections to them.
 * The context's PC/SC calls run one at a time under a process-wide mutex that SCardConnection
 * takes too. Waiting is a loop of polls that ask for no wait, with sleeps in between, so that the
 * mutex is free while nothing happens. Cancelling sets a flag that this loop reads before each
 * poll.
 */
#include "pcsc/scardcontext.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/errorhandling.h"
#include "core/logging.h"
#include "core/winscexception.h"
#include "pcsc/scardconnection.h"
#include "platform/winscardw.h"

namespace {

// How often a wait polls the reader states.
constexpr auto statusPoll = std::chrono::milliseconds(100);

} // namespace

namespace {

// Never destroyed: an exit handler of the host may still call into the module.
std::atomic<std::mutex*>& pcscClientMutexInstance() {
    static std::atomic<std::mutex*> instance{new std::mutex};
    return instance;
}

} // namespace

// Fetch it anew for each lock: a reference kept across forgetInheritedPcscClientMutex names the
// old mutex and does not exclude threads that lock the new one.
std::mutex& pcscClientMutex() {
    return *pcscClientMutexInstance().load();
}

void forgetInheritedPcscClientMutex() {
    // A thread of the parent may have held it at the fork; that thread does not exist here.
    pcscClientMutexInstance().store(new std::mutex);
}

SCardContext::SCardContext() {
    logDebug("Creating SCardContext");
    LONG result;
    {
        std::lock_guard lock(pcscClientMutex());
        result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &contextHandle);
    }
    checkWinscResult(SOURCE_LOCATION, result);
    logDebug("Created SCardContext");
}

SCardContext::~SCardContext() {
    // A failing log call must not skip the release below or escape the destructor, which would
    // terminate the process.
    try {
        logDebug("Releasing SCardContext");
    } catch (...) {
    }
    {
        std::lock_guard lock(pcscClientMutex());
        SCardReleaseContext(contextHandle);
    }
    try {
        logDebug("Released SCardContext");
    } catch (...) {
    }
}

// connect calls shared_from_this, which works only on a context already owned by a shared_ptr.
std::shared_ptr<SCardContext> makeSCardContext() {
    return std::shared_ptr<SCardContext>(new SCardContext());
}

std::vector<std::string> SCardContext::listReaders() {
    try {
        DWORD length = 0;
        std::vector<char> buffer;
        LONG result;
        {
            std::lock_guard lock(pcscClientMutex());
            result = platform::SCardListReadersW(contextHandle, nullptr, nullptr, &length);
        }
        checkWinscResult(SOURCE_LOCATION, result);
        result = SCARD_E_INSUFFICIENT_BUFFER;
        // A reader added since the size was asked can make the buffer too small; the next round
        // resizes it to the length that the failed call left.
        for (int call = 0; call < maxSizedCalls && result == SCARD_E_INSUFFICIENT_BUFFER; ++call) {
            buffer.resize(length, '\0');
            std::lock_guard lock(pcscClientMutex());
            result = platform::SCardListReadersW(contextHandle, nullptr, buffer.data(), &length);
        }
        checkWinscResult(SOURCE_LOCATION, result);
        buffer.resize(std::min<std::size_t>(length, buffer.size()));

        std::vector<std::string> readers;
        std::size_t pos = 0;
        while (pos < buffer.size()) {
            const std::size_t end =
                std::find(buffer.begin() + static_cast<std::ptrdiff_t>(pos), buffer.end(), '\0') -
                buffer.begin();
            // Each name ends in a zero and an empty name ends the list: "A\0B\0\0" gives ends 1
            // and 3, then stops at pos 4.
            if (end == pos) {
                break;
            }
            readers.emplace_back(buffer.data() + pos, end - pos);
            pos = end + 1;
        }
        return readers;
    } catch (const WinscException& e) {
        if (e.code() == SCARD_E_NO_READERS_AVAILABLE) {
            return {};
        }
        throw;
    }
}

std::map<std::string, DWORD> SCardContext::waitForStatusChange(const std::map<std::string, DWORD>& states,
                                                               bool blocking) {
    return waitForStatusChangeFor(states, blocking ? INFINITE : 0);
}

std::map<std::string, DWORD> SCardContext::waitForStatusChangeFor(const std::map<std::string, DWORD>& states,
                                                                  DWORD timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The exchange consumes the request, so one cancel ends one wait; a cancel made while
        // nobody waits ends the next call, even a non-blocking one.
        if (cancelled.exchange(false)) {
            checkWinscResult(SOURCE_LOCATION, SCARD_E_CANCELLED);
        }
        auto changes = pollStatusChange(states);
        if (!changes.empty() || timeoutMs == 0) {
            return changes;
        }
        auto pause = statusPoll;
        if (timeoutMs != INFINITE) {
            // With 250 ms the polls come at about 0, 100, 200 and 250 ms: the last pause is cut to
            // the 50 ms left.
            const auto left =
                std::chrono::milliseconds(timeoutMs) - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::steady_clock::now() - start);
            if (left <= std::chrono::milliseconds(0)) {
                return {};
            }
            pause = std::min(pause, left);
        }
        std::this_thread::sleep_for(pause);
    }
}

std::map<std::string, DWORD> SCardContext::pollStatusChange(const std::map<std::string, DWORD>& states) {
    std::vector<SCARD_READERSTATE> readerStates;
    readerStates.reserve(states.size());
    for (const auto& [name, state] : states) {
        SCARD_READERSTATE readerState;
        std::memset(&readerState, 0, sizeof readerState);
        readerState.szReader = name.c_str();
        readerState.dwCurrentState = state;
        readerStates.push_back(readerState);
    }
    LONG result;
    {
        std::lock_guard lock(pcscClientMutex());
        result = platform::SCardGetStatusChangeW(contextHandle, 0, readerStates.data(),
                                                 static_cast<DWORD>(readerStates.size()));
    }
    if (result == SCARD_E_TIMEOUT) {
        return {};
    }
    checkWinscResult(SOURCE_LOCATION, result);
    std::map<std::string, DWORD> changes;
    for (const auto& readerState : readerStates) {
        // The full state word is kept, because SCardConnection::readerEventCount takes the event
        // count from its high 16 bits.
        if (readerState.dwEventState & SCARD_STATE_CHANGED) {
            changes.emplace(readerState.szReader, readerState.dwEventState);
        }
    }
    return changes;
}

// The connection holds a shared_ptr to this context, so the context is released only after its
// connections let go of it.
std::shared_ptr<SCardConnection> SCardContext::connect(const std::string& reader, ConnectionMode mode) {
    return std::shared_ptr<SCardConnection>(new SCardConnection(shared_from_this(), reader, mode));
}

// A wait that is sleeping sees the flag after its current pause.
LONG SCardContext::cancel() {
    cancelled = true;
    return SCARD_S_SUCCESS;
}
