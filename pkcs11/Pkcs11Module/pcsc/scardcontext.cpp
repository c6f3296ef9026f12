#include "pcsc/scardcontext.h"

#include <algorithm>
#include <cstring>

#include "errorhandling.h"
#include "logging.h"
#include "pcsc/scardconnection.h"
#include "platform/winscardw.h"
#include "winscexception.h"

namespace {

constexpr int maxSizedCalls = 4;

} // namespace

SCardContext::SCardContext() {
    logDebug("Creating SCardContext");
    checkWinscResult(SOURCE_LOCATION,
                     SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &contextHandle));
    logDebug("Created SCardContext");
}

SCardContext::~SCardContext() {
    try {
        logDebug("Releasing SCardContext");
    } catch (...) {
    }
    SCardReleaseContext(contextHandle);
    try {
        logDebug("Released SCardContext");
    } catch (...) {
    }
}

std::shared_ptr<SCardContext> makeSCardContext() {
    return std::shared_ptr<SCardContext>(new SCardContext());
}

std::vector<std::string> SCardContext::listReaders() {
    try {
        DWORD length = 0;
        checkWinscResult(SOURCE_LOCATION,
                         platform::SCardListReadersW(contextHandle, nullptr, nullptr, &length));
        std::vector<char> buffer;
        LONG result = SCARD_E_INSUFFICIENT_BUFFER;
        for (int call = 0; call < maxSizedCalls && result == SCARD_E_INSUFFICIENT_BUFFER; ++call) {
            buffer.resize(length, '\0');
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
    std::vector<SCARD_READERSTATE> readerStates;
    readerStates.reserve(states.size());
    for (const auto& [name, state] : states) {
        SCARD_READERSTATE readerState;
        std::memset(&readerState, 0, sizeof readerState);
        readerState.szReader = name.c_str();
        readerState.dwCurrentState = state;
        readerStates.push_back(readerState);
    }
    const LONG result = platform::SCardGetStatusChangeW(
        contextHandle, blocking ? INFINITE : 0, readerStates.data(), static_cast<DWORD>(readerStates.size()));
    if (result == SCARD_E_TIMEOUT) {
        return {};
    }
    checkWinscResult(SOURCE_LOCATION, result);
    std::map<std::string, DWORD> changes;
    for (const auto& readerState : readerStates) {
        if (readerState.dwEventState & SCARD_STATE_CHANGED) {
            changes.emplace(readerState.szReader, readerState.dwEventState);
        }
    }
    return changes;
}

std::shared_ptr<SCardConnection> SCardContext::connect(const std::string& reader, ConnectionMode mode) {
    return std::shared_ptr<SCardConnection>(new SCardConnection(shared_from_this(), reader, mode));
}

LONG SCardContext::cancel() {
    return SCardCancel(contextHandle);
}
