// The command server's peer check: the process at the other end of a loopback connection must
// belong to this user and session.

#include "core/messagelogger.h"
#include "platform/iphelper.h"
#include "server/httpserver.h"

#include <QHostAddress>
#include <QStringList>

#include <arpa/inet.h>

#include <vector>

using namespace winapi;

namespace {

// Base 16 without a prefix, so error 87 is logged as "57". The TCP table errors in peerProcessId
// are logged in decimal instead.
QString hex(DWORD code) {
    return QString::number(code, 16);
}

std::uint32_t ipv4(const QHostAddress& address) {
    bool ok = false;
    const std::uint32_t value = address.toIPv4Address(&ok);
    return ok ? value : 0;
}

} // namespace

// True only when the peer's process is found and both its session and its user equal those of this
// process. A lookup that fails returns false, so an error refuses the peer just as a mismatch
// does.
bool HttpServer::isPeerOwnedByUser(const SocketEnds& socket) {
    logs::log(QStringLiteral("Check if current user owns process"), MessageLogger::Debug);
    logs::log(QStringLiteral("Socket info:"), MessageLogger::Debug);
    logs::log(QStringLiteral("- Socket peer address: ") + socket.peerAddress.toString(),
              MessageLogger::Debug);
    logs::log(QStringLiteral("- Socket peer port: ") + QString::number(socket.peerPort),
              MessageLogger::Debug);
    logs::log(QStringLiteral("- Socket local address: ") + socket.localAddress.toString(),
              MessageLogger::Debug);
    logs::log(QStringLiteral("- Socket local port: ") + QString::number(socket.localPort),
              MessageLogger::Debug);

    const DWORD pid =
        peerProcessId(ipv4(socket.peerAddress), socket.peerPort, ipv4(socket.localAddress), socket.localPort);
    logs::log(QStringLiteral("other PID: ") + QString::number(pid), MessageLogger::Debug);
    // 0 is how peerProcessId reports that it found no owner, so there is no process to compare.
    if (pid == 0) {
        return false;
    }
    DWORD otherSession = 0;
    if (!ProcessIdToSessionId(pid, &otherSession)) {
        logs::log(QStringLiteral("Other ProcessIdToSessionId failed with error ") + hex(GetLastError()),
                  MessageLogger::Warning);
        return false;
    }
    logs::log(QStringLiteral("other SessionID: ") + QString::number(otherSession), MessageLogger::Debug);

    const DWORD myPid = GetCurrentProcessId();
    logs::log(QStringLiteral("my PID: ") + QString::number(myPid), MessageLogger::Debug);
    if (myPid == 0) {
        return false;
    }
    DWORD mySession = 0;
    if (!ProcessIdToSessionId(myPid, &mySession)) {
        logs::log(QStringLiteral("My ProcessIdToSessionId failed with error ") + hex(GetLastError()),
                  MessageLogger::Warning);
        return false;
    }
    logs::log(QStringLiteral("my SessionID: ") + QString::number(mySession), MessageLogger::Debug);

    // A session here does not imply its user, so the owners are compared as well.
    DWORD otherUser = 0;
    DWORD myUser = 0;
    // The second lookup is skipped when the first fails, so the error logged comes from the call
    // that failed, whichever of the two it was.
    if (!ProcessIdToUserId(pid, &otherUser) || !ProcessIdToUserId(myPid, &myUser)) {
        logs::log(QStringLiteral("ProcessIdToUserId failed with error ") + hex(GetLastError()),
                  MessageLogger::Warning);
        return false;
    }
    // Both must match: user 1000 in session 3 is refused by a server of user 1000 in session 2.
    if (otherUser != myUser || otherSession != mySession) {
        logs::log(
            QStringLiteral("Other process belongs to user %1 in session %2").arg(otherUser).arg(otherSession),
            MessageLogger::Warning);
        // Only adds the program's name to the log; the refusal stands whether or not the name can
        // be read.
        processImageName(pid);
        return false;
    }
    return true;
}

