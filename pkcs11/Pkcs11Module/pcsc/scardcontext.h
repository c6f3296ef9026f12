#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <winscard.h>

enum class ConnectionMode : std::uint32_t;

// How often a call that answers "buffer too small" is repeated with the size it asked for.
inline constexpr int maxSizedCalls = 4;
class SCardConnection;

// One PC/SC resource-manager context, established on construction and released on destruction.
// Always owned through a shared pointer (makeSCardContext); connections keep their context alive.
class SCardContext : public std::enable_shared_from_this<SCardContext> {
public:
    ~SCardContext();
    SCardContext(const SCardContext&) = delete;
    SCardContext& operator=(const SCardContext&) = delete;

    SCARDCONTEXT handle() const { return contextHandle; }

    // The reader names (UTF-8) in the service's order; empty when there are none.
    std::vector<std::string> listReaders();

    // For each reader whose state differs from the given one, its new state; empty when nothing
    // changed (a single poll unless blocking).
    std::map<std::string, DWORD> waitForStatusChange(const std::map<std::string, DWORD>& states,
                                                     bool blocking);

    // The same with a time limit in milliseconds (INFINITE: none); empty when the time ran out.
    // The reader states are polled, so that no call of this module stays inside the PC/SC client
    // while another thread calls it (see pcscClientMutex); a cancel ends the wait.
    std::map<std::string, DWORD> waitForStatusChangeFor(const std::map<std::string, DWORD>& states,
                                                        DWORD timeoutMs);

    std::shared_ptr<SCardConnection> connect(const std::string& reader, ConnectionMode mode);

    // Ends a wait on this context in another thread (SCARD_E_CANCELLED there).
    LONG cancel();

private:
    SCardContext();
    friend std::shared_ptr<SCardContext> makeSCardContext();

    std::map<std::string, DWORD> pollStatusChange(const std::map<std::string, DWORD>& states);

    SCARDCONTEXT contextHandle = 0;
    std::atomic<bool> cancelled{false};
};

// pcsc-lite's client library keeps process-wide state that every context's calls update under
// that context's own lock only: listing readers, connecting, reading a card's status and polling
// reader states all rewrite one shared table of reader states. Two threads with a context each
// thus race inside the library. Every such call of this module holds this mutex for the call
// alone (never while waiting for another client or the card), so the module's threads enter those
// parts of the library one at a time. Nothing else is locked while it is held.
std::mutex& pcscClientMutex();
// Makes the mutex anew in a forked child, which must not wait for its parent's threads.
void forgetInheritedPcscClientMutex();

std::shared_ptr<SCardContext> makeSCardContext();
