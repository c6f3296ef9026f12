#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <winscard.h>

enum class ConnectionMode : std::uint32_t;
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

    std::shared_ptr<SCardConnection> connect(const std::string& reader, ConnectionMode mode);

    // Ends a wait that blocks on this context in another thread; the result is not checked.
    LONG cancel();

private:
    SCardContext();
    friend std::shared_ptr<SCardContext> makeSCardContext();

    SCARDCONTEXT contextHandle = 0;
};

std::shared_ptr<SCardContext> makeSCardContext();