// Takes addresses and ports in host byte order and returns the owner of the peer's socket, or 0
// when the table can't be read or no row fits. A row whose remote address is exactly ours wins;
// otherwise a row with this session's virtual loopback address is accepted.
DWORD HttpServer::peerProcessId(std::uint32_t peerAddress, std::uint16_t peerPort, std::uint32_t localAddress,
                                std::uint16_t localPort) {
    // Only the row of this connection is asked for: the peer's socket, whose own end is the
    // peer's and whose remote end is ours; the whole table is never read for one connection. A
    // buffer for some rows is offered first, and a larger one only when the table asks for it.
    DWORD size = offsetof(MIB_TCPTABLE_OWNER_PID, table) + 16 * sizeof(MIB_TCPROW_OWNER_PID);
    std::vector<unsigned char> buffer(size, 0);
    // Only the addresses are turned to network order for the call; the ports are passed as they
    // are. The size goes in as the buffer's length and is read again below as the length needed.
    DWORD result = GetTcpTableForConnection(buffer.data(), &size, htonl(peerAddress), peerPort,
                                            htonl(localAddress), localPort);
    if (result == ERROR_INSUFFICIENT_BUFFER) {
        // Tried once more only: if the table has outgrown the new size as well, the second
        // ERROR_INSUFFICIENT_BUFFER is logged and the result is 0.
        buffer.assign(size, 0);
        result = GetTcpTableForConnection(buffer.data(), &size, htonl(peerAddress), peerPort,
                                          htonl(localAddress), localPort);
    }
    if (result != NO_ERROR) {
        if (result == ERROR_INSUFFICIENT_BUFFER) {
            logs::log(QStringLiteral("TCP table: ERROR_INSUFFICIENT_BUFFER"), MessageLogger::Debug);
        } else if (result == ERROR_INVALID_PARAMETER) {
            logs::log(QStringLiteral("TCP table: ERROR_INVALID_PARAMETER"), MessageLogger::Debug);
        } else {
            logs::log(QStringLiteral("TCP table: ERROR ") + QString::number(result), MessageLogger::Debug);
        }
        return 0;
    }
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    const DWORD count = table->dwNumEntries;
    logs::log(QStringLiteral("Got TCP data: Number of entries is ") + QString::number(count),
              MessageLogger::Debug);

    DWORD exact = 0;
    bool exactFound = false;
    DWORD candidate = 0;
    QString candidateAddress;
    for (DWORD i = 0; i < count; ++i) {
        // Copied out rather than read in place, so the row needs no particular alignment within
        // the byte buffer.
        MIB_TCPROW_OWNER_PID row;
        std::memcpy(&row,
                    buffer.data() + offsetof(MIB_TCPTABLE_OWNER_PID, table) +
                        std::size_t(i) * sizeof(MIB_TCPROW_OWNER_PID),
                    sizeof(row));
        const std::uint32_t rowLocal = ntohl(row.dwLocalAddr);
        const std::uint32_t rowRemote = ntohl(row.dwRemoteAddr);
        // The port sits in the low 16 bits in network order. Port 443 is 0x01BB: a little-endian
        // machine reads it as 0xBB01, and ntohs turns it back to 443.
        const auto rowLocalPort = ntohs(static_cast<std::uint16_t>(row.dwLocalPort & 0xFFFF));
        const auto rowRemotePort = ntohs(static_cast<std::uint16_t>(row.dwRemotePort & 0xFFFF));
        // The row is seen from the peer's side, so its local end is compared with the peer's
        // address and port, and its remote port with ours. The remote address is left to the two
        // cases below, because it may be a virtual loopback address.
        if (rowLocal != peerAddress || rowLocalPort != peerPort || rowRemotePort != localPort) {
            continue;
        }
        // Ends the search, since no later row could fit better.
        if (rowRemote == localAddress) {
            exact = row.dwOwningPid;
            exactFound = true;
            break;
        }
        const QString address = QHostAddress(rowRemote).toString();
        // The search goes on after a candidate, because an exact row may still follow; among
        // several candidates the last one is kept.
        if (isVirtualLoopbackPeer(address)) {
            candidate = row.dwOwningPid;
            candidateAddress = address;
        }
    }
    // An exact row with owner 0 counts as not found, and a candidate seen before it can still be
    // returned.
    if (exactFound && exact != 0) {
        return exact;
    }
    // The address, not the process ID, tells whether there was a candidate. Its owner may itself
    // be 0, which the caller treats as no process.
    if (!candidateAddress.isEmpty()) {
        logs::log(QStringLiteral("Virtual Loopback IP is used. Found IP ") + candidateAddress +
                      QStringLiteral(" for Velmora ID"),
                  MessageLogger::Debug);
        return candidate;
    }
    return 0;
}

bool HttpServer::isVirtualLoopbackPeer(const QString& address) {
    const QStringList parts = address.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        logs::log(QStringLiteral("Found IP for Virtual Loopback is not of form A.B.C.D!"),
                  MessageLogger::Warning);
        return false;
    }
    if (parts.at(0) != QLatin1String("127")) {
        logs::log(QStringLiteral("Found IP for Virtual Loopback does not start with 127!"),
                  MessageLogger::Warning);
        return false;
    }
    const DWORD myPid = GetCurrentProcessId();
    if (myPid == 0) {
        logs::log(QStringLiteral("Can not get PID for Velmora ID!"), MessageLogger::Warning);
        return false;
    }
    DWORD session = 0;
    if (!ProcessIdToSessionId(myPid, &session)) {
        logs::log(QStringLiteral("Error when getting session ID for Velmora ID: ") + hex(GetLastError()),
                  MessageLogger::Warning);
        return false;
    }
    // toUInt gives 0 for text that is not a number, so such a part counts as 0 instead of being
    // rejected here.
    const auto number = [](const QString& text) { return static_cast<std::uint32_t>(text.toUInt()); };
    const std::uint32_t value =
        number(parts.at(1)) * 65536u + number(parts.at(2)) * 256u + number(parts.at(3));
    if (value != static_cast<std::uint32_t>(session + 1u)) {
        logs::log(QStringLiteral("Found Virtual Loopback IP does not match to Velmora ID session ID!"),
                  MessageLogger::Warning);
        return false;
    }
    return true;
}

void HttpServer::processImageName(DWORD processId) {
    std::string path;
    if (QueryFullProcessImageName(processId, path)) {
        logs::log(QStringLiteral("Other process name: ") + QString::fromLocal8Bit(path.c_str()),
                  MessageLogger::Warning);
    } else {
        logs::log(QStringLiteral("Failed to get process name"), MessageLogger::Warning);
        logs::log(QStringLiteral("QueryFullProcessImageName failed: ") + hex(GetLastError()),
                  MessageLogger::Warning);
    }
}
