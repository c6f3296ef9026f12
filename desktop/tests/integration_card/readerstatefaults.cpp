/*
 * Takes the place of pcsc-lite's SCardGetStatusChange for the whole test program and edits the
 * answer for one named reader. The real call always runs first; only its output array and result
 * are changed afterwards. The name is shared between the thread that sets it and the threads that
 * query, so a mutex guards it, and an empty name means that nothing is edited.
 */
#include "readerstatefaults.h"

#include <winscard.h>

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_unknownReader;

} // namespace

namespace readerstatefaults {

void makeUnknown(const std::string& reader) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_unknownReader = reader;
}

void clear() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_unknownReader.clear();
}

} // namespace readerstatefaults

extern "C" LONG SCardGetStatusChange(SCARDCONTEXT hContext, DWORD dwTimeout,
                                     SCARD_READERSTATE* rgReaderStates, DWORD cReaders) {
    using Function = LONG (*)(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD);
    // Looked up once, on the first call. RTLD_NEXT skips this definition; a plain lookup could
    // find it again and recurse without end.
    static const auto forward = [] {
        void* symbol = dlsym(RTLD_NEXT, "SCardGetStatusChange");
        if (symbol == nullptr) {
            std::abort(); // pcsc-lite is linked into every program that carries this file
        }
        return reinterpret_cast<Function>(symbol);
    }();
    const LONG result = forward(hContext, dwTimeout, rgReaderStates, cReaders);
    // Locked only after the forwarded call, which may block for dwTimeout; makeUnknown() and
    // clear() would otherwise wait that long.
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_unknownReader.empty() || rgReaderStates == nullptr) {
        return result;
    }
    bool changed = false;
    for (DWORD i = 0; i < cReaders; ++i) {
        SCARD_READERSTATE& state = rgReaderStates[i];
        if (state.szReader == nullptr || g_unknownReader != state.szReader) {
            continue;
        }
        // The caller hands back the state it last saw, so the change is flagged until
        // dwCurrentState carries the unknown bit.
        const bool seen = (state.dwCurrentState & SCARD_STATE_UNKNOWN) != 0;
        state.dwEventState = SCARD_STATE_UNKNOWN | (seen ? 0 : SCARD_STATE_CHANGED);
        state.cbAtr = 0;
        changed = changed || !seen;
    }
    // A change ends the wait: pcsc-lite answers success then, not the time-out.
    return changed && result == SCARD_E_TIMEOUT ? SCARD_S_SUCCESS : result;
}
